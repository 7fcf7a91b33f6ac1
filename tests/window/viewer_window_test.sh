#!/usr/bin/env bash
# The document viewer in the real client, against the local fake's demo student: a portal file
# that is a PDF opens in the viewer window at the page's first zoom (100 %, the pages as wide as
# the column allows) and zooms by its steps within 50 % to 300 %; a copy is saved to the
# downloads; the window keeps to the program's pages; a second document takes over the same
# window and the first key is gone; closing it lets the document go; a file that is not a PDF
# does not open.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"

viewer_js() { wd_invoke test_eval "$(jq -nc --arg s "$1" '{window: "viewer", script: $s}')"; }
viewer_shown() { xdotool search --onlyvisible --name "^$1 — Corvantis\$" >/dev/null; }
# The document's pages as drawn: their count and the CSS width of each, with the room the
# column gives them and the zoom label.
drawn() {
  viewer_js 'const c = [...document.querySelectorAll("#pages canvas")];
    return {pages: c.length, widths: c.map(x => parseInt(x.style.width, 10)),
            room: Math.max(240, document.getElementById("pages").clientWidth - 32),
            zoom: document.getElementById("zoom").textContent,
            out: document.getElementById("out").disabled, in: document.getElementById("in").disabled}' | jq -c .ok
}
# Waits until the pages are drawn at the zoom: each as wide as the room times the multiplier
# (to the pixel the drawing rounds to).
expect_zoom() {  # label, multiplier
  wait_for "drawn | jq -e --arg z '$1' --argjson m $2 '.zoom == \$z and .pages == 2 and (.room as \$r | .widths | all(. - \$r * \$m | fabs <= 1))'" 20 \
    || fail "the pages at $1: $(drawn)"
}
click() { viewer_js "document.getElementById('$1').click(); return null" >/dev/null; }
key_of_viewer() { viewer_js 'return new URLSearchParams(location.search).get("k")' | jq -r .ok; }

pdf_file=$SANDBOX/two-pages.pdf
printf '%s\n' '%PDF-1.4' '1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj' \
  '2 0 obj<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>endobj' \
  '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 300]>>endobj' \
  '4 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 300]>>endobj' 'trailer<</Root 1 0 R>>' '%%EOF' >"$pdf_file"
fake_routes "$(jq -nc --rawfile pdf "$pdf_file" '[
  {method: "GET", path: "/api/file/s3/fetch/file", text: $pdf, contentType: "application/pdf"},
  {method: "GET", path: "/files/notice.html", text: "<!doctype html><p>not a document</p>", contentType: "text/html"}]')"
certificate='{source: {kind: "upload", fileName: "cert 1.pdf", entityType: "certificate", entityId: "c1"}, title: "R&D certificate", saveName: "Certificate.pdf"}'

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "Estrelia Science Olympiad"

# --- the document opens at its first zoom -------------------------------------------------
expect_eq "$(wd_invoke open_document_viewer "$certificate")" '{"ok":null}' "open the certificate"
wait_for "viewer_shown 'R&D certificate'" 20 || fail "no viewer window titled after the document"
fetched=$(fake GET /__fake/requests | jq -c '[.[] | select(.path == "/api/file/s3/fetch/file") | .query]')
expect_eq "$(jq -r 'length' <<<"$fetched")" 1 "the portal file was fetched once"
[[ $(jq -r '.[0]' <<<"$fetched") == fileName=cert+1.pdf\&entityType=certificate\&entityId=c1\&access_token=?* ]] \
  || fail "the portal-file request: $fetched"
expect_zoom 100% 1
expect_eq "$(viewer_js 'return [document.getElementById("pagecount").textContent, document.getElementById("title").textContent]' | jq -c .ok)" \
  '["2 pages","R&D certificate"]' "the pager and the heading"
expect_eq "$(drawn | jq -c '[.out, .in]')" '[false,false]' "both zoom buttons at 100%"
[ "$(drawn | jq .room)" -gt 240 ] || fail "the column gives the pages no room: $(drawn)"

