# The exam page's own files on a slow disk, for the window tests of an end while they are being
# written: every flush held 250 ms, forty answers put at once, the client under the wrapper that
# notes its exit. Sourced after lib.sh and recording.sh, with $app the application's id; the
# tests of an end on a slow disk share `row` (one end and what it left), each running a few
# rows in a session of its own (through slow_disk_end.sh).
outbox=$XDG_DATA_HOME/org.selvane.corvantis.desktop/outbox/$app
drafts=$XDG_DATA_HOME/org.selvane.corvantis.desktop/drafts/$app
marker=$XDG_CONFIG_HOME/org.selvane.corvantis.desktop/survey-pending.json
export CORVANTIS_TEST_FLUSH_DELAY_MS=250
note_exits

answers_on_disk() { find "$outbox" -name '*.json' 2>/dev/null | wc -l; }
put_forty() {
  wd_js "for (let q = 0; q < 40; q++) window.__corvantis.invoke('exam_outbox_put', {applicationId: '$app', questionId: 'q' + q, value: 'answer ' + q}); return null" >/dev/null
}
temporaries() { find "$outbox" "$drafts" "$(dirname "$marker")" -name '*.tmp' 2>/dev/null; }
draft_text() { printf 'essay %s \xe2\x80\x94 its first line\nand "its" second' "$1"; }
marker_json() { jq -cn --arg a "$app" '{surveyId: "s-1", applicationId: $a, examId: "e-1", answers: [{field: "liked", answer: "the second question"}]}'; }
# Six drafts and the marker after the answers, in one go: their lanes still write when the
# answers' lane has emptied.
queue_others() {
  wd_js "for (let d = 0; d < 6; d++) window.__corvantis.invoke('exam_draft_set', {applicationId: '$app', questionId: 'e' + d, text: 'essay ' + d + ' \\u2014 its first line\\nand \"its\" second'});
    window.__corvantis.invoke('survey_marker_set', {marker: $(marker_json)}); return null" >/dev/null
}
# The client's processes (itself, started again or not, its web processes, its capture
# children) still running in this test's sandbox.
client_processes_left() {
  local p
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in */corvantis | */corvantis-ffmpeg | */WebKit*Process) ;; *) continue ;; esac
    grep -qzx "SANDBOX=$SANDBOX" "$p/environ" 2>/dev/null && echo "${p#/proc/} $(tr '\0' ' ' <"$p/cmdline")"
  done
  return 0
}

# Ends the client as $1 says: "menu" (the menu's Quit), a signal's name (TERM, HUP), signals
# one after the other while the exit waits ("TERM+TERM+INT": a session manager asking again, a
# student pressing Ctrl-C), "relaunch+…" (the pages' relaunch, then what follows it while its
# exit waits), or "display" (its X server killed; the session's last row, since nothing can be
# shown after it). Each step after the first comes half a second after the one before, a
# signal after a relaunch 0.7 s after it.
end_client() {
  local pid step first=1
  pid=$(client_pid)
  for step in ${1//+/ }; do
    [ "$first" = 1 ] || sleep 0.5
    first=0
    case $step in
      menu) activate quit ;;
      display) kill "$XSERVER_PID" ;;
      # A thousand at once (a session manager or a script gone wrong): the handler never blocks.
      flood) for ((n = 0; n < 1000; n++)); do kill -HUP "$pid" 2>/dev/null || break; done ;;
      relaunch)
        wd_js "window.__corvantis.invoke('app_relaunch', {}); return null" >/dev/null
        sleep 0.2
        ;;
      *) kill -"$step" "$pid" 2>/dev/null || true ;;  # ended already: the rest had nothing to do
    esac
  done
}
declare -A exit_status=([menu]=0 [TERM]=143 [HUP]=129 [TERM+TERM+INT]=143 [display]=1 [TERM+display]=143
  [relaunch+TERM]=143 [relaunch+display]=1 [TERM+flood]=143)
