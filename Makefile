# Thin entry points; the work is in scripts/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
export JOBS

.PHONY: setup build run test bench soak fuzz bindings clean

setup:
	bash scripts/setup

build:
	bash scripts/build

run: setup build
	bash scripts/run

# The tests' build downloads the search model from the tests' stand-in model
# hub on loopback (tests/e2e/standInModel.ts) instead of the public one.
test: export VITE_MODEL_HUB_HOST ?= http://127.0.0.1:47361
test: setup build
	bash scripts/test

bench: setup build
	bash scripts/bench

# Random work through the browser host, killed at random moments, checked
# after every restart. SOAK_SECONDS sets how long (default 120).
soak: setup build
	node scripts/soak.mjs

# Regenerates the front end's typed command bindings from the command table.
bindings: build
	build/bin/bindings-export src/ipc/bindings.generated.ts

fuzz: setup
	bash scripts/fuzz

clean:
	rm -rf $(BUILD_DIR) build-fuzz
