#!/usr/bin/env bash
# The real client against the local fake's demo student: after signing in and entering an
# olympiad, the sidebar's Grand Final entry opens the list of seasons, which shows the demo's
# open season from the Grand Final service, and the season opens from its card.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "Estrelia Science Olympiad"

wait_for "wd_js 'return !!document.querySelector(\"button.orgsw[title^=\\\"Grand Final\\\"]\")' | grep -q true" 20 \
  || fail "the sidebar has no Grand Final entry: $(wd_js 'return document.body.innerText')"
wd_js 'document.querySelector("button.orgsw[title^=\"Grand Final\"]").click(); return true' >/dev/null
expect_route gf '^#/(signin|permissions|picker)$'

wait_for "wd_js 'return [...document.querySelectorAll(\".gf-card b\")].map(b => b.textContent).join(\"|\")' | grep -qF 'Grand Final Orlando 2027'" 20 \
  || fail "the seasons list did not show the demo season: $(wd_js 'return document.body.innerText')"
expect_eq "$(wd_js 'return document.querySelector(".gf-page").getAttribute("data-brand")')" '"gf"' "the section's look"
[ "$(sent GET /api/gf/season/all-seasons/supervisor)" -ge 1 ] || fail "the list was not asked of the Grand Final service"

wd_js 'document.querySelector(".gf-card-open").click(); return true' >/dev/null
expect_route gf/season/64de0000000000000000f027 '^#/(signin|permissions)$'
wait_for "wd_js 'return document.body.innerText' | grep -qF 'How to take part'" 20 \
  || fail "the season screen did not load: $(wd_js 'return document.body.innerText')"
echo ok
