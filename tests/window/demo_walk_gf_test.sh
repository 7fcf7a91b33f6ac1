#!/usr/bin/env bash
# The Grand Final's part of the walk of the demo (demo_walk_test.sh walks the rest, as it does):
# from the first olympiad, the Grand Final's list, season, challenges and certificates, then the
# season once more with a place reserved and not yet accepted, and again once it is accepted,
# its platform links pressed in both.
set -euo pipefail
source "$(dirname "$0")/demo_walk.sh"

walk_start_signed_in
wd_js "document.querySelectorAll('.picker-row')[0].click(); return null" >/dev/null
expect_route exams '^#/(signin|permissions)$'
watch_policy
# The Grand Final: its list, the season and its screens.
wd_js 'document.querySelector("button.orgsw[title^=\"Grand Final\"]").click(); return true' >/dev/null
expect_route gf '^#/(signin|permissions|picker)$'
walk_here
for s in "" /challenges /awards; do
  wd_js "location.hash = '#/gf/season/64de0000000000000000f027$s'; return null" >/dev/null
  expect_route "gf/season/64de0000000000000000f027$s"
  walk_here
done
# A place reserved and not yet accepted: the season's panel with the answer it waits for, the
# visa step and the platform links (the answer itself is left for the accepted place).
wd_js "location.hash = '#/gf/season/64de0000000000000000f027'; return null" >/dev/null
expect_route gf/season/64de0000000000000000f027
click_when_shown "Apply on your own"
click_when_shown "Reserve my place" ".dlg-confirm"
wait_for "page_text | grep -qF 'Your place is reserved and waiting for your answer.'" 20 || fail "no reserved place: $(page_text)"
forget_pressed_here
walk_here '^accept my place$'
[ "$opened" = true ] || fail "the reserved place's platform links were not pressed: $(page_text)"
# The place accepted: the panel with the visa step, the people travelling with the student,
# the tickets and the platform links.
forget_pressed_here
click_when_shown "Accept my place"
wait_for "page_text | grep -qF 'Add someone travelling with me'" 20 || fail "the accepted place shows no companions: $(page_text)"
walk_here
[ "$opened" = true ] || fail "the held place's platform links were not pressed: $(page_text)"
walk_done
