#!/usr/bin/env bash
# A source's journal damaged while it records, the client killed before it appends again (the
# camera's journal cut short by a byte, the screen's removed): the next launch's sweep
# finalises the damaged session once, with the start of the stream the sidecar wrote, short of
# what the journal took and with nothing spliced in, and its `dropped` counts the loss; the
# other source's session holds its whole stream.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
need_sidecar

# Parts of 16 KiB: both sources have sent parts within seconds, with bytes still waiting.
part_bytes=16384
recording_services_start
recording_env
note_exits

# $1: the application, $2: the slot whose journal is damaged, $3: cut or removed.
killed_with_a_damaged_journal() {
  local app=$1 slot=$2 damage=$3 session key manifest journal
  rm -f "$SANDBOX/exit-status" "$SANDBOX/kill-now"
  # Killed right after an append and its copy, so the copy is what the journal took.
  export CORVANTIS_TEST_CRASH_AT="journal-append@$SANDBOX/kill-now"
  wd_fresh_start
  sign_in_and_enter
  prepare_and_start "$app"
  session=$(app_sessions "$app" | jq -r --arg s "$slot" '.[] | select(.slot == $s) | .sessionId')
  key=$(app_sessions "$app" | jq -r --arg s "$slot" '.[] | select(.slot == $s) | .key')
  wait_for "[ \"\$(parts_stored '$key')\" -ge 2 ]" 60 || fail "$slot: no parts reached the storage"
  touch "$SANDBOX/kill-now"
  expect_killed_at journal-append
  manifest=$(find "$XDG_DATA_HOME" -path "*/Recording/$app/*/$session/manifest.json" | head -n 1)
  [ -n "$manifest" ] || fail "no stretch on disk for $session"
  journal=$(dirname "$manifest")/wal.bin
  [ "$(stat -c %s "$journal")" -gt "$(jq .consumedOffset "$manifest")" ] ||
    fail "$slot: the journal held no bytes waiting to be sent; the loss would cost nothing"
  case $damage in
    cut) truncate -s -1 "$journal" ;;
    removed) rm "$journal" ;;
  esac
  note_crash "$app"
  ends_at_loss "$session"
  relaunch_and_recover "$app" "$slot's journal $damage"
  local finalized
  finalized=$(app_sessions "$app" | jq -c --arg s "$session" '.[] | select(.sessionId == $s) | .finalized')
  jq -e '.dropped >= 1' <<<"$finalized" >/dev/null || fail "$session: the loss was not counted: $finalized"
  grep -F "$session: the journal" "$log_file" | grep -qF "so nothing more is sealed from it" ||
    fail "$session: the loss was not logged"
}

killed_with_a_damaged_journal app-walk-cam cam-1 cut
killed_with_a_damaged_journal app-walk-screen screen removed
expect_no_missing_commands
echo ok
