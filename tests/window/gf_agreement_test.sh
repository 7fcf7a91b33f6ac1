#!/usr/bin/env bash
# The Grand Final agreement in the real client's main window: the demo student reserves a place
# in the open season, and "Sign the agreement" opens the signing sheet, where the packaged PDF
# engine draws the agreement template that the core fetched (`gf_contract_pdf`): every page in a
# canvas of its own with ink on it, under the main window's content policy, which reports no
# violation on the way (a refused worker would still draw, through the engine's fallback on the
# page's own thread, so the drawing alone does not show the policy holds).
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
echo ok
