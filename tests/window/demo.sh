# Shared by the window tests that drive the real client against the local fake's demo student:
# the services of services.sh, started for the whole test, and the page helpers (the current
# route, waiting for a route, the sign-in form).
# Sourced after lib.sh and webdriver.sh; skips when the build trusts no test CA.

source "$(dirname "${BASH_SOURCE[0]}")/services.sh"

cleanup() {
  wd_stop
  services_stop
}
trap cleanup EXIT
# A test may hand the fake more arguments in fake_args (an array) before sourcing this file.
services_start ${fake_args[@]+"${fake_args[@]}"}
stored_token() { secret-tool lookup service org.selvane.corvantis.desktop account svo-refresh-token 2>/dev/null || true; }

hash_now() { wd_js 'return location.hash' | jq -r .; }
# Waits until the route is $1; fails at once on any route of $2 (a regular expression).
expect_route() {
  local want=$1 never=${2:-^$} limit=${3:-30} i h
  for ((i = 0; i < limit * 5; i++)); do
    h=$(hash_now)
    [ "$h" = "#/$want" ] && return 0
    [[ $h =~ $never ]] && fail "went to $h on the way to #/$want"
    sleep 0.2
  done
  fail "still on $(hash_now), not #/$want"
}

# Fills the sign-in form the way typing does and submits it.
sign_in_with() {
  wd_js "
    const set = (sel, v) => { const e = document.querySelector(sel); e.value = v; e.dispatchEvent(new Event('input', {bubbles: true})); };
    set('#si-user', $(jq -n --arg v "$1" '$v'));
    set('#si-pass', $(jq -n --arg v "$2" '$v'));
    document.querySelector('form button[type=submit]').click();
    return true" >/dev/null
}

# Waits for the olympiad picker after a sign-in, with every one of the demo student's rows.
wait_for_picker() {
  expect_route picker '^#/(permissions|choose-state|not-a-student)$'
  wait_for "wd_js 'return document.querySelectorAll(\".picker-row\").length' | grep -qx 5" 20 \
    || fail "the picker rows: $(wd_js 'return document.body.innerText')"
}

# Enters the olympiad named $1 from the picker and waits for its exams.
enter_olympiad() {
  wd_js "[...document.querySelectorAll('.picker-row')].find(r => r.textContent.includes($(jq -n --arg v "$1" '$v'))).click(); return true" >/dev/null
  expect_route exams '^#/(signin|permissions)$'
}

# Waits for the sign-in form of a fresh start; a boot that stops on the permissions screen fails.
wait_for_sign_in_form() {
  if ! wait_for "[ \"\$(hash_now)\" = '#/signin' ]" 30; then
    [ "$(hash_now)" = "#/permissions" ] && fail "the boot stopped on the permissions screen: $(wd_invoke permissions_status '{}')"
    fail "the boot chose no screen: $(hash_now)"
  fi
  wait_for "wd_js 'return !!document.querySelector(\"#si-user\")' | grep -q true" 20 || fail "no sign-in form"
}

# The failures the screens reported so far, as the program log holds them: a page error, or a
# line a screen logged under one of the scopes of $1 (scope names as a regular expression's
# alternatives; a screen reports a failed call under its own name, or that name and a dot).
screen_failures() { grep -E "\[(window\.error|unhandled-rejection|vue|$1)[].]" "$log_file"; }

page_text() { wd_js 'return document.body.innerText' | jq -r .; }
# Clicks the enabled button (inside the selector $2) whose trimmed text is exactly $1; answers
# whether there was one.
click_button() {
  wd_js "const b = [...document.querySelectorAll($(jq -n --arg s "${2:-button}" '$s'))]
    .find(b => b.textContent.trim() === $(jq -n --arg t "$1" '$t') && !b.disabled && b.getAttribute('aria-disabled') !== 'true');
    if (!b) return false; b.click(); return true" | jq -r .
}
# The same, waiting up to $3 seconds (default 20) for the button; fails without one.
click_when_shown() {
  wait_for "[ \"\$(click_button $(printf %q "$1") $(printf %q "${2:-button}"))\" = true ]" "${3:-20}" \
    || fail "no enabled button '$1': $(page_text)"
}
# Sets an input the way typing does.
type_into() {
  wd_js "const e = document.querySelector($(jq -n --arg s "$1" '$s')); if (!e) return false;
    e.value = $(jq -n --arg v "$2" '$v'); e.dispatchEvent(new Event('input', {bubbles: true})); return true" | grep -q true \
    || fail "no field $1: $(page_text)"
}
