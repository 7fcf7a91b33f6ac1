#!/usr/bin/env bash
# The olympiad payment window in the real client, against the local fake's demo student: it
# opens only once an olympiad is entered, stays open on the portal's pages that are not its
# return address, and ends, telling the pages, when the payment page returns to the entered
# olympiad's portal, paid or failed.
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
expect_route picker '^#/(permissions|choose-state|not-a-student)$'
wait_for "wd_js 'return document.querySelectorAll(\".picker-row\").length' | grep -qx 5" 20 \
  || fail "the picker rows: $(wd_js 'return document.body.innerText')"
wd_js '[...document.querySelectorAll(".picker-row")].find(r => r.textContent.includes("Estrelia Science Olympiad")).click(); return true' >/dev/null
expect_route exams '^#/(signin|permissions)$'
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
echo "payment window: ok"
