#!/usr/bin/env bash
# The real client against the local fake's demo student and a real keyring: a wrong password is
# refused on the sign-in screen; a password sign-in that keeps the student signed in lands on
# the olympiad picker; entering an olympiad lands on the desk; and after the client is stopped
# and started again with the same folders, it restores the sign-in and lands on the desk again
# without asking.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"

# --- first start: sign in and enter an olympiad ------------------------------------------
wd_start
wait_for_sign_in_form

sign_in_with "$demo_user" "not-the-password"
wait_for "wd_js 'const m = document.querySelector(\"[role=alert]\"); return m && m.textContent' | grep -qF 'Wrong username or password.'" 20 \
  || fail "a wrong password showed no refusal: $(wd_js 'return document.body.innerText')"
expect_eq "$(hash_now)" "#/signin" "after a wrong password"
expect_eq "$(wd_js 'return document.querySelector("#si-pass").value')" '""' "the password after a refusal"

# Keep me signed in: on unless switched off.
[ "$(wd_js 'return document.querySelector("button[role=switch]").getAttribute("aria-checked")')" = '"true"' ] \
  || wd_js 'document.querySelector("button[role=switch]").click(); return true' >/dev/null
expect_eq "$(wd_js 'return document.querySelector("button[role=switch]").getAttribute("aria-checked")')" '"true"' \
  "keep me signed in"
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
rows=$(wd_js 'return [...document.querySelectorAll(".picker-row b")].map(b => b.textContent).slice(0, 2)')
expect_eq "$rows" '["International Fonmarra Olympiad","Estrelia Science Olympiad"]' "the student's olympiads"
[ -n "$(stored_token)" ] || fail "the sign-in was not kept in the keyring"

enter_olympiad "International Fonmarra Olympiad"
[ "$(sent POST /api/user/oauth/tenant-session)" -ge 1 ] || fail "the olympiad was entered without a tenant session"
first_token=$(stored_token)

# --- second start: the same folders and keyring, no sign-in -------------------------------
wd_stop
fake DELETE /__fake/requests >/dev/null
reserve_port wd_port
wd_url=http://127.0.0.1:$wd_port
wd_start
expect_route exams '^#/(signin|picker|permissions|choose-state)$'
expect_eq "$(sent POST /api/user/auth/signin/local)" 0 "password sign-ins after the restart"
expect_eq "$(sent POST /api/user/auth/signin/refresh)" 1 "renewals of the stored sign-in"
fake GET /__fake/requests | jq -e '[.[] | select(.path == "/api/user/oauth/tenant-session") | .body | fromjson | .organization] | index("fonmarra")' >/dev/null \
  || fail "the restore did not enter the last olympiad"
[ -n "$(stored_token)" ] && [ "$(stored_token)" != "$first_token" ] || fail "the renewed sign-in was not stored in place of the spent one"
echo ok
