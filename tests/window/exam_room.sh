# The demo exam in the real client, driven from its windows: the exam window's page (a
# script's value, its text and route, a click on an enabled button by its exact text), the
# portal's view of the answers, and the road from the main window into the exam room.
# Sourced after lib.sh, webdriver.sh, recording.sh and demo.sh.

app=64de0000000000000000a001  # the demo exam of the International Fonmarra Olympiad
choice=64de0000000000000000c101 number=64de0000000000000000c102 essay=64de0000000000000000c103

exam_js() { wd_invoke test_eval "$(jq -n --arg s "$1" '{window: "exam", script: $s}')"; }
exam_text() { exam_js 'return document.body.innerText' | jq -r '.ok // .err'; }
exam_route() { exam_js 'return location.hash.split("?")[0]' | jq -r '.ok // empty'; }
expect_exam_route() {
  wait_for "[ \"\$(exam_route)\" = '#/exam/$1' ]" "${2:-30}" || fail "the exam window is on $(exam_route), not #/exam/$1: $(exam_text)"
}
# Clicks the enabled button whose trimmed text is exactly $1 (inside the selector $2).
exam_click() {
  exam_js "const b = [...document.querySelectorAll($(jq -n --arg s "${2:-button}" '$s'))]
    .find(b => b.textContent.trim() === $(jq -n --arg t "$1" '$t') && !b.disabled);
    if (!b) return false; b.click(); return true" | jq -r '.ok'
}
# Clicks the enabled button with the text once it shows; a fourth argument is a check that,
# once true, counts as the click having landed.
click_when() {
  local i
  for ((i = 0; i < ${3:-30} * 5; i++)); do
    [ "$(exam_click "$1" "${2:-button}")" = true ] && return 0
    [ -n "${4:-}" ] && eval "$4" && return 0
    sleep 0.2
  done
  fail "no enabled button '$1' in the exam window: $(exam_text)"
}
# A click that ends the client: the window may close before the click's own answer is back,
# so the client's end counts as the click having landed.
click_to_quit() { click_when "$1" "${2:-button}" 30 "[ -s '$SANDBOX/exit-status' ]"; }
portal() { fake GET /__fake/exam; }
held() { portal | jq -r --arg a "$app" --arg q "$1" '.applications[] | select(.applicationId == $a) | .questions[] | select(._id == $q) | .answer'; }
# The portal refuses every answer from now on: what is answered stays on this computer.
portal_refuses_answers() {
  fake POST /__fake/exam -H 'Content-Type: application/json' \
    --data-binary '{"faults": [{"route": "answer/set", "times": 100000, "status": 503}]}' >/dev/null
}
# How many of the demo exam's recording sessions the recording service has finalised.
finalised_sessions() { fake GET /__fake/uploads | jq --arg a "$app" '[.recordingSessions[] | select(.applicationId == $a and .finalized != null)] | length'; }
logged_lines() { portal | jq -c --arg a "$app" --arg t "$1" '[.logLines[] | select(.application == $a and .action == $t)]'; }

# From a signed-in main window (on the picker or the exams list): the card of the exam $app
# (in the olympiad named $1, the Fonmarra one by default) starts it, and the exam window opens
# on the set-up screen.
open_demo_exam() {
  local start_button i
  wait_for "hash_now | grep -qE '^#/(picker|exams)$'" 30 || fail "the main window is on $(hash_now), not the picker or the exams"
  [ "$(hash_now)" = "#/picker" ] && enter_olympiad "${1:-International Fonmarra Olympiad}"
  start_button="[...document.querySelectorAll('.ex-card[data-app=\"$app\"] button')].find(b => b.textContent.trim() === 'Start exam')"
  for ((i = 0; i < 150; i++)); do
    [ "$(wd_js "const b = $start_button; if (!b) return false; b.click(); return true")" = true ] && break
    [ "$i" -lt 149 ] || fail "the exams list shows no demo exam to start: $(wd_js 'return document.body.innerText')"
    sleep 0.2
  done
  wait_for "exam_route | grep -qx '#/exam/readiness'" 30 || fail "the exam window did not open on the set-up screen: $(exam_route)"
}

# The set-up screen, one look a step: the notice when it asks, both sources in their order, the
# recording, then on to the rules (by itself, or by its button once every source records).
# One script a look, so each step costs one round trip to the page.
set_up_recording() {
  local i where=
  local step='
    const route = location.hash.split("?")[0];
    if (route !== "#/exam/readiness") return route;
    const press = (sel, text) => {
      const b = [...document.querySelectorAll(sel)].find(b => b.textContent.trim() === text && !b.disabled);
      if (b) b.click();
      return !!b;
    };
    press(".dlg-confirm", "Continue");
    press("[data-slot=\"screen\"] button", "Looks right") || press("[data-slot=\"cam-1\"] button", "Looks right");
    press("button", "Start recording") || press("button", "Continue to the rules");
    return route;'
  for ((i = 0; i < 300; i++)); do
    where=$(exam_js "$step" | jq -r '.ok // empty')
    [ -n "$where" ] && [ "$where" != "#/exam/readiness" ] && break
    sleep 0.2
  done
  [ "$where" = "#/exam/rules" ] || fail "the set-up did not lead to the rules but to ${where:-nothing}: $(exam_text)"
  wait_for "[ \"\$(slot_state screen)\" = recording ] && [ \"\$(slot_state cam-1)\" = recording ]" 30 \
    || fail "the sources do not record: $(wd_invoke recording_state '{}')"
}

