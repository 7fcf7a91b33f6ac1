#!/usr/bin/env bash
# The Grand Final agreement in the real client's main window: the demo student reserves a place
# in the open season, and "Sign the agreement" opens the signing sheet, where the packaged PDF
# engine draws the agreement template that the core fetched (`gf_contract_pdf`): every page in a
# canvas of its own with ink on it, under the main window's content policy, which reports no
# violation on the way (a refused worker would still draw, through the engine's fallback on the
# page's own thread, so the drawing alone does not show the policy holds). The student then signs:
# read to the end, the details, a drawn signature, the code the fake e-mails (printed in its
# output), done; the signed copy opens in the viewer, the panel shows the agreement signed, and
# the payments that it held open: the deposit is paid from the season screen through the
# payment window, whose hand-over the service confirms, and the place then shows it "Paid".
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"
season=64de0000000000000000f027 template=64de0000000000000000f0a1
pdf_path=/api/gf/$season/contract/template/$template/pdf

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "Estrelia Science Olympiad"
wait_for "wd_js 'return !!document.querySelector(\"button.orgsw[title^=\\\"Grand Final\\\"]\")' | grep -q true" 20 \
  || fail "the sidebar has no Grand Final entry: $(page_text)"
wd_js 'document.querySelector("button.orgsw[title^=\"Grand Final\"]").click(); return true' >/dev/null
expect_route gf '^#/(signin|permissions|picker)$'
wait_for "wd_js 'return !!document.querySelector(\".gf-card-open\")' | grep -q true" 20 || fail "no season to open: $(page_text)"
wd_js 'document.querySelector(".gf-card-open").click(); return true' >/dev/null
expect_route "gf/season/$season" '^#/(signin|permissions)$'

# A place of one's own, and its agreement panel.
click_when_shown "Apply on your own"
click_when_shown "Reserve my place" ".dlg-confirm"
wait_for "page_text | grep -qF 'To complete your registration, please read and sign the Grand Final agreement.'" 20 \
  || fail "the place shows no agreement to sign: $(page_text)"
[ "$(sent GET $pdf_path)" = 0 ] || fail "the agreement was fetched before it was asked for"
# Every refusal of the content policy from here on, as the page reports it.
wd_js 'window.violations = []; document.addEventListener("securitypolicyviolation",
  e => window.violations.push([e.effectiveDirective, e.blockedURI])); return null' >/dev/null
click_when_shown "Sign the agreement" ".gf-agreement button"

# The sheet draws the template: both pages, each a canvas with ink on its white paper.
pages_drawn='const c = [...document.querySelectorAll("canvas.gfpdf-page")];
  return c.map(p => p.getAttribute("aria-label")).join("|")'
wait_for "wd_js '$pages_drawn' | grep -qF 'page 2 of 2'" 30 || fail "the agreement was not drawn: $(page_text)"
expect_eq "$(wd_js "$pages_drawn" | jq -r .)" \
  "Grand Final agreement, page 1 of 2|Grand Final agreement, page 2 of 2" "the pages drawn"
# Per page: its backing store's size, and how many of its pixels are dark, white or other.
ink=$(wd_js 'return [...document.querySelectorAll("canvas.gfpdf-page")].map(c => {
    const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let dark = 0, white = 0;
    for (let i = 0; i < px.length; i += 4) {
      const sum = px[i] + px[i + 1] + px[i + 2];
      if (sum < 200) dark++; else if (sum > 740) white++;
    }
    return {w: c.width, h: c.height, dark, white, all: px.length / 4};
  })')
# A US Letter page (612 x 792 points) drawn to the host's width keeps its proportions.
jq -e 'length == 2 and all(.[]; .w >= 240 and ((.h / .w) - (792 / 612) | fabs) < 0.01)' <<<"$ink" >/dev/null \
  || fail "the canvases' sizes: $ink"
# The title bar and the text are ink; most of the page is paper.
jq -e 'all(.[]; .dark > .all / 100 and .white > .all / 2)' <<<"$ink" >/dev/null || fail "the pages are blank: $ink"
expect_eq "$(sent GET $pdf_path)" 1 "the template's fetches"
expect_eq "$(wd_js 'return window.violations')" '[]' "content-policy violations"
grep -F 'gf.contract' "$log_file" && fail "the sheet reported a failure"
page_text | grep -qF 'We could not open the agreement' && fail "the sheet shows a failure: $(page_text)"

