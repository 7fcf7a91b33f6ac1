#!/usr/bin/env bash
# Runs one window test under a private X server, window manager and session bus with a
# sandboxed home, so nothing leaks between tests or into the developer's desktop.
set -euo pipefail
test_script=$1
binary=$2
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config \
  XDG_STATE_HOME=$sandbox/state XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export CORVANTIS_BIN=$binary SANDBOX=$sandbox
export ASAN_OPTIONS=detect_leaks=0
# Not exec'd: the sandbox goes when the session has ended.
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  openbox >"$SANDBOX/openbox.log" 2>&1 &
  for _ in $(seq 300); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
  wmctrl -m >/dev/null 2>&1 || { echo "FAIL: the window manager did not start: $(cat "$SANDBOX/openbox.log")" >&2; exit 1; }
  bash "$0"
' "$test_script" || status=$?
exit "$status"
