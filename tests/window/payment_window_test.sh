#!/usr/bin/env bash
# The olympiad payment window in the real client, against the local fake's demo student: it
# opens only once an olympiad is entered, stays open on the portal's pages that are not its
# return address, and ends, telling the pages, when the payment page returns to the entered
# olympiad's portal, paid or failed. The Grand Final payment window confirms only the payment
# it was opened for, once, with the Grand Final service, whose answer decides the outcome.
# The window's web view does not trust the fake's test certificate authority (only the
# program's own requests do), so each page of the fake shows as the view's error page under
# the page's address; the window reads its addresses all the same.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"

portal=https://$svo_host  # every portal host of this build is the local fake
title='Payment — Corvantis'
payment_window_shown() { xdotool search --onlyvisible --name "^$title\$" >/dev/null; }
checkout_js() { wd_invoke test_eval "$(jq -n --arg s "$1" '{window: "checkout", script: $s}')"; }
heard() { wd_js 'return window.heard'; }
# Starts a fresh record of the window's events (listening once per page).
listen() {
  wd_js 'window.heard = []; if (!window.listening) for (const e of ["checkout:finished", "checkout:closed"]) window.__corvantis.listen(e, x => window.heard.push(x.event)); window.listening = true; return null' >/dev/null
}
# A page has arrived in the window: a document without the mark the last one was given.
page_arrived() { checkout_js 'return [window.__seen === undefined, document.readyState]' | grep -qF '[true,"complete"]'; }
open_payment() {
  expect_eq "$(wd_invoke open_checkout_window "$(jq -n --arg u "$portal/pay/$1" '{url: $u}')")" '{"ok":null}' "open $1"
  wait_for payment_window_shown 10 || fail "no window titled $title"
  wait_for page_arrived 20 || fail "the payment page did not load"
}
# Sends the payment page to an address of its own, as the card form's redirect does.
go() { checkout_js "window.__seen = true; location.href = $(jq -n --arg u "$1" '$u'); return null" >/dev/null; }
# The same, waiting for the page to arrive.
go_on() {
  go "$1"
  wait_for page_arrived 20 || fail "the window did not show $1"
}
# The return ends the window: "checkout:finished" (one for each notification of the return
# load that came before the window was gone), then "checkout:closed" once.
expect_ended() {
  wait_for "heard | grep -q checkout:closed" 20 || fail "the window did not end on $1: $(heard)"
  sleep 1
  expect_eq "$(heard | jq -c 'map(select(. == "checkout:finished")) | length > 0')" true "finished on $1"
  expect_eq "$(heard | jq -c '.[-1:] + [map(select(. == "checkout:closed")) | length]')" '["checkout:closed",1]' "closed once on $1"
  wait_for '! payment_window_shown' 10 || fail "the window is still shown after $1"
}

wd_start
wait_for_sign_in_form
listen
# No olympiad entered yet: nothing to pay for, and no window.
expect_eq "$(wd_invoke open_checkout_window "$(jq -n --arg u "$portal/pay/early" '{url: $u}')")" \
  '{"err":"Choose an olympiad before paying for an exam."}' "no olympiad"
payment_window_shown && fail "a payment window opened without an olympiad"

sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "Estrelia Science Olympiad"
listen

# --- a payment that succeeds ---------------------------------------------------------------
open_payment first
# Pages of the portal that are not its return address leave the window alone.
go_on "$portal/velthra/payment-failed/"
go_on "$portal/pay/first?step=2"
go_on "https://localhost:$port/olympiad/exams?payment-success=true"  # another host
# An address the window may not go to is refused, and the window stays where it was.
go "http://127.0.0.1:$port/olympiad/exams?payment-success=true"
wait_for_log "[checkout] refused navigation to http://127.0.0.1"
sleep 1
expect_eq "$(checkout_js 'return window.__seen')" '{"ok":true}' "still on the page before"
expect_eq "$(heard)" '[]' "no return yet"
go "$portal/olympiad/exams?payment-success=true"
expect_ended "the success return"

