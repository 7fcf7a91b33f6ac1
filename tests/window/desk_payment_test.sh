#!/usr/bin/env bash
# An exam with a fee, paid from the desk in the real client against the demo fake: the exam's
# card offers no start; its details offer "Pay", which opens the payment screen; after the three
# consents the portal's checkout opens in the payment window, the card is paid there, and the
# page's return to the portal ends the window. Back on the desk the exam is paid and can be
# started.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"

app=64de0000000000000000ad01  # the Estrelia exam with a fee
portal=https://$svo_host       # every portal host of this build is the local fake
title='Payment — Corvantis'
payment_window_shown() { xdotool search --onlyvisible --name "^$title\$" >/dev/null; }
checkout_js() { wd_invoke test_eval "$(jq -n --arg s "$1" '{window: "checkout", script: $s}')"; }
card_buttons() { wd_js "return [...document.querySelectorAll('.ex-card[data-app=\"$app\"] button')].map(b => b.textContent.trim())" | jq -c .; }

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "Estrelia Science Olympiad"
wait_for "[ \"\$(card_buttons)\" = '[\"Update\"]' ]" 20 || fail "the unpaid exam's card: $(card_buttons) $(page_text)"
click_when_shown Update ".ex-card[data-app=\"$app\"] button"
wait_for "wd_js 'return [...document.querySelectorAll(\"button\")].some(b => /^Pay /.test(b.textContent.trim()))' | grep -q true" 20 \
  || fail "the details offer no payment: $(page_text)"
wd_js '[...document.querySelectorAll("button")].find(b => /^Pay /.test(b.textContent.trim())).click(); return null' >/dev/null
wait_for "[ \"\$(hash_now)\" = '#/checkout?payment=64de0000000000000000ba01&application=$app' ]" 20 \
  || fail "the payment screen did not open: $(hash_now)"
for k in terms refunds guardian; do
  wait_for "wd_js 'return !!document.querySelector(\"[data-consent=$k] input\")' | grep -q true" 10 || fail "no consent $k: $(page_text)"
  wd_js "document.querySelector('[data-consent=\"$k\"] input').click(); return null" >/dev/null
done
click_when_shown "Pay now"
wait_for payment_window_shown 20 || fail "no window titled $title: $(page_text)"
expect_eq "$(sent POST /api/payment/stripe/init)" 1 "payments started"
session=cs_demo_1  # the fake's first checkout
# The checkout page draws in the window (its certificate is the fake's, which a development build
# trusts), and its button pays the card; the fake then sends the window back to the portal.
checkout_drawn() { checkout_js 'return document.title' | grep -qF '{"ok":"Demo checkout"}'; }
wait_for checkout_drawn 20 || fail "the checkout page did not draw in the window: $(checkout_js 'return [location.href, document.title]')"
checkout_js "document.querySelector('form button').click(); return null" >/dev/null
wait_for '! payment_window_shown' 20 || fail "the payment window did not end on the return"
expect_eq "$(sent POST "/pay/$session")" 1 "cards paid in the checkout"
wait_for "page_text | grep -qF 'Checking your payment'" 20 || fail "the screen did not follow the window: $(page_text)"
click_when_shown "Back to my exams"
expect_route exams
wait_for "[ \"\$(card_buttons)\" = '[\"Start exam\"]' ]" 20 || fail "the paid exam cannot be started: $(card_buttons) $(page_text)"
echo ok
