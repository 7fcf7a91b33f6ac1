#!/usr/bin/env bash
# The demo student's account in the real client against the local fake: the account screen
# shows the student id and e-mail the sign-in service holds, and deleting the account walks to
# its end (the password asked, the deletion scheduled, this computer signed out with the
# "Deletion scheduled" dialog). An answer still unsent on this computer belongs to the deleted
# account, so the clean-up after the deletion removes it with the account's other local data.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"

app=64de0000000000000000a001 question=64de0000000000000000c101  # the Fonmarra demo exam's choice
outbox=$XDG_DATA_HOME/org.selvane.corvantis.desktop/outbox
pending() { wd_invoke exam_outbox_pending "{applicationId: \"$app\"}"; }
facts() { wd_js 'return Object.fromEntries([...document.querySelectorAll(".ac-fact")].map(f => [f.querySelector("dt").textContent.trim(), f.querySelector("b").textContent.trim()]))'; }

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "International Fonmarra Olympiad"

# An answer the exam room could not send: it waits in the outbox on disk.
expect_eq "$(wd_invoke exam_outbox_put "{applicationId: \"$app\", questionId: \"$question\", value: \"C\", organization: \"fonmarra\"}")" \
  '{"ok":null}' "exam_outbox_put"
expect_eq "$(pending | jq -c '[.ok.answers[] | [.questionId, .value]]')" "[[\"$question\",\"C\"]]" "the unsent answer"

# --- the account screen: the facts the service holds ---------------------------------------
wd_js 'location.hash = "#/account"; return null' >/dev/null
wait_for "facts | jq -e '.\"Student ID\" != null and .\"Student ID\" != \"—\"'" 20 \
  || fail "the account screen shows no student id: $(facts) $(page_text)"
expect_eq "$(facts | jq -c '[.["Student ID"], .Email, .["Full name"]]')" \
  '["demo.student","demo.student@example.org","Demo Student"]' "the account's facts"

# --- the deletion, from its button to the sign-in screen -----------------------------------
click_when_shown "Delete account…"
expect_route account/delete '^#/(signin|exams)$'
click_when_shown "Continue" "button.danger" 30
wait_for "wd_js 'return !!document.querySelector(\"#del-pw\")' | grep -q true" 20 || fail "no password asked: $(page_text)"
type_into "#del-pw" "$demo_password"
click_when_shown "Continue" "form button[type=submit]"
click_when_shown "Delete account" ".dlg-confirm"
expect_route signin '^#/(exams|picker)$' 40
wait_for "page_text | grep -qF 'Deletion scheduled'" 20 || fail "no Deletion scheduled dialog: $(page_text)"
expect_eq "$(fake GET /__fake/account | jq -r .deletion.status)" scheduled "the service's deletion"
expect_eq "$(sent POST /api/user/my/account-deletion)" 1 "deletion requests"

# The deleted account's unsent answer is gone from this computer with its folder.
wait_for_log "of the deleted account"
expect_eq "$(pending)" '{"ok":{"answers":[],"cut":[],"unreadable":[]}}' "the unsent answer after the deletion"
[ ! -e "$outbox/$app" ] || fail "the deleted account's outbox folder is still there: $(ls -R "$outbox")"
[ -z "$(stored_token)" ] || fail "the deleted account's sign-in is still stored"
echo ok
