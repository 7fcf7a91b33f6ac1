#!/usr/bin/env bash
# The real client's main window boots its page with the Linux look. With no session and no
# permission items yet on this computer's side, the permission gate holds the boot on the
# permissions screen; once the items answer, the same boot lands on sign-in.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
trap 'wd_stop' EXIT

wd_start
wait_for "wd_js 'return location.hash' | grep -qE '#/(permissions|signin)'" 30 \
  || fail "the boot chose no screen: $(wd_js 'return location.href')"
expect_eq "$(wd_js 'const e = document.querySelector("[data-platform]"); return e && e.getAttribute("data-platform")')" \
  '"linux"' "the Linux look"
expect_eq "$(wd_invoke host '{}')" '{"ok":{"platform":"linux"}}' "host"
echo ok