declare -A ended_by=([TERM]=SIGTERM [HUP]=SIGHUP [TERM+TERM+INT]=SIGTERM [display]="the loss of the display"
  [TERM+display]=SIGTERM [TERM+flood]=SIGTERM [relaunch+TERM]=SIGTERM [relaunch+display]="the loss of the display")
# What the log says of the last end that came while the exit waited.
declare -A later_line=([TERM+TERM+INT]="SIGINT while the exit waited: the end by SIGTERM goes on"
  [TERM+flood]="SIGHUP while the exit waited: the end by SIGTERM goes on"
  [TERM+display]="the loss of the display while the exit waited: the wait goes on without windows"
  [relaunch+TERM]="SIGTERM while the exit waited: the program ends with it, not started again"
  [relaunch+display]="the loss of the display while the exit waited: the wait goes on without windows")

# One row: $1 how the client is ended; $2 "others" to queue drafts and a marker at the end.
# Every answer is on disk after the end, whole, with no temporary left; the end is the one
# asked for (no second launch after a relaunch cut short), said in the log by its first cause,
# and nothing of the client is left running.
row() {
  local how=$1 others=${2:-} since at_end q d lines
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
  wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "$how: the client did not end ($(client_processes_left))"
  expect_eq "$(cat "$SANDBOX/exit-status")" "${exit_status[$how]}" \
    "$how: the client's end (its error output: $(tail -c 2000 "$SANDBOX/client.err" 2>/dev/null))"
  wait_for "[ -z \"\$(client_processes_left)\" ]" 10 || fail "$how: left running: $(client_processes_left)"
  wd_stop
  expect_eq "$(answers_on_disk)" 40 "$how: answers on disk after the end ($at_end at the end)"
  expect_eq "$(temporaries)" "" "$how: temporary files left"
  for ((q = 0; q < 40; q++)); do
    expect_eq "$(jq -r .value "$outbox/q$q.json")" "answer $q" "$how: the answer to q$q"
  done
  if [ "$others" = others ]; then
    for ((d = 0; d < 6; d++)); do
      cmp -s <(jq -j .text "$drafts/e$d.json" 2>&1) <(draft_text "$d") || fail "$how: the draft of e$d: $(cat "$drafts/e$d.json" 2>&1)"
    done
    expect_eq "$(jq -cS . "$marker" 2>&1)" "$(marker_json | jq -cS .)" "$how: the survey marker"
  fi
  lines=$(tail -n "+$since" "$log_file")
  grep -qE "\[quit\] waited for [0-9]+ page write\(s\) to reach the disk" <<<"$lines" \
    || fail "$how: the exit did not say it waited for the page's writes"
  if [ "$how" != menu ]; then
    grep -qF "[quit] ended by ${ended_by[$how]}: every page write on disk" <<<"$lines" \
      || fail "$how: the end is not in the log: $(grep -F '[quit]' <<<"$lines")"
  fi
  if [ -n "${later_line[$how]:-}" ]; then
    grep -qF "[quit] ${later_line[$how]}" <<<"$lines" \
      || fail "$how: what came while the exit waited is not in the log: $(grep -F '[quit]' <<<"$lines")"
  fi
  if [ "$how" = TERM+flood ]; then
    # The first SIGHUP is written and the rest only counted, in one line at the end: a flood
    # adds two lines to the log, not one a signal, and the session's history stays in it.
    local counted
    expect_eq "$(grep -cF '[quit] SIGHUP while the exit waited' <<<"$lines")" 1 "$how: the lines written for the SIGHUPs"
    counted=$(sed -nE 's/.*\[quit\] at least ([0-9]+) more signal\(s\) came while the exit waited \(SIGHUP \1\)$/\1/p' <<<"$lines")
    [ -n "$counted" ] && [ "$counted" -lt 1000 ] \
      || fail "$how: no count of the SIGHUPs past the first: $(grep -F '[quit]' <<<"$lines")"
    [ "$(grep -cF '[quit]' <<<"$lines")" -le 10 ] || fail "$how: the end wrote too many lines: $(grep -F '[quit]' <<<"$lines")"
  fi
  if grep -F "[launch]" <<<"$lines"; then fail "$how: the client was started again"; fi
}