# --- its zoom moves by the steps and stops at the bounds ----------------------------------
click in
expect_zoom 125% 1.25
click in
click in
expect_zoom 200% 2
click in
expect_zoom 300% 3
expect_eq "$(drawn | jq -c '[.out, .in]')" '[false,true]' "at 300% only smaller"
click in
sleep 0.5
expect_zoom 300% 3
for _ in 1 2 3 4 5 6 7; do click out; done
expect_zoom 50% 0.5
expect_eq "$(drawn | jq -c '[.out, .in]')" '[true,false]' "at 50% only larger"

# --- a copy goes to the downloads -----------------------------------------------------------
click save
wait_for "viewer_js 'return document.getElementById(\"said\").textContent' | grep -qF 'Saved to your downloads as Certificate.pdf.'" 20 \
  || fail "the save: $(viewer_js 'return document.getElementById("said").textContent')"
wait_for_log "[viewer] saved a copy to "
saved=$(sed -n 's/.*\[viewer\] saved a copy to //p' "$log_file" | tail -n 1)
cmp -s "$saved" "$pdf_file" || fail "the saved copy at $saved is not the document"

# --- the window keeps to the program's pages ------------------------------------------------
viewer_js 'window.__seen = true; location.href = "http://127.0.0.1:'$port'/elsewhere"; return null' >/dev/null
wait_for_log "[viewer] refused navigation to http://127.0.0.1"
sleep 0.5
expect_eq "$(viewer_js 'return [location.pathname, window.__seen === true]' | jq -c .ok)" '["/viewer.html",true]' "the viewer after a refused navigation"

# --- a second document takes the same window; the first key is gone -------------------------
first_key=$(key_of_viewer)
expect_eq "$(wd_invoke viewer_doc "$(jq -nc --arg k "$first_key" '{key: $k}')" | jq -r '.ok.bytes | length')" \
  "$(stat -c %s "$pdf_file")" "the first document's bytes by its key"
expect_eq "$(wd_invoke open_document_viewer '{source: {kind: "upload", fileName: "r.pdf", entityType: "report", entityId: "r1"}, title: "   ", saveName: "r.pdf"}')" \
  '{"ok":null}' "open a second document"
wait_for "[ \"\$(key_of_viewer)\" != '$first_key' ]" 20 || fail "the viewer did not take the second document"
expect_eq "$(wmctrl -l | grep -c ' — Corvantis$')" 1 "one viewer window"
wait_for "viewer_shown 'Document'" 20 || fail "the reused viewer kept the first document's title: $(wmctrl -l)"
expect_zoom 100% 1
expect_eq "$(viewer_js 'return [document.getElementById("title").textContent, document.title]' | jq -c .ok)" \
  '["Document","Document — Corvantis"]' "a blank title"
expect_eq "$(wd_invoke viewer_doc "$(jq -nc --arg k "$first_key" '{key: $k}')")" \
  '{"err":"no document is open under that key"}' "the first key after the second document"

# --- closing lets the document go -----------------------------------------------------------
second_key=$(key_of_viewer)
viewer_js 'document.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape"})); return null' >/dev/null || true
wait_for "[ \$(wmctrl -l | grep -c ' — Corvantis$') = 0 ]" 20 || fail "Escape did not close the viewer"
expect_eq "$(wd_invoke viewer_doc "$(jq -nc --arg k "$second_key" '{key: $k}')")" \
  '{"err":"no document is open under that key"}' "the key after the window closed"
expect_eq "$(wd_invoke viewer_save_copy '{}')" '{"err":"There is no document open to save."}' "a save with nothing open"

# --- a file that is not a PDF does not open -------------------------------------------------
expect_eq "$(wd_invoke open_document_viewer "$(jq -nc --arg u "https://$svo_host/files/notice.html" \
  '{source: {kind: "url", url: $u}, title: "Notice", saveName: "notice.html"}')")" '{"err":"not-a-pdf"}' "an HTML file"
sleep 0.5
viewer_shown Notice && fail "a viewer opened for a file that is not a PDF"
echo ok
