#!/usr/bin/env bash
# Pairing and joining an exam as a camera in the real client, against the local fake services
# with a real keyring:
# - `pair_slot` answers a code and a QR picture that decodes back to the service's claim address;
# - `joincam_claim` takes the code as a student types it; the grant's secret is in the keyring
#   and in no file, and the page's copy never holds it;
# - `joincam_start` records the test camera into the grant's slot under the grant's credential,
#   the parts reach the fake storage, and `pair_status` sees the slot connected;
# - `joincam_leave` finishes the slot (its stream whole in storage) and forgets the grant.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
need_sidecar

recording_services_start
recording_env
base=/api/file/recording/v1
app=app-joincam
requests_to() { fake GET /__fake/requests | jq --arg m "$1" --arg p "$2" '[.[] | select(.method == $m and .path == $p)]'; }
stored_grant() { secret-tool lookup service org.selvane.corvantis.desktop account recording-slot-grant 2>/dev/null || true; }

wd_start
wait_for "wd_js 'return location.hash' | grep -qE '#/(permissions|signin)'" 30 || fail "the boot chose no screen"
sign_in_and_enter

# The exam computer's side: a code for the second camera slot and its picture.
code=$(wd_invoke pair_slot "$(jq -n --arg a "$app" '{slot: "cam-2", label: "Second camera", applicationId: $a, organization: "fonmarra"}')")
jq -e '.ok.humanCode | test("^[0-9A-HJKMNP-TV-Z]{8}$")' <<<"$code" >/dev/null || fail "pair_slot: $code"
expect_eq "$(jq -r .ok.codeAddress <<<"$code")" "$svo_host/hop-in" "the address to type the code at"
jq -r '.ok.qr | ltrimstr("data:image/svg+xml;base64,")' <<<"$code" | base64 -d >"$SANDBOX/qr.svg"
rsvg-convert -b white -o "$SANDBOX/qr.png" "$SANDBOX/qr.svg" || fail "the QR picture does not render"
decoded=$(zbarimg --quiet --raw "$SANDBOX/qr.png" | head -n 1)
[[ $decoded == "https://$svo_host/c/"* ]] || fail "the QR picture decodes to $decoded"

# The second computer's side: the code as typed, lower case and with a hyphen.
human=$(jq -r .ok.humanCode <<<"$code")
typed="$(tr 'A-Z' 'a-z' <<<"${human:0:4}")-${human:4:4}"
grant=$(wd_invoke joincam_claim "$(jq -n --arg c "$typed" '{humanCode: $c, organization: "fonmarra", disclosure: "rec-2026-10"}')")
expect_eq "$(jq -c '.ok | keys' <<<"$grant")" '["applicationId","grantExpiresAt","organization","slot","slotLabel"]' \
  "the page's copy of the grant"
expect_eq "$(jq -c '.ok | {applicationId, slot, slotLabel}' <<<"$grant")" \
  "{\"applicationId\":\"$app\",\"slot\":\"cam-2\",\"slotLabel\":\"Second camera\"}" "the grant"
secret=$(fake GET /__fake/pairing | jq -r '.pairings[0].grantSecret')
[ -n "$secret" ] && [ "$secret" != null ] || fail "the service gave no grant"
expect_eq "$(fake GET /__fake/pairing | jq -r '.pairings[0].disclosure')" rec-2026-10 "the disclosure sent"
expect_eq "$(stored_grant)" "$secret" "the grant's secret in the keyring"
grant_file=$(find "$XDG_DATA_HOME" -name camera-grant.json | head -n 1)
[ -f "$grant_file" ] || fail "no camera-grant.json"
expect_eq "$(jq -c 'keys_unsorted' "$grant_file")" '["applicationId","slot","slotLabel","grantExpiresAt","organization"]' \
  "the grant file's keys"
# Every file of the sandbox: the client's data, settings, state and cache folders, and its
# home (the fake's own output, which lists what it handed out, is not the client's).
no_secret_in_files() {
  local found
  found=$(grep -rlF --exclude=fake.out -- "$secret" "$SANDBOX" 2>/dev/null || true)
  [ -z "$found" ] || fail "the grant's secret was written to a file ($1): $found"
}
no_secret_in_files "after the claim"
wd_invoke joincam_grant '{}' | jq -e --arg s "$secret" '.ok.slot == "cam-2" and (tostring | contains($s) | not)' >/dev/null \
  || fail "joincam_grant: $(wd_invoke joincam_grant '{}')"

# Joining: the test camera records into the grant's slot under the grant's credential.
started=$(wd_invoke joincam_start '{}')
jq -e '.ok.running == true and ([.ok.slots[].id] == ["cam-2"]) and .ok.slots[0].deviceId == "corvantis-test-camera"' \
  <<<"$started" >/dev/null || fail "joincam_start: $started"
wait_for "[ \"\$(slot_state cam-2)\" = recording ]" 40 || fail "the borrowed camera did not record: $(wd_invoke recording_state '{}')"
starts=$(requests_to POST $base/session/start)
jq -e --arg a "$app" --arg s "$secret" 'length == 1 and (.[0].body | fromjson | .applicationId == $a and .slot == "cam-2")
  and ([.[0].headers[] | select(.[0] | ascii_downcase == "x-recording-token") | .[1]] == [$s])
  and ([.[0].headers[] | select(.[0] | ascii_downcase == "authorization")] == [])' <<<"$starts" >/dev/null \
  || fail "the session start: $(jq -c '.[0] | {headers, body}' <<<"$starts")"
session=$(fake GET /__fake/uploads | jq -c --arg a "$app" '.recordingSessions[] | select(.applicationId == $a)')
key=$(jq -r .key <<<"$session")
wait_for "[ \"\$(parts_stored '$key')\" -ge 2 ]" 60 || fail "no parts of the borrowed camera reached the storage"

# The exam computer's status sees the slot connected once a heartbeat named its session.
wait_for "[ \"\$(requests_to POST $base/session/heartbeat | jq length)\" -ge 1 ]" 45 || fail "no heartbeat"
now_ms=$(($(date +%s%3N)))
status=$(wd_invoke pair_status "$(jq -n --arg a "$app" --argjson n "$now_ms" '{applicationId: $a, organization: "fonmarra", serverNowMs: $n}')")
jq -e '.ok | length == 1 and .[0].slot == "cam-2" and .[0].connected == true and .[0].active.lastHeartbeatAt != null' \
  <<<"$status" >/dev/null || fail "pair_status: $status"
expect_eq "$(slot_state cam-2)" recording "the slot that records here is left alone by the status"
no_secret_in_files "while recording"

# Leaving: the slot is finished, its stream whole in storage, and the grant forgotten.
left=$(wd_invoke joincam_leave '{}')
jq -e 'has("ok")' <<<"$left" >/dev/null || fail "joincam_leave: $left"
expect_whole_streams "$app" 1
wait_for "[ -z \"\$(find '$XDG_DATA_HOME' -name camera-grant.json)\" ]" 10 || fail "the grant file stayed"
expect_eq "$(stored_grant)" "" "the keyring entry after the leave"
expect_eq "$(wd_invoke recording_state '{}' | jq -c '[.ok.slots, .ok.applicationId]')" '[[],null]' "the engine after the leave"
expect_eq "$(wd_invoke joincam_start '{}' | jq -r .err)" "This computer is not paired to an exam." "a start after the leave"
no_secret_in_files "after the leave"
grep -qF -- "$secret" "$log_file" && fail "the grant's secret is in the program's log"

expect_no_missing_commands
echo ok
