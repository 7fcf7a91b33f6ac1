#!/usr/bin/env bash
# The exam window's part of the walk of the demo: its screens up to the room (the set-up with
# the recording notice, the rules, the room) each draw, and on each of them every enabled
# control is pressed once, except those that move on to the next screen (the steps that go on
# press them), decline the notice, hand the exam in or leave it. A dialog a press opens has its
# own controls pressed, its cancel last. After every press the walk is still on that screen,
# the screen draws, and nothing failed: no request the fake has no route for, no page error,
# no failure a screen reported, no refusal of the content policy. It says how many screens and
# controls it went through.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"

# What each screen's walk leaves alone: on the set-up and the rules, the controls that go on
# (the existing steps press them), the notice's answers (accepted before the walk; "Not now"
# closes the exam window) and what opens outside the window; in the room, what ends the exam.
setup_skip='^(continue|not now|looks right|start recording|continue to the rules|back to the exam|start exam|back to my exams|open system settings)$|privacy|quit|leave|sign out'
room_skip='end exam|hand in|quit|leave|exit|sign out|delet|remove|pair'
screens=0 controls=0

# Looks at the exam window and presses the next control of the screen not pressed yet: inside
# the topmost dialog when one is open (its cancel last, then the cancel closes it), else on the
# screen. Answers the screen's state before the press with what it did: {pressed}, {closed},
# {stuck} (a dialog left open with no cancel the walk may press) or {done}.
walk_step() {
  exam_js "const skip = new RegExp($(jq -n --arg s "$1" '$s'), 'i');
    const walked = window.__walked = window.__walked || new Set();
    const state = {route: location.hash.split('?')[0], violations: window.__violations || [],
      drawn: (document.querySelector('#app') || document.body).innerText.trim() !== ''};
    const label = b => {
      const l = b.closest('label');
      const t = b.tagName === 'SELECT' ? (b.getAttribute('aria-label') || l?.firstChild?.textContent || '')
        : b.tagName === 'INPUT' ? (b.getAttribute('aria-label') || l?.textContent || '')
        : (b.textContent.trim() || b.getAttribute('aria-label') || b.title || '');
      return t.replace(/\\s+/g, ' ').trim();
    };
    const dialogs = [...document.querySelectorAll('.scrim')];
    const dlg = dialogs[dialogs.length - 1] || null;
    const title = d => d.querySelector('.dlg-title')?.textContent.trim() || 'a dialog';
    const place = b => b.closest('[data-slot]')?.dataset.slot || (b.closest('.scrim') ? title(b.closest('.scrim')) : '');
    const name = b => (place(b) ? place(b) + ': ' : '') + label(b);
    const key = b => state.route + ' ' + name(b);
    const usable = [...(dlg || document).querySelectorAll('button, select, summary, [role=switch]')]
      .filter(b => (dlg || !b.closest('.scrim')) && b.getClientRects().length > 0 && !b.disabled
        && b.getAttribute('aria-disabled') !== 'true' && label(b) !== '' && !skip.test(label(b)));
    const fresh = usable.filter(b => !walked.has(key(b)));
    const next = fresh.find(b => !b.classList.contains('dlg-cancel')) || fresh[0];
    if (next) {
      walked.add(key(next));
      if (next.tagName === 'SELECT') {
        const other = [...next.options].find(o => !o.disabled && o.value !== '' && o.value !== next.value);
        if (other) next.value = other.value;
        next.dispatchEvent(new Event('change', {bubbles: true}));
      } else next.click();
      return {...state, pressed: name(next)};
    }
    if (!dlg) return {...state, done: true};
    const cancel = usable.find(b => b.classList.contains('dlg-cancel'));
    if (!cancel) return {...state, stuck: title(dlg)};
    cancel.click();
    return {...state, closed: title(dlg)};" | jq -c '.ok // {err: .}'
}

# Walks the screen the exam window shows ($1, e.g. "#/exam/readiness") with the controls of the
# regular expression $2 left alone, as far as it goes; a later call on the same screen presses
# only what has come up since.
walk_screen() {
  local home=$1 skip_re=$2 r last="reaching $1" i
  for ((i = 0; i < 60; i++)); do
    check_clean "$last"
    r=$(walk_step "$skip_re")
    [ "$(jq -r .route <<<"$r")" = "$home" ] || fail "after $last the exam window is on $(jq -r '.route // .err' <<<"$r"), not $home: $(exam_text)"
    [ "$(jq -r .drawn <<<"$r")" = true ] || fail "$home draws nothing after $last"
    [ "$(jq '.violations | length' <<<"$r")" = 0 ] || fail "content-policy refusals after $last: $(jq -c .violations <<<"$r")"
    if [ "$(jq -r '.done // false' <<<"$r")" = true ]; then
      # What the last press set going may fail a moment later: it is still this screen's.
      sleep 0.5
      check_clean "$last"
      return 0
    fi
    [ "$(jq -r '.stuck // empty' <<<"$r")" = "" ] || fail "the dialog '$(jq -r .stuck <<<"$r")' on $home has no cancel to close it: $(exam_text)"
    if [ -n "$(jq -r '.pressed // empty' <<<"$r")" ]; then
      last="pressing '$(jq -r .pressed <<<"$r")'"
      controls=$((controls + 1))
    else
      last="closing '$(jq -r .closed <<<"$r")'"
    fi
    [ -n "${CV_TRACE:-}" ] && echo "walk $home: $last" >&2
    sleep 0.3
  done
  fail "the walk of $home did not end: $last"
}
# A screen reached: it draws.
reached() {
  exam_js 'return document.body.innerText.trim().length > 0' | grep -q '"ok":true' || fail "$(exam_route) draws nothing"
  screens=$((screens + 1))
}
# No request the fake had no route for, no page error and no failure the screens up to the room
# reported (a control whose call failed is reported under its screen's name) so far.
check_clean() {
  ! grep '^no route:' "$SANDBOX/fake.out" || fail "the fake had no route for what the exam window asked${1:+ ($1)}"
  ! screen_failures 'readiness|terms|room|disclosure|pair|slot-preview' \
    || fail "a page error or a failure a screen reported${1:+ ($1)}"
}

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
open_demo_exam
exam_js 'if (!window.__violations) { window.__violations = []; document.addEventListener("securitypolicyviolation",
  e => window.__violations.push([e.effectiveDirective, e.blockedURI])); } return null' >/dev/null
reached
# The set-up, with the notice accepted: first the screen's step (the sheet of what is recorded,
# the screen skipped in earnest and used again), then the camera's, then on to the rules.
click_when "Continue" ".dlg-confirm"
wait_for "exam_js 'return !!document.querySelector(\"[data-slot=screen]\") && !document.querySelector(\".scrim\")' | grep -q true" 30 \
  || fail "the set-up shows no sources after the notice: $(exam_text)"
walk_screen "#/exam/readiness" "$setup_skip"
click_when "Looks right" '[data-slot="screen"] button' 60
walk_screen "#/exam/readiness" "$setup_skip"
set_up_recording
reached
walk_screen "#/exam/rules" "$setup_skip"
start_the_exam
reached
walk_screen "#/exam/room" "$room_skip"
echo "walked $screens screens of the exam window and pressed $controls controls"
echo ok