# --- a payment that fails ------------------------------------------------------------------
listen
open_payment second
go "$portal/velthra/payment-failed"
expect_ended "the failure return"
# --- the Grand Final payment window --------------------------------------------------------
season=gf-demo-orlando-2027
gf_js() { wd_invoke test_eval "$(jq -n --arg s "$1" '{window: "checkout-gf", script: $s}')"; }
gf_heard() { wd_js 'return window.gfHeard'; }
gf_listen() {
  wd_js 'window.gfHeard = []; if (!window.gfListening) for (const e of ["checkout-gf:settling", "checkout-gf:finished", "checkout-gf:closed"]) window.__corvantis.listen(e, x => window.gfHeard.push([x.event, x.payload])); window.gfListening = true; return null' >/dev/null
}
gf_arrived() { gf_js 'return [window.__seen === undefined, document.readyState]' | grep -qF '[true,"complete"]'; }
# The page hands a payment over by loading itself with done and status.
hand_over() {
  gf_js "window.__seen = true; location.href = 'checkout-gf.html?done=$1&status=$2'; return null" >/dev/null
}
# Opens the window on a payment of its own whose confirmation the service answers with $2.
open_gf() {
  fake_routes "$(jq -nc --argjson paid "$2" '[{method: "POST", path: "/api/payment/stripe/confirm-intent", json: {paid: $paid}}]')"
  gf_listen
  expect_eq "$(wd_invoke open_checkout_gf_window "$(jq -n --arg t "$1" --arg s "$season" \
    '{clientSecret: "pi_1_secret_a&b=c+d e", publishableKey: "pk_test_1", seasonId: $s, txid: $t, amount: 15000, currency: "usd"}')")" \
    '{"ok":null}' "open the Grand Final payment $1"
  wait_for payment_window_shown 10 || fail "no Grand Final payment window"
  wait_for "gf_js 'return location.pathname + document.readyState' | grep -qF '/checkout-gf.htmlcomplete'" 20 \
    || fail "the window did not show checkout-gf.html"
}
expect_gf_finished() {  # txid, status, outcome
  wait_for "gf_heard | grep -q checkout-gf:closed" 20 || fail "the Grand Final window did not end: $(gf_heard)"
  sleep 1
  # Keys come sorted from the page (wd_js), so both sides are compared sorted.
  expect_eq "$(gf_heard)" "$(jq -ncS --arg t "$1" --arg st "$2" --arg o "$3" --arg s "$season" '[
    ["checkout-gf:settling", {txid: $t, seasonId: $s}],
    ["checkout-gf:finished", {outcome: $o, txid: $t, seasonId: $s, status: $st}],
    ["checkout-gf:closed", null]]')" "the hand-over of $1"
  wait_for '! payment_window_shown' 10 || fail "the Grand Final window is still shown"
}
confirmations() { fake GET /__fake/requests | jq -cS '[.[] | select(.method == "POST" and .path == "/api/payment/stripe/confirm-intent") | .body | fromjson]'; }

open_gf tx-1 true
expect_eq "$(gf_js 'return new URLSearchParams(location.search).get("cs")')" '{"ok":"pi_1_secret_a&b=c+d e"}' "the secret reaches the page whole"
# A hand-over of a payment this window was not opened for changes nothing.
hand_over tx-other succeeded
wait_for gf_arrived 20 || fail "the page did not load itself"
sleep 1
expect_eq "$(gf_heard)" '[]' "a foreign hand-over"
expect_eq "$(confirmations)" '[]' "nothing confirmed"
hand_over tx-1 succeeded
expect_gf_finished tx-1 succeeded settled
expect_eq "$(confirmations)" "$(jq -ncS --arg s "$season" '[{seasonId: $s, txid: "tx-1"}]')" "one confirmation"

# The service does not confirm it: the webhook will, and the page is told so.
open_gf tx-2 false
hand_over tx-2 processing
expect_gf_finished tx-2 processing pendingWebhook
expect_eq "$(confirmations | jq length)" 2 "each payment confirmed once"
echo "payment window: ok"
