#!/usr/bin/env bash
# Runs a test program on a private session bus that also stands in for the system bus, so
# that fakes of system services (logind) and desktop services (the screensaver) can own
# their names on it.
# Usage: run-on-private-bus.sh <test binary> [gtest arguments…]
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=0
# shellcheck disable=SC2016
exec dbus-run-session -- sh -c 'DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS exec "$@"' sh "$@"
