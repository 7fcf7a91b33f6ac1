#!/usr/bin/env bash
# The desk's cards in the real client against the local fake: when the sign-in service asks for
# a guardian's consent, the card asks within 10 s of the exams list showing, over a listed exam
# and in the "No exams yet" state; its link goes to the address typed. A teacher's request to be
# linked is shown on the list, read again once just before the answer, approved, and gone from
# the list that is read after it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"

app=64de0000000000000000a001  # the Fonmarra demo exam
consent=/api/user/my/parental-consent
missing='{"enabled": true, "state": "missing", "required": true, "prompt": "card", "askable": true}'
asked="Ask a parent or guardian to confirm your account"
consent_title() { wd_js "const e = document.querySelector('$1 .consent-card h2'); return e && e.textContent.trim()" | jq -r .; }
exam_listed() { wd_js "return !!document.querySelector('.ex-card[data-app=\"$app\"]')" | grep -q true; }
teacher_title() { wd_js 'const h = [...document.querySelectorAll("h2, h3")].find(h => h.textContent.startsWith("A teacher asked")); return h && h.textContent.trim()' | jq -r '. // empty'; }

fake_routes "$(jq -nc --arg p "$consent" --argjson m "$missing" '[
  {method: "GET", path: $p, json: $m},
  {method: "POST", path: "\($p)/request", json: ($m + {state: "pending", guardianEmail: "parent@example.org", lastSentAt: "2027-01-05T10:00:00.000Z"})}]')"
fake POST /__fake/exam -H 'Content-Type: application/json' --data-binary \
  '{"teacherRequest": {"supervisor": {"firstName": "Ada", "lastName": "Lovelace"}, "requestedAt": "2027-01-01T10:00:00.000Z", "expiresAt": "2099-02-01T10:00:00.000Z"}}' >/dev/null

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "International Fonmarra Olympiad"

# --- over a listed exam ------------------------------------------------------------------
wait_for exam_listed 20 || fail "the demo exam is not listed: $(page_text)"
wait_for "[ \"\$(consent_title '.exams-page')\" = '$asked' ]" 10 || fail "no consent card within 10 s: $(page_text)"
type_into "#consent-email" "parent@example.org"
click_when_shown "Send link" ".consent-card button"
wait_for "page_text | grep -qF 'Link sent to parent@example.org.'" 20 || fail "the link was not sent: $(page_text)"
expect_eq "$(fake GET /__fake/requests | jq -c --arg p "$consent/request" '[.[] | select(.path == $p) | .body | fromjson]')" \
  '[{"guardianEmail":"parent@example.org"}]' "the consent request"

# --- the teacher's request: one read of the pending request, then the approval -------------
wait_for "[ \"\$(teacher_title)\" = 'A teacher asked to add you: Ada Lovelace' ]" 20 || fail "no teacher card: $(page_text)"
expect_eq "$(sent GET /api/user/relation/pending)" 0 "pending reads before the answer"
click_when_shown "Approve"
wait_for "page_text | grep -qF 'Ada Lovelace is now linked to your account as your teacher.'" 20 || fail "no approval note: $(page_text)"
expect_eq "$(sent GET /api/user/relation/pending)" 1 "pending reads for the answer"
expect_eq "$(sent POST /api/user/relation/approve)" 1 "approvals"
expect_eq "$(fake GET /__fake/exam | jq -c .teacherAnswers)" '["approve"]' "the portal's answers"
wait_for "[ -z \"\$(teacher_title)\" ]" 20 || fail "the answered request is still shown: $(teacher_title)"

# --- "No exams yet": the card asks there too ----------------------------------------------
fake_routes '[{"method": "GET", "path": "/api/user/my/overview", "json": {"activeApplications": [], "applications": [], "oldApplications": []}}]'
wd_js 'location.hash = "#/announcements"; return null' >/dev/null
expect_route announcements
wd_js 'location.hash = "#/exams"; return null' >/dev/null
expect_route exams
wait_for "page_text | grep -qF 'No exams yet'" 20 || fail "not the empty exams list: $(page_text)"
wait_for "[ \"\$(consent_title '.exams-empty-cards')\" = '$asked' ]" 10 || fail "no consent card in the empty list within 10 s: $(page_text)"
echo ok
