#!/usr/bin/env bash
# The exam window's part of the walk of the demo: its screens up to the room (the set-up with
# the recording notice, the rules, the room) each draw, and in the room every enabled control
# that neither hands the exam in nor leaves it is pressed once. It fails on any request the fake
# has no route for, any page error and any screen that draws nothing, and says how many
# screens and controls it went through.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"

skip_re='end exam|hand in|quit|leave|exit|sign out|delet|remove|pair'
screens=0 controls=0
# The exam window's screen shown now draws something.
looks_drawn() {
  exam_js 'return document.body.innerText.trim().length > 0' | grep -q '"ok":true' || fail "$(exam_route) draws nothing"
}
# A screen reached: it draws.
reached() {
  looks_drawn
  screens=$((screens + 1))
}
# Presses the next control of the room not pressed yet; answers its label, or nothing.
press_next() {
  exam_js "const skip = new RegExp($(jq -n --arg s "$skip_re" '$s'), 'i');
    window.__walked = window.__walked || new Set();
    document.querySelector('.scrim .dlg-cancel')?.click();
    const label = b => (b.textContent.trim() || b.getAttribute('aria-label') || b.title || '').replace(/\\s+/g, ' ');
    const b = [...document.querySelectorAll('button, [role=switch]')].find(b => b.offsetParent !== null && !b.disabled
      && label(b) !== '' && !skip.test(label(b)) && !window.__walked.has(label(b)));
    if (!b) return '';
    window.__walked.add(label(b)); b.click(); return label(b)" | jq -r '.ok // empty'
}
check_clean() {
  ! grep '^no route:' "$SANDBOX/fake.out" || fail "the fake had no route for what the exam window asked"
  ! grep -E '\[(window\.error|unhandled-rejection|vue)\]' "$log_file" || fail "a page error"
}

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
open_demo_exam
reached
set_up_recording
reached
start_the_exam
reached
for ((i = 0; i < 60; i++)); do
  pressed=$(press_next)
  [ -n "$pressed" ] || break
  controls=$((controls + 1))
  [ -n "${CV_TRACE:-}" ] && echo "pressed: $pressed" >&2
  sleep 0.2
  [ "$(exam_route)" = "#/exam/room" ] || fail "pressing '$pressed' left the room for $(exam_route)"
  looks_drawn
done
check_clean
echo "walked $screens screens of the exam window and pressed $controls controls"
echo ok