# From a new client to the set-up screen with the notice read and the screen confirmed: what
# is left is the camera.
to_the_camera_step() {
  wd_start
  wait_for_sign_in_form
  sign_in_with "$demo_user" "$demo_password"
  open_demo_exam
  click_when "Continue" ".dlg-confirm"
  click_when "Looks right" '[data-slot="screen"] button' 60
}

# One press of "Start recording" and nothing more: the set-up goes on to the rules by itself.
start_recording_once() {
  click_when "Start recording"
  wait_for "[ \"\$(exam_route)\" = '#/exam/rules' ]" 60 \
    || fail "one press of Start recording did not lead to the rules: $(exam_text) $(wd_invoke recording_state '{}')"
}

# The rules screen: the rules accepted in the dialog, the exam started (or, once started
# before, opened again), into the room.
start_the_exam() {
  click_when "Start the exam"
  exam_js 'const c = document.querySelector("input[role=switch]"); c.checked = true; c.dispatchEvent(new Event("change", {bubbles: true})); return true' >/dev/null
  click_when "Start exam" ".dlg-confirm"
  expect_exam_route room 30
}

# A new client from its sign-in form into the demo exam's room (of the olympiad named $1, as
# open_demo_exam takes it), both sources recording.
into_the_room() {
  wd_start
  wait_for_sign_in_form
  sign_in_with "$demo_user" "$demo_password"
  open_demo_exam "$@"
  set_up_recording
  start_the_exam
}

# Types $1 into the essay field a few words at a time, as a student types.
type_essay() {
  wait_for "exam_js 'return !!document.querySelector(\"textarea.essay-field\")' | grep -q true" 10 || fail "no essay field: $(exam_text)"
  exam_js "const t = document.querySelector('textarea.essay-field'); const words = $(jq -n --arg t "$1" '$t').split(' ');
    let text = ''; for (const w of words) { text += (text ? ' ' : '') + w; t.value = text; t.dispatchEvent(new Event('input', {bubbles: true})); }
    return true" >/dev/null
}

# Types $1 into the essay (question 3) and waits until its draft and the exam's will are on disk.
essay_drafted_with_will() {
  local data=$XDG_DATA_HOME/org.selvane.corvantis.desktop
  click_when "3" "button.nav-cell"
  type_essay "$1"
  wait_for "[ \"\$(jq -r .text '$data/drafts/$app/$essay.json' 2>/dev/null)\" = '$1' ]" 20 \
    || fail "no draft of the essay: $(find "$XDG_DATA_HOME" -path '*drafts*')"
  wait_for "[ -s '$data/telemetry/will-$app.json' ]" 20 || fail "no will of the exam on disk: $(find "$data" -name 'will-*')"
}

# Ends the exam with the portal taking the hand-in and losing its answer $1 times.
hand_in_answers_lost() {
  fake POST /__fake/exam -H 'Content-Type: application/json' \
    --data-binary "{\"loseAnswers\": [{\"route\": \"submit\", \"times\": $1}]}" >/dev/null
  click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
  click_when "End exam" ".dlg-confirm"
}

# The answer to question $1 kept on this computer for the portal, if any.
unsent() { find "$XDG_DATA_HOME" -path "*/outbox/$app/$1.json" 2>/dev/null | head -n 1; }

# The essay draft of question $1 on this computer, if any, and what it and the unsent answer hold.
draft_of() { find "$XDG_DATA_HOME" -path "*/drafts/$app/$1.json" 2>/dev/null | head -n 1; }
kept_answer() { jq -r .value "$(unsent "$1")" 2>/dev/null; }
kept_draft() { jq -r .text "$(draft_of "$1")" 2>/dev/null; }

# From the first question on to the essay (the third), and $1 given in it in one input; prints
# true, or what went wrong.
essay_in_one_input() {
  exam_js "const next = () => [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Next' && !b.disabled).click();
  const shown = async (sel) => { for (let i = 0; i < 250; i++) { const e = document.querySelector(sel); if (e) return e; await new Promise(r => setTimeout(r, 20)); } throw sel + ' never showed'; };
  next(); await shown('#q-answer-input'); next();
  const essay = await shown('textarea.essay-field');
  essay.value = $(jq -n --arg t "$1" '$t'); essay.dispatchEvent(new Event('input', {bubbles: true}));
  return true" | jq -r '.ok // .err'
}
# Types $1 into the number field of the question shown, as one input.
number_field() {
  wait_for "exam_js 'return !!document.querySelector(\"#q-answer-input\")' | grep -q true" 10 || fail "no number field: $(exam_text)"
  exam_js "const i = document.querySelector('#q-answer-input'); i.value = '$1'; i.dispatchEvent(new Event('input', {bubbles: true})); return true" >/dev/null
}
# A new launch after the client ended ($1 names it), into the room of the exam opened again.
relaunch_into_the_room() {
  rm -f "$SANDBOX/exit-status"
  wd_fresh_start
  wait_for "[ -z \"\$(stretches_on_disk '$app')\" ]" 90 || fail "$1: still on disk after the sweep: $(stretches_on_disk "$app")"
  open_demo_exam
  set_up_recording
  start_the_exam
}
