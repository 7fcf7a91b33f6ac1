#!/usr/bin/env bash
# Runs one window test under a private X server, window manager and session bus with a
# sandboxed home, so nothing leaks between tests or into the developer's desktop. CTest starts
# it inside a network namespace of its own where the machine allows one (tests/private-net.sh),
# so window tests run side by side, each with the fake services on the build's fixed port.
set -euo pipefail
test_script=$1
binary=$2
source "$(dirname "$0")/../xserver.sh"
sandbox=$(mktemp -d)
trap 'stop_xserver; rm -rf "$sandbox"' EXIT
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config \
  XDG_STATE_HOME=$sandbox/state XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export CORVANTIS_BIN=$binary SANDBOX=$sandbox
# The session is the private X server's, whatever desktop started the test: a Wayland one
# would leave the client unable to record the screen.
export XDG_SESSION_TYPE=x11
unset WAYLAND_DISPLAY
export ASAN_OPTIONS=detect_leaks=0
# The X server has no graphics processor, so WebKit's compositing would draw through a software
# GL: the web processes then spend more processor time than the client, its sidecars and the
# X server together, and a machine with two processors runs every window test twice as slow.
# The pages draw the same without it.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
start_xserver -screen 0 1600x1000x24
export XSERVER_PID=$xserver_pid XSERVER_LOG=$xserver_log
# Not exec'd: the server and the sandbox go when the session has ended.
status=0
dbus-run-session -- bash -c '
  openbox >"$SANDBOX/openbox.log" 2>&1 &
  for _ in $(seq 300); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
  wmctrl -m >/dev/null 2>&1 || {
    echo "FAIL: the window manager did not start on $DISPLAY: $(cat "$SANDBOX/openbox.log")" >&2
    echo "the X server (pid $XSERVER_PID) $(kill -0 "$XSERVER_PID" 2>/dev/null && echo "still runs" || echo "has ended"); it said: $(cat "$XSERVER_LOG")" >&2
    exit 1
  }
  bash "$0"
' "$test_script" || status=$?
exit "$status"
