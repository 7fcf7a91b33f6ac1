#!/usr/bin/env bash
# The exam payment screen in the real client against the local fake: "Pay now" does nothing
# until all three consents are ticked; then the portal is asked to start a card payment, the
# payment window opens on the page it answered, and the screen says to finish there.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"

portal=https://$svo_host  # every portal host of this build is the local fake
init=/api/payment/stripe/init
title='Payment — Corvantis'
payment_window_shown() { xdotool search --onlyvisible --name "^$title\$" >/dev/null; }
heading() { wd_js 'const h = document.querySelector(".checkout h1"); return h && h.textContent.trim()' | jq -r .; }
fake_routes "$(jq -nc --arg p "$init" --arg u "$portal/pay/exam-1" '[{method: "POST", path: $p, json: {url: $u, sessionId: "cs_test_1"}}]')"

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "Estrelia Science Olympiad"
wd_js 'location.hash = "#/checkout?payment=pay-demo-1&application=64de0000000000000000a003"; return null' >/dev/null
wait_for "[ \"\$(heading)\" = 'Before you pay' ]" 20 || fail "the payment screen did not show: $(page_text)"

# Without the consents nothing is started.
wd_js '[...document.querySelectorAll("button")].find(b => b.textContent.trim() === "Pay now").click(); return null' >/dev/null
wait_for "page_text | grep -qF 'Tick all three boxes to continue.'" 10 || fail "no consent line: $(page_text)"
# A start made here would also show in the count of one after the consented start below.
expect_eq "$(sent POST "$init")" 0 "payments started without the consents"
payment_window_shown && fail "a payment window opened without the consents"

for k in terms refunds guardian; do
  wd_js "document.querySelector('[data-consent=\"$k\"] input').click(); return null" >/dev/null
done
click_when_shown "Pay now"
wait_for payment_window_shown 20 || fail "no window titled $title: $(page_text)"
wait_for "[ \"\$(heading)\" = 'Finish in the payment window' ]" 20 || fail "the screen does not send the student to the window: $(page_text)"
expect_eq "$(sent POST "$init")" 1 "payments started"
expect_eq "$(fake GET /__fake/requests | jq -cS --arg p "$init" '[.[] | select(.path == $p) | .body | fromjson]')" \
  '[{"appliedDiscount":null,"errorCallback":"/velthra/payment-failed","isGf":false,"paymentIds":["pay-demo-1"]}]' "the start"

echo ok
