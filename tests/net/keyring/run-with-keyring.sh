#!/usr/bin/env bash
# Runs the vault tests against a real gnome-keyring-daemon on a private session bus with a
# sandboxed home, three times:
#   unlocked  the login keyring unlocked with a password (every test but the two below)
#   locked    the same keyring, holding a refresh token, started again without the password
#   none      no session bus at all (DBUS_SESSION_BUS_ADDRESS points at nothing)
# The tests read CORVANTIS_KEYRING to know which of these they run under and skip otherwise.
# Usage: run-with-keyring.sh <test_vault binary> [gtest arguments…]
set -euo pipefail
binary=$1
shift
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT

# An unlock prompt must fail at once instead of waiting for a click on some display.
unset DISPLAY WAYLAND_DISPLAY
export ASAN_OPTIONS=detect_leaks=0
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config \
  XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Inside a session: start the daemon (unlocking the login keyring when a password is given),
# wait until it owns the Secret Service name, run the rest, then stop the daemon.
# shellcheck disable=SC2016
session='
  set -eu
  password=$1
  shift
  if [ -n "$password" ]; then
    printf %s "$password" | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
  else
    gnome-keyring-daemon --components=secrets --foreground </dev/null >/dev/null 2>&1 &
  fi
  daemon=$!
  owned=false
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      owned=true
      break
    fi
    sleep 0.1
  done
  if [ "$owned" != true ]; then
    echo "gnome-keyring-daemon did not come up on the session bus" >&2
    kill "$daemon" 2>/dev/null || true
    exit 1
  fi
  status=0
  "$@" || status=$?
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  exit $status
'

status=0
run() {
  echo "== keyring: $1"
  shift
  "$@" || status=1
}

run unlocked dbus-run-session -- sh -c "$session" sh pw \
  env CORVANTIS_KEYRING=unlocked "$binary" --gtest_filter='-LockedKeyring*:NoBus*' "$@"

# The locked keyring: the login keyring made and given a refresh token in a first session,
# then opened again without its password.
dbus-run-session -- sh -c "$session" sh pw \
  sh -c 'printf %s seeded-token | secret-tool store --label=seed service org.selvane.corvantis.desktop account svo-refresh-token'
run locked dbus-run-session -- sh -c "$session" sh "" \
  env CORVANTIS_KEYRING=locked "$binary" --gtest_filter='LockedKeyring*' "$@"

run none env CORVANTIS_KEYRING=none DBUS_SESSION_BUS_ADDRESS="unix:path=$sandbox/no-bus" \
  "$binary" --gtest_filter='NoBus*' "$@"

exit $status
