#!/usr/bin/env bash
# An end while the page's writes still wait for a slow disk: with every flush of the page's own
# files held 250 ms, forty answers put at once and the client ended once the first is on disk —
# by the menu's Quit, by the signals a logout, a shutdown or a closed terminal send, or by the
# X server going away — all forty are on disk, whole, with no temporary file left, and the log
# says how the program ended. Drafts and a survey marker queued at the end of the answers
# outlast them and are waited for too. The menu's Quit with nothing queued is not held for the
# page's writes at all.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
trap 'wd_stop' EXIT

app=app-slow-disk
source "$(dirname "$0")/slow_disk.sh"
drafts=$XDG_DATA_HOME/org.selvane.corvantis.desktop/drafts/$app
marker=$XDG_CONFIG_HOME/org.selvane.corvantis.desktop/survey-pending.json

temporaries() { find "$outbox" "$drafts" "$(dirname "$marker")" -name '*.tmp' 2>/dev/null; }
draft_text() { printf 'essay %s \xe2\x80\x94 its first line\nand "its" second' "$1"; }
marker_json() { jq -cn --arg a "$app" '{surveyId: "s-1", applicationId: $a, examId: "e-1", answers: [{field: "liked", answer: "the second question"}]}'; }
# Six drafts and the marker after the answers, in one go: their lanes still write when the
# answers' lane has emptied.
queue_others() {
  wd_js "for (let d = 0; d < 6; d++) window.__corvantis.invoke('exam_draft_set', {applicationId: '$app', questionId: 'e' + d, text: 'essay ' + d + ' \\u2014 its first line\\nand \"its\" second'});
    window.__corvantis.invoke('survey_marker_set', {marker: $(marker_json)}); return null" >/dev/null
}

# Ends the client as $1 says: "menu" (the menu's Quit), a signal's name (TERM, HUP), signals
# one after the other while the exit waits ("TERM+TERM+INT": a session manager asking again, a
# student pressing Ctrl-C), or "display" (its X server killed; the session's last row, since
# nothing can be shown after it).
end_client() {
  local pid signal
  case $1 in
    menu) activate quit ;;
    display) kill "$XSERVER_PID" ;;
    *)
      pid=$(client_pid)
      for signal in ${1//+/ }; do
        kill -"$signal" "$pid" 2>/dev/null || true  # ended already: the rest had nothing to do
        sleep 0.5
      done
      ;;
  esac
}
declare -A exit_status=([menu]=0 [TERM]=143 [HUP]=129 [TERM+TERM+INT]=143 [display]=1)
declare -A ended_by=([TERM]=SIGTERM [HUP]=SIGHUP [TERM+TERM+INT]=SIGTERM [display]="the loss of the display")

# One row: $1 how the client is ended; $2 "others" to queue drafts and a marker at the end.
row() {
  local how=$1 others=${2:-} since at_end q d
  rm -rf "$outbox" "$drafts" "$marker" "$SANDBOX/exit-status"
  wd_fresh_start
  since=$(($(wc -l <"$log_file") + 1))
  put_forty
  if [ "$others" = others ]; then
    # Near the answers' end, so that the drafts and the marker are what the exit waits for last.
    wait_for "[ \"\$(answers_on_disk)\" -ge 39 ]" 60 || fail "$how: the answers did not reach the disk"
    queue_others
  else
    wait_for "[ \"\$(answers_on_disk)\" -ge 1 ]" 30 || fail "$how: no answer reached the disk"
  fi
  at_end=$(answers_on_disk)
  [ "$others" = others ] || [ "$at_end" -lt 40 ] || fail "$how: all forty answers were on disk before the end: the disk was not slow"
  end_client "$how"
  wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "$how: the client did not end"
  expect_eq "$(cat "$SANDBOX/exit-status")" "${exit_status[$how]}" \
    "$how: the client's end (its error output: $(tail -c 2000 "$SANDBOX/client.err" 2>/dev/null))"
  wd_stop
  expect_eq "$(answers_on_disk)" 40 "$how: answers on disk after the end ($at_end at the end)"
  expect_eq "$(temporaries)" "" "$how: temporary files left"
  for ((q = 0; q < 40; q++)); do
    expect_eq "$(jq -r .value "$outbox/q$q.json")" "answer $q" "$how: the answer to q$q"
  done
  if [ "$others" = others ]; then
    for ((d = 0; d < 6; d++)); do
      cmp -s "$drafts/e$d.txt" <(draft_text "$d") || fail "$how: the draft of e$d: $(cat "$drafts/e$d.txt" 2>&1)"
    done
    expect_eq "$(jq -cS . "$marker" 2>&1)" "$(marker_json | jq -cS .)" "$how: the survey marker"
  fi
  local lines
  lines=$(tail -n "+$since" "$log_file")
  grep -qE "\[quit\] waited for [0-9]+ page write\(s\) to reach the disk" <<<"$lines" \
    || fail "$how: the exit did not say it waited for the page's writes"
  if [ "$how" != menu ]; then
    grep -qF "[quit] ended by ${ended_by[$how]}: every page write on disk" <<<"$lines" \
      || fail "$how: the end is not in the log: $(grep -F '[quit]' <<<"$lines")"
  fi
}

row menu
row TERM
row HUP
row TERM others
row TERM+TERM+INT

# --- the menu's Quit with every write answered: the exit does not wait for the page's writes ----
rm -f "$SANDBOX/exit-status"
wd_fresh_start
expect_eq "$(wd_invoke exam_outbox_put "{applicationId: \"$app\", questionId: \"late\", value: \"L\"}")" '{"ok":null}' \
  "a last answer"
since=$(($(wc -l <"$log_file") + 1))
activate quit
wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "the client did not quit"
expect_eq "$(cat "$SANDBOX/exit-status")" 0 "the client's end"
wd_stop
exit_lines=$(tail -n "+$since" "$log_file")
if grep -F "page write" <<<"$exit_lines"; then fail "the exit was held for page writes with none queued"; fi
expect_eq "$(jq -r .value "$outbox/late.json")" L "the last answer"
expect_eq "$(temporaries)" "" "temporary files left"

# Last: nothing can be shown once the X server is gone.
row display
echo ok
