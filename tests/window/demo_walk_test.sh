#!/usr/bin/env bash
# A walk of the demo in the real client: signed out, the sign-in, account creation and password
# reset screens; then from the picker, the first olympiad's desk and each of its sidebar entries
# (account, settings and about among them). On each screen every enabled control not yet
# pressed on that screen is pressed once (so the same screen of another olympiad has only what
# it shows differently pressed), except those that end the session, delete something, start an
# exam or pay; a platform link opens its window, which the walk closes. A dialog a press opens
# is looked at and dismissed. The walk fails on any request the fake has no route for, any page
# error, any failure a screen reported, any refusal of the content policy, a screen still
# loading and any screen that draws nothing, and says how many screens and controls it went
# through. The other olympiads' desks (demo_walk_desk2_test.sh to demo_walk_desk5_test.sh) and
# the Grand Final's screens (demo_walk_gf_test.sh) are walked beside this one, each in a client
# of its own.
set -euo pipefail
source "$(dirname "$0")/demo_walk.sh"

wd_start
wait_for_sign_in_form
watch_policy
# Signed out: the sign-in screen, account creation and the password reset.
for route in signin register reset-password; do
  wd_js "location.hash = '#/$route'; return null" >/dev/null
  expect_route "$route"
  walk_here
done
walk_sign_in
walk_desks 0 0
walk_done
