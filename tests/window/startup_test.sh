#!/usr/bin/env bash
# The real program starts, writes its log, shows the main window with its size, minimum size
# and menu, and folds a second launch into the first.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# Told its fake answers anywhere but a port of this computer's loopback address, the test
# build stops before it starts, and says why.
for elsewhere in "127.0.0.1:443/evil" "evil.example:443"; do
  status=0
  CORVANTIS_TEST_SERVICES=$elsewhere timeout 20 "$CORVANTIS_BIN" >/dev/null 2>"$SANDBOX/stderr-refused" || status=$?
  [ "$status" = 2 ] || fail "CORVANTIS_TEST_SERVICES=$elsewhere: exit status $status, not 2"
  grep -qF "CORVANTIS_TEST_SERVICES must be 127.0.0.1:<port>, not \"$elsewhere\"" "$SANDBOX/stderr-refused" \
    || fail "CORVANTIS_TEST_SERVICES=$elsewhere: no reason given: $(cat "$SANDBOX/stderr-refused")"
done

"$CORVANTIS_BIN" 2>"$SANDBOX/stderr-1" &
first=$!
trap 'kill $first 2>/dev/null || true' EXIT

wait_for main_window_id || fail "no main window titled Corvantis"
wait_for_log "[launch] Corvantis 1.6.8 started"
grep -qF "[launch] Corvantis 1.6.8 started" "$SANDBOX/stderr-1" || fail "log line not on standard error"
# The test build keeps the development hosts, and its launch line says so.
grep -qF "[launch] Corvantis 1.6.8 started, a build for the local fake services" "$log_file" \
  || fail "the launch line does not name the build for the local fake services"
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{1,3})?Z \[launch\] ' "$log_file" \
  || fail "log line does not start with an RFC 3339 time"

id=$(main_window_id)
geometry=$(xwininfo -id "$id")
width=$(awk '/Width:/ {print $2}' <<<"$geometry")
height=$(awk '/Height:/ {print $2}' <<<"$geometry")
[ "$width" = 1120 ] && [ "$height" = 720 ] || fail "main window is ${width}x${height}, not 1120x720"
xprop -id "$id" WM_NORMAL_HINTS | grep -q "minimum size: 640 by 560" || fail "minimum size is not 640x560"
# Centred on the 1600x1000 screen (allowing for the window manager's frame).
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
[ "$x" -ge 200 ] && [ "$x" -le 280 ] && [ "$y" -ge 100 ] && [ "$y" -le 180 ] || fail "main window at $x,$y is not centred"

# The menu bar as the application exports it.
menus=$(gdbus call --session --dest org.selvane.corvantis.desktop \
  --object-path /org/selvane/corvantis/desktop/menus/menubar \
  --method org.gtk.Menus.Start "[0,1,2,3,4,5,6,7,8,9]")
for label in "'File'" "'Edit'" "'Help'" "'Settings'" "'About Corvantis'" "'_Quit'" "'_Close Window'" \
  "'_Copy'" "'_Paste'" "'Cu_t'" "'Select _All'" "'_Undo'" "'_Redo'"; do
  grep -qF "$label" <<<"$menus" || fail "menu entry $label missing: $menus"
done
grep -qF "'<Primary>comma'" <<<"$menus" || fail "Settings has no Ctrl+, accelerator"
grep -qF "'<Primary>c'" <<<"$menus" && fail "Copy must not be bound in the menu"

# A second launch is folded into the first and exits 0.
timeout 20 "$CORVANTIS_BIN" --anything extra 2>/dev/null || fail "second launch did not exit 0"
wait_for_log "[launch] a second launch was folded into the main window"
kill -0 $first || fail "the first instance ended"
[ "$(grep -c 'started' "$log_file")" = 1 ] || fail "the second launch started a second program"

# About from the menu raises the desk (the event reaches no page yet).
gdbus call --session --dest org.selvane.corvantis.desktop --object-path /org/selvane/corvantis/desktop \
  --method org.gtk.Actions.Activate own-about "[]" "{}" >/dev/null
sleep 0.5
kill -0 $first || fail "About ended the program"
echo "ok"
