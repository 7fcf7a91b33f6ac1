#!/usr/bin/env bash
# The ends a logout, a shutdown or a closed terminal make while the student sits the demo exam
# and the screen and a camera record: the client is ended by SIGTERM, SIGHUP or SIGINT at a
# drawn moment in the exam room, launch after launch (each next launch's sweep sends what the
# last one left, while the room records again). Every end is the signal's, said in the log, and
# the program's end past the guards touches nothing that its threads still use:
# AddressSanitizer reports nothing, ever. CORVANTIS_TEST_SIGNAL_ENDS sets how many ends (2 by
# default; a longer run by hand: CORVANTIS_TEST_SIGNAL_ENDS=13, in several sessions side by
# side).
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
note_exits
# A report's frames unwound the fast way and left unresolved: a report printed while the process
# ends is cut short otherwise. They are resolved below when a report shows.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:symbolize=0:fast_unwind_on_fatal=1"

ends=${CORVANTIS_TEST_SIGNAL_ENDS:-2}
signals=(TERM HUP INT)
declare -A status_of=([TERM]=143 [HUP]=129 [INT]=130)

# The frames of a report, each "(<binary>+0x<offset>)" resolved to its function and line.
resolved_report() {
  local line file offset
  while IFS= read -r line; do
    if [[ $line =~ \((/[^+]+)\+(0x[0-9a-f]+)\) ]]; then
      file=${BASH_REMATCH[1]} offset=${BASH_REMATCH[2]}
      echo "$line => $(addr2line -Cfpi -e "$file" "$offset" 2>/dev/null | head -n 2 | paste -sd' ')"
    else
      echo "$line"
    fi
  done < <(sed -n '/ERROR: AddressSanitizer/,/^SUMMARY/p' "$SANDBOX/client.err")
}

for ((end = 1; end <= ends; end++)); do
  signal=${signals[RANDOM % 3]}
  ms=$((RANDOM % 4000))
  rm -f "$SANDBOX/exit-status"
  if [ "$end" = 1 ]; then
    into_the_room
  else
    wd_fresh_start
    open_demo_exam
    set_up_recording
    start_the_exam
  fi
  since=$(($(wc -l <"$log_file") + 1))
  echo "end $end of $ends: SIG$signal ${ms} ms into the room"
  sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  kill -"$signal" "$(client_pid)"
  wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "end $end: the client did not end after SIG$signal"
  if grep -q "ERROR: AddressSanitizer" "$SANDBOX/client.err"; then
    fail "end $end (SIG$signal ${ms} ms into the room): AddressSanitizer reported: $(resolved_report)"
  fi
  expect_eq "$(cat "$SANDBOX/exit-status")" "${status_of[$signal]}" \
    "end $end (SIG$signal ${ms} ms into the room): the client's end ($(tail -c 2000 "$SANDBOX/client.err"))"
  tail -n "+$since" "$log_file" | grep -qF "[quit] ended by SIG$signal: " \
    || fail "end $end: the end is not in the log: $(tail -n "+$since" "$log_file" | grep -F '[quit]')"
  expect_captures_ended "end $end"
  wd_stop
done
echo ok
