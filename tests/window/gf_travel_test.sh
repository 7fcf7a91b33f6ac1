#!/usr/bin/env bash
# The travel sections and platform links of a Grand Final place in the real client's main
# window, against the local fake's demo student: the student reserves and accepts a place, then
# saves the visa step ("Save" with the existing-visa choice), adds someone travelling with them,
# fills in their details and removes them again, adds a ceremony ticket, which joins the fee
# list, and removes it, and opens both platforms: CodeCombat's link opens in the provider window,
# Codementum, which has given no link yet, is refused in the screen's words. Each change reaches
# the service, and no screen asked the fake for a route it lacks.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"
season=64de0000000000000000f027

# Waits for the season screen to show the fixed text $1.
shows() { wait_for "page_text | grep -qF -- $(printf %q "$1")" "${2:-20}" || fail "the season screen does not show '$1': $(page_text)"; }
no_missing_routes() { ! grep '^no route:' "$SANDBOX/fake.out" || fail "the fake had no route for what the season screen asked${1:+ ($1)}"; }
# Picks the radio button or option whose value is $2 inside $1, the way a click does, once it
# shows.
choose() {
  local js="const e = document.querySelector($(jq -n --arg s "$1" '$s')); if (!e) return false;
    if (e.tagName === 'SELECT') { e.value = $(jq -n --arg v "${2:-}" '$v'); e.dispatchEvent(new Event('change', {bubbles: true})); }
    else e.click();
    return true"
  wait_for "wd_js $(printf %q "$js") | grep -q true" 20 || fail "nothing to choose at $1: $(page_text)"
}

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "Estrelia Science Olympiad"
wd_js "location.hash = '#/gf/season/$season'; return null" >/dev/null
expect_route "gf/season/$season" '^#/(signin|permissions)$'
click_when_shown "Apply on your own"
click_when_shown "Reserve my place" ".dlg-confirm"
click_when_shown "Accept my place"
wait_for "page_text | grep -qF 'Add someone travelling with me'" 20 || fail "the accepted place shows no companions: $(page_text)"

# --- the visa step ---------------------------------------------------------------------------
click_when_shown "Enter date" ".gf-visa button"
choose '.gf-visa-dialog input[value=has]'
click_when_shown Save ".dlg-confirm"
shows "Saved: you already have a valid U.S. visa or are exempt from U.S. visa requirements. Deposit due:"
shows "I already have a valid U.S. visa or am exempt from U.S. visa requirements"
no_missing_routes "the visa step"

# --- someone travelling with the student -------------------------------------------------------
click_when_shown "Add someone travelling with me"
wait_for "wd_js 'return !!document.querySelector(\"#gfp-first\")' | grep -q true" 20 || fail "no details dialog after adding: $(page_text)"
choose "#gfp-title" Mother
type_into "#gfp-first" Maria
type_into "#gfp-last" Santos
type_into "#gfp-email" maria.santos@example.org
type_into "#gfp-phone" "+351 912 345 678"
type_into "#gfp-birth" 04/05/1980
click_when_shown Save ".dlg-confirm"
wait_for "wd_js 'return [...document.querySelectorAll(\".gf-companion b\")].map(b => b.textContent).join(\"|\")' | grep -qx '\"Maria Santos\"'" 20 \
  || fail "the companion's row does not show their name: $(page_text)"
shows "Mother · maria.santos@example.org"
click_when_shown Remove ".gf-companion button"
click_when_shown Remove ".dlg-confirm"
shows "Nobody added yet."
no_missing_routes "the companion"

# --- a ceremony ticket -------------------------------------------------------------------------
click_when_shown "Buy a ceremony ticket"
choose 'input[name=gf-ticket][value=ceremony]'
type_into "#gft-first" Maria
type_into "#gft-last" Santos
click_when_shown "Add the ticket" ".dlg-confirm"
wait_for "wd_js 'return [...document.querySelectorAll(\".gf-fees .li b\")].map(b => b.textContent).join(\"|\")' | grep -qF 'Award Ceremony Ticket for Maria Santos'" 20 \
  || fail "the ticket is not on the fee list: $(page_text)"
click_when_shown Remove ".gf-fees button"
click_when_shown Remove ".dlg-confirm"
wait_for "! page_text | grep -qF 'Award Ceremony Ticket for Maria Santos'" 20 || fail "the ticket was not removed: $(page_text)"
expect_eq "$(fake GET /__fake/requests | jq -c '[.[] | select(.path | test("award-ceremony")) | [.method, (.path | split("/") | .[6])]]')" \
  '[["POST","add-award-ceremony"],["DELETE","remove-award-ceremony"]]' "the ticket's calls"
no_missing_routes "the ticket"

# --- the platforms ---------------------------------------------------------------------------
click_when_shown "Open CodeCombat" "button.gf-platform"
shows "Opened in an Corvantis window."
expect_eq "$(wd_invoke provider_window_open '{}')" '{"ok":true}' "the provider window"
expect_eq "$(wd_invoke close_provider_window '{}')" '{"ok":null}' "closing the provider window"
click_when_shown "Open Codementum" "button.gf-platform"
shows "The olympiad did not give us a link for that yet."
no_missing_routes "the platforms"
echo ok
