#!/usr/bin/env bash
# An exit request with the restart code ends the event loop and starts the program again in
# the same process: the desk comes back, the launch is logged a second time, and the
# new program holds the single instance (a later launch folds into it), with nothing GLib
# calls critical printed on the way, by the program or by the launch that hands over.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
trap 'wd_stop' EXIT

wd_start
wait_for_log "[launch] Corvantis 1.6.8 started"
client=$(pgrep -P "$wd_pid" | head -n 1)
[ -n "$client" ] || fail "no client process"

wd_invoke test_request_exit '{code: 2147483647}' >/dev/null || true
wait_for "[ \$(grep -c '\[launch\] Corvantis 1.6.8 started' \"$log_file\") = 2 ]" 30 || fail "the program did not start again"
kill -0 "$client" || fail "the restart left the process"
wait_for main_window_id 20 || fail "no desk after the restart"

timeout 20 "$CORVANTIS_BIN" 2>"$SANDBOX/later.log" || fail "a later launch did not exit 0"
wait_for_log "[launch] a second launch was folded into the main window"
[ "$(grep -c '\[launch\] Corvantis 1.6.8 started' "$log_file")" = 2 ] || fail "the later launch started a third program"
kill -0 "$client" || fail "the restarted program ended"
# The restart lets the bus name go, and the launch hands over, without a complaint from GLib.
if grep -m 1 "GLib.*-CRITICAL" "$SANDBOX/webdriver.log" "$SANDBOX/later.log"; then fail "GLib printed a critical"; fi
echo ok
