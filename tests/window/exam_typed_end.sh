# An end from outside moments after the student typed: in the demo exam's room, with the portal
# refusing answers, a number typed into its field and words into the essay, and the client ended
# 0.2 s later, inside the pause before typed text is sent. Both are on this computer after the
# end (the essay as its draft too), and the next launch sends them to the portal.
# Sourced by the tests of each end; end_row runs one with "TERM" or "display" (the X server
# killed, after which a new one is started for the next launch).
source "$(dirname "${BASH_SOURCE[0]}")/demo_exam.sh"
source "$(dirname "${BASH_SOURCE[0]}")/exam_room.sh"
note_exits

essay_text="Typed moments before the end, these words must outlive it"

# From the first question: on to the number, typed; on to the essay, typed, in one script, so both
# are typed within a few tens of milliseconds. Prints how long it took, in ms.
type_number_and_essay() {
  exam_js "const start = performance.now();
    const next = () => [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Next' && !b.disabled).click();
    const shown = async (sel) => { for (let i = 0; i < 250; i++) { const e = document.querySelector(sel); if (e) return e; await new Promise(r => setTimeout(r, 20)); } throw sel + ' never showed'; };
    const give = (e, v) => { e.value = v; e.dispatchEvent(new Event('input', {bubbles: true})); };
    next();
    give(await shown('#q-answer-input'), '51');
    next();
    const essay = await shown('textarea.essay-field');
    let text = '';
    for (const w of $(jq -n --arg t "$essay_text" '$t').split(' ')) give(essay, text += (text ? ' ' : '') + w);
    return Math.round(performance.now() - start)" | jq -r '.ok // .err'
}

# A new X server and window manager for the launch after the old server was killed.
new_display() {
  source "$(dirname "${BASH_SOURCE[0]}")/../xserver.sh"
  start_xserver -screen 0 1600x1000x24 || fail "no new X server"
  openbox >"$SANDBOX/openbox-2.log" 2>&1 &
  openbox_pid=$!
  trap 'cleanup; kill "$openbox_pid" 2>/dev/null || true; stop_xserver' EXIT
  wait_for "wmctrl -m" 30 || fail "the window manager did not start on the new display"
}

end_row() {
  local how=$1 took status
  declare -A want_status=([TERM]=143 [display]=1)
  into_the_room
  portal_refuses_answers
  took=$(type_number_and_essay)
  [[ $took =~ ^[0-9]+$ ]] || fail "$how: the typing did not go through: $took $(exam_text)"
  [ "$took" -lt 400 ] || fail "$how: typing took $took ms, too long to end inside the pause"
  sleep 0.2
  case $how in
    TERM) kill -TERM "$(client_pid)" ;;
    display) kill "$XSERVER_PID" ;;
  esac
  wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "$how: the client did not end"
  status=$(cat "$SANDBOX/exit-status")
  expect_eq "$status" "${want_status[$how]}" "$how: the client's end ($(tail -c 1500 "$SANDBOX/client.err"))"
  wd_stop

  # --- on this computer after the end
  [ -n "$(unsent "$number")" ] || fail "$how: the typed number is not among the unsent answers"
  expect_eq "$(jq -r .value "$(unsent "$number")")" 51 "$how: the number kept"
  [ -n "$(unsent "$essay")" ] || fail "$how: the typed essay is not among the unsent answers"
  expect_eq "$(jq -r .value "$(unsent "$essay")")" "$essay_text" "$how: the essay kept"
  expect_eq "$(jq -r .text "$(draft_of "$essay")" 2>/dev/null)" "$essay_text" "$how: the essay's draft"

  # --- the next launch sends them
  [ "$how" = display ] && new_display
  fake POST /__fake/exam -H 'Content-Type: application/json' --data-binary '{"clearFaults": true}' >/dev/null
  relaunch_into_the_room "$how: the launch after the end"
  wait_for "[ \"\$(held $number)\" = 51 ] && [ \"\$(held $essay)\" = '$essay_text' ]" 30 \
    || fail "$how: the next launch did not send what was typed: number $(held "$number"), essay $(held "$essay")"
  wait_for "[ -z \"\$(unsent $number)\" ] && [ -z \"\$(unsent $essay)\" ]" 20 || fail "$how: the sent answers stay unsent on disk"
  stop_client
  expect_no_missing_commands
  echo ok
}