# --- signing -------------------------------------------------------------------------------
wd_js 'const c = [...document.querySelectorAll("canvas.gfpdf-page")].pop(); c.scrollIntoView({block: "end"}); return null' >/dev/null
wait_for "page_text | grep -qF 'You have reached the end of the agreement.'" 10 || fail "the end was not reached: $(page_text)"
click_when_shown Continue ".dlg-confirm"
type_into "#gfc-name" "Demo Student"
type_into "#gfc-place" "Lisbon, Portugal"
click_when_shown Continue ".dlg-confirm"
# A stroke across the pad, as a pen draws it.
wd_js 'const c = document.querySelector(".gf-contract canvas:not(.gfpdf-page)"); const b = c.getBoundingClientRect();
  const at = (type, f) => c.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 1, isPrimary: true,
    clientX: b.left + b.width * f, clientY: b.top + b.height * (0.3 + f / 3), buttons: type === "pointerup" ? 0 : 1}));
  at("pointerdown", 0.2); at("pointermove", 0.4); at("pointermove", 0.6); at("pointerup", 0.8); return null' >/dev/null
click_when_shown "Send the code" ".dlg-confirm"
wait_for "page_text | grep -qF 'We sent a 6-digit code to demo.student@example.org.'" 20 || fail "no code sent: $(page_text)"
code=$(sed -n 's/^demo e-mail to demo.student@example.org: agreement code //p' "$SANDBOX/fake.out" | tail -n 1)
[[ $code =~ ^[0-9]{6}$ ]] || fail "the fake printed no code: $(cat "$SANDBOX/fake.out")"
type_into "#gfc-code" "$code"
click_when_shown Sign ".dlg-confirm"
wait_for "page_text | grep -qF 'The agreement is signed. A signed copy has been emailed'" 20 || fail "not signed: $(page_text)"

# The signed copy, in the viewer.
viewer_js() { wd_invoke test_eval "$(jq -nc --arg s "$1" '{window: "viewer", script: $s}')"; }
click_when_shown "Download the signed copy"
wait_for "xdotool search --onlyvisible --name '^Grand Final agreement — Corvantis\$' >/dev/null" 20 \
  || fail "the signed copy did not open in the viewer: $(page_text)"
wait_for "viewer_js 'return document.getElementById(\"pagecount\").textContent' | grep -qF '2'" 20 \
  || fail "the viewer did not show the copy's pages"
expect_eq "$(sent GET /api/gf/$season/contract/64de0000000000000000f0b1/signed-pdf)" 1 "the signed copy's fetches"

# The panel: signed, and the deposit open to pay.
click_when_shown Close ".dlg-cancel"
wait_for "page_text | grep -qF 'Grand Final agreement signed on'" 20 || fail "the panel does not show the agreement signed: $(page_text)"
page_text | grep -qF 'Payments open after the agreement is signed.' && fail "payments still wait on the agreement: $(page_text)"

# --- paying the deposit --------------------------------------------------------------------
click_when_shown "Accept my place"
title='Payment — Corvantis'
gf_js() { wd_invoke test_eval "$(jq -n --arg s "$1" '{window: "checkout-gf", script: $s}')"; }
# The parent's agreement is ticked once its switch is shown (on a loaded machine the card comes a
# moment after the press), then the deposit paid once its button is enabled.
pay_deposit='const c = document.querySelector("[aria-label=\"My parent or guardian agrees to this payment.\"]");
  if (!c) return false;
  if (c.getAttribute("aria-checked") !== "true") { c.click(); return false; }
  const b = document.querySelector(".gf-pay button.big");
  if (!b || b.disabled || !/^Pay \S+\s?500\.00 now$/.test(b.textContent.trim())) return false; b.click(); return true'
wait_for "wd_js '$pay_deposit' | grep -q true" 20 || fail "no enabled button to pay the deposit: $(page_text)"
wait_for "xdotool search --onlyvisible --name '^$title\$' >/dev/null" 20 || fail "no payment window: $(page_text)"
wait_for "gf_js 'return location.pathname + document.readyState' | grep -qF '/checkout-gf.htmlcomplete'" 20 \
  || fail "the window did not show checkout-gf.html"
txid=$(gf_js 'return new URLSearchParams(location.search).get("txid")' | jq -r .ok)
expect_eq "$(gf_js 'return new URLSearchParams(location.search).get("amount")' | jq -r .ok)" 50000 "the amount to pay"
# Stripe's card form cannot load here; its success is the page's hand-over to the program.
gf_js "location.href = 'checkout-gf.html?done=' + encodeURIComponent('$txid') + '&status=succeeded'; return null" >/dev/null
wait_for "page_text | grep -A1 -x 'Deposit Payment' | grep -qx Paid" 20 || fail "the deposit is not shown paid: $(page_text)"
expect_eq "$(fake GET /__fake/requests | jq -c '[.[] | select(.path == "/api/payment/stripe/confirm-intent") | .body | fromjson | .txid]')" \
  "[\"$txid\"]" "the confirmations"
echo ok
