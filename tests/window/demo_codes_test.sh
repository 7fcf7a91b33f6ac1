#!/usr/bin/env bash
# The e-mailed codes of the demo fake in the real client: account creation sends a code to the
# typed address and goes on to "About you" once it is confirmed, and the password reset sets a
# new password with its code, which then signs the demo student in. The fake prints each code
# where it prints the demo password.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"

# The last code the fake "e-mailed" to $1 for $2.
code_for() { sed -n "s/^demo e-mail to $1: $2 code //p" "$SANDBOX/fake.out" | tail -n 1; }
wait_code() {
  wait_for "[ -n \"\$(code_for '$1' '$2')\" ]" 20 || fail "no $2 code for $1: $(cat "$SANDBOX/fake.out")"
  code_for "$1" "$2"
}
submit() { wd_js 'document.querySelector("form button[type=submit]").click(); return null' >/dev/null; }

wd_start
wait_for_sign_in_form

# --- account creation: the address confirmed by its code ---------------------------------
wd_js 'location.hash = "#/register"; return null' >/dev/null
expect_route register
wait_for "wd_js 'return !!document.querySelector(\"#rg-email\")' | grep -q true" 20 || fail "no e-mail field: $(page_text)"
wd_js 'document.querySelector(".toggles button").click(); return null' >/dev/null
type_into "#rg-email" "new.student@example.org"
wd_js 'document.querySelector(".rg-send").click(); return null' >/dev/null
code=$(wait_code new.student@example.org sign-up)
wait_for "wd_js 'return !!document.querySelector(\".codeboxes input\")' | grep -q true" 20 || fail "no code boxes: $(page_text)"
type_into ".codeboxes input" "$code"
click_when_shown Confirm
wait_for "page_text | grep -qF 'About you'" 20 || fail "the confirmed address did not lead on: $(page_text)"

# --- the password reset ------------------------------------------------------------------
wd_js 'location.hash = "#/reset-password"; return null' >/dev/null
expect_route reset-password
type_into "#rp-user" "$demo_user"
submit
code=$(wait_code demo.student@example.org "password reset")
wait_for "wd_js 'return !!document.querySelector(\"#rp-code\")' | grep -q true" 20 || fail "no code field: $(page_text)"
type_into "#rp-code" "$code"
submit
wait_for "wd_js 'return !!document.querySelector(\"#rp-pass\")' | grep -q true" 20 || fail "the code was not taken: $(page_text)"
type_into "#rp-pass" "a-new-password-1"
type_into "#rp-pass2" "a-new-password-1"
submit
wait_for "page_text | grep -qF 'Your password is set'" 20 || fail "the password was not set: $(page_text)"
click_when_shown "Go to sign in"
wait_for_sign_in_form
sign_in_with "$demo_user" "a-new-password-1"
wait_for_picker
echo ok
