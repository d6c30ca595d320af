#!/bin/sh
# Runs a program against a real Secret Service: gnome-keyring-daemon in a
# private D-Bus session, with a throw-away home so no real keyring is touched.
# Exit code 77 (skipped) when the tools are missing.
command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77
d=$(mktemp -d) || exit 1
trap 'rm -rf "$d"' EXIT
mkdir -m 700 "$d/run"
export HOME="$d" XDG_DATA_HOME="$d/data" XDG_CONFIG_HOME="$d/config" XDG_RUNTIME_DIR="$d/run"
# The login keyring of this home is new; gnome-keyring creates it only with a
# non-empty password, and this one guards nothing but the test's own secrets.
dbus-run-session -- sh -c '
  printf "test-only" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 77
  "$@"
' sh "$@"
