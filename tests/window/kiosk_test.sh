#!/usr/bin/env bash
# Kiosk mode of the exam window on X11: full screen and above the others, minimising undone,
# Alt+F4 and the window manager's close refused, the menu's Help, About and Settings
# disabled; leaving restores the window's size and the menu; only the exam page may do it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/exam.sh"
trap 'wd_stop' EXIT

# Whether an action of the application is enabled, as the menu sees it.
action_enabled() {
  gdbus call --session --dest org.selvane.corvantis.desktop --object-path /org/selvane/corvantis/desktop \
    --method org.gtk.Actions.Describe "$1" | grep -o '^((true\|^((false' | tr -d '('
}
menu_state() { echo "$(action_enabled submenu-help) $(action_enabled own-about) $(action_enabled own-settings) $(action_enabled quit) $(action_enabled close-window) $(action_enabled edit-copy)"; }
net_state() { xprop -id "$1" _NET_WM_STATE; }
size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }

wd_start
expect_eq "$(wd_invoke kiosk_enter '{}')" '{"err":"only the exam window may enter the kiosk"}' "kiosk_enter from the desk"
expect_eq "$(wd_invoke kiosk_exit '{}')" '{"err":"only the exam window may leave the kiosk"}' "kiosk_exit from the desk"
expect_eq "$(menu_state)" "true true true true true true" "menu before"

wd_invoke open_exam_window '{applicationId: "A", organization: "o"}' >/dev/null
wait_for exam_window_id || fail "no exam window"
id=$(exam_window_id)
wait_for_exam_page
expect_eq "$(size_of "$id")" 1180x800 "size before"

expect_eq "$(exam_js 'return window.__corvantis.invoke("kiosk_enter")')" '{"ok":null}' "kiosk_enter from the exam page"
wait_for "net_state $id | grep -q _NET_WM_STATE_FULLSCREEN" 10 || fail "not full screen: $(net_state "$id")"
net_state "$id" | grep -q _NET_WM_STATE_ABOVE || fail "not above the others: $(net_state "$id")"
wait_for "[ \"\$(size_of $id)\" = 1600x1000 ]" 10 || fail "full screen window is $(size_of "$id")"
expect_eq "$(menu_state)" "false false false true true true" "menu in kiosk mode"

# Minimising is undone at once.
xdotool windowminimize "$id" || true
sleep 1
net_state "$id" | grep -q _NET_WM_STATE_HIDDEN && fail "the exam window stayed minimised"
xprop -id "$id" WM_STATE | grep -q "Normal" || fail "the exam window is not in the normal state: $(xprop -id "$id" WM_STATE)"

# Alt+F4 and the window manager's close are refused.
xdotool windowactivate --sync "$id" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
wmctrl -i -c "$id"
sleep 1
xwininfo -id "$id" >/dev/null 2>&1 || fail "the exam window was closed in kiosk mode"
expect_eq "$(wd_invoke exam_window_open '{}')" '{"ok":true}' "exam window still open"

# Entering twice applies the changes again and still succeeds.
expect_eq "$(exam_js 'return window.__corvantis.invoke("kiosk_enter")')" '{"ok":null}' "kiosk_enter again"

expect_eq "$(exam_js 'return window.__corvantis.invoke("kiosk_exit")')" '{"ok":null}' "kiosk_exit"
wait_for "! net_state $id | grep -q _NET_WM_STATE_FULLSCREEN" 10 || fail "still full screen"
net_state "$id" | grep -q _NET_WM_STATE_ABOVE && fail "still above the others"
wait_for "[ \"\$(size_of $id)\" = 1180x800 ]" 10 || fail "after kiosk mode the window is $(size_of "$id")"
expect_eq "$(menu_state)" "true true true true true true" "menu after kiosk_exit"
expect_eq "$(wd_invoke test_window_facts '{window: "exam"}' | jq -c '.ok | [.closable, .minimizable, .resizable, .keepAbove]')" \
  '[true,true,true,false]' "window changes undone"

# The window closes normally again; destroyed in kiosk mode, the menu comes back by itself.
expect_eq "$(exam_js 'return window.__corvantis.invoke("kiosk_enter")')" '{"ok":null}' "kiosk_enter once more"
expect_eq "$(menu_state)" "false false false true true true" "menu in kiosk mode again"
expect_eq "$(wd_invoke close_exam_window '{}')" '{"ok":true}' "close_exam_window in kiosk mode"
wait_for "! xwininfo -id $id" 10 || fail "the exam window stayed"
wait_for "[ \"\$(menu_state)\" = 'true true true true true true' ]" 10 || fail "menu after the exam window went: $(menu_state)"
echo ok
