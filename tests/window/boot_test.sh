#!/usr/bin/env bash
# The real client's main window boots its page with the Linux look. With no session on this
# computer the boot lands on sign-in: every permission item of a Linux desktop is settled
# (granted or not applicable), so the permission gate must let the boot through, and a boot
# that stops on the permissions screen (or anywhere else) fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
trap 'wd_stop' EXIT

wd_start
hash_now() { wd_js 'return location.hash' | jq -r .; }
# Either screen ends the wait: the boot has chosen.
wait_for "hash_now | grep -qxE '#/(signin|permissions)'" 30 || true
[ "$(hash_now)" = "#/permissions" ] && fail "the boot stopped on the permissions screen: $(wd_invoke permissions_status '{}')"
[ "$(hash_now)" = "#/signin" ] || fail "the boot did not land on sign-in: $(wd_js 'return location.href')"
wait_for "wd_js 'return !!document.querySelector(\"#si-user\")' | grep -q true" 20 || fail "sign-in shows no form"
expect_eq "$(wd_invoke permissions_required_satisfied '{}')" '{"ok":true}' "the permission gate"
expect_eq "$(wd_js 'const e = document.querySelector("[data-platform]"); return e && e.getAttribute("data-platform")')" \
  '"linux"' "the Linux look"
expect_eq "$(wd_invoke host '{}')" '{"ok":{"platform":"linux"}}' "host"
echo ok
