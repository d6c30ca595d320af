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

# The tests run the build that ships: their stand-ins are handed to the
# programs they start at run time, never built in.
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
