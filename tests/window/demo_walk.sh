# The walk of the demo in the real client, shared by the tests that walk a part of it: what a
# walk leaves alone, and walk_here, which presses every control of the screen shown now not
# pressed on it before and fails on any request the fake has no route for, any page error, any
# failure a screen reported, any refusal of the content policy, a screen still loading and any
# screen that draws nothing. Sourced first (after set -euo pipefail): it brings the harness,
# the driver and the demo student's services.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/webdriver.sh"
source "$(dirname "${BASH_SOURCE[0]}")/demo.sh"

# Controls left alone: they end the session, delete, start an exam, pay (another window), open
# something outside the program (the log in the file manager), or write the clipboard, which
# takes only a press of the student's own, not one a script makes.
skip_re='copy|show the log|sign out|log out|delet|remove|give it up|leave|withdraw|revoke|unlink|forget|start|pay |pay$|pay now|open (the |on )|website|privacy|terms|switch olympiad|choose another|download|view|open$|hop in|pair'
# The scopes the main window's screens report their failures under; where the program itself
# logs its own lines under a bare scope of that name (settings, session, menu, deletion), only the
# screens' dotted scopes. The group challenge's screens report under "ogc" too, where the program
# writes only what an upload or its ledger met, which a walk never starts.
main_scopes='signin|register|reset-password|picker|choose-state|not-a-student|exams|my-exams|add-exam|results|materials|certificates|calendar|practice|announcements|notifications|account|devices|methods|providers|consent|about|desk-during|link|teacher-link|richtext|brevolt-promo|gf|grandfinal|arena|router|boot|ogc'
main_scopes+='|settings\.[a-z.-]+|session\.[a-z.-]+|menu\.[a-z.-]+|deletion\.[a-z.-]+'

# Presses every control of the screen shown now not pressed on it before, once each, coming
# back to the screen after a press that left it and dismissing a dialog a press opened; leaves
# alone, besides the skipped ones, the controls matching $1 (a regular expression) too;
# answers {screen, pressed, names (what it pressed), opened (a platform link was pressed), problems}.
press_all() {
  wd_async "
    const skip = new RegExp($(jq -n --arg s "$skip_re${1:+|$1}" '$s'), 'i');
    const sleep = ms => new Promise(r => setTimeout(r, ms));
    const home = location.hash;
    const label = b => (b.textContent.trim() || b.getAttribute('aria-label') || b.title || '').replace(/\\s+/g, ' ');
    const usable = b => b.offsetParent !== null && !b.disabled && b.getAttribute('aria-disabled') !== 'true';
    const drawn = () => (document.querySelector('.win main, main, #app') || document.body).innerText.trim().length > 0;
    const walked = window.__walked = window.__walked || new Set();
    // A control is named by its screen, the exam card it is on and its label: each olympiad's
    // exams have cards of their own (the fee exam's, the AI paper's), the rest of a screen is
    // the same in each olympiad.
    const key = b => home + ' ' + (b.closest('[data-app]')?.dataset.app || '') + ' ' + label(b);
    const problems = [];
    let pressed = 0, opened = false;
    const names = [];
    if (!drawn()) problems.push(home + ' draws nothing');
    for (let round = 0; round < 80; round++) {
      if (location.hash !== home) { location.hash = home; await sleep(500); }
      const scrim = document.querySelector('.scrim');
      if (scrim) { (scrim.querySelector('.dlg-cancel') || scrim).dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); scrim.querySelector('.dlg-cancel')?.click(); await sleep(200); continue; }
      const next = [...document.querySelectorAll('button, [role=switch], summary')]
        .filter(b => !b.closest('.side') && usable(b))
        .find(b => { const k = label(b); return k !== '' && !skip.test(k) && !walked.has(key(b)); });
      if (!next) break;
      walked.add(key(next));
      names.push(label(next));
      opened = opened || /^open (codecombat|codementum)$/i.test(label(next));
      next.click();
      pressed++;
      await sleep(250);
      if (!drawn()) problems.push(home + ' draws nothing after ' + label(next));
    }
    done({screen: home, pressed, names, opened, problems});"
}

screens=0 controls=0
# Walks the screen shown now ($1: what to leave alone there besides the skipped controls).
walk_here() {
  local r
  wait_for "wd_js 'return !document.querySelector(\".note-busy, [aria-busy=true], .state-loading\")' | grep -q true" 10 \
    || fail "$(hash_now) is still loading: $(page_text)"
  r=$(press_all "${1:-}")
  [ "$(jq -r '.problems | length' <<<"$r")" = 0 ] || fail "on $(jq -r .screen <<<"$r"): $(jq -c .problems <<<"$r")"
  screens=$((screens + 1))
  controls=$((controls + $(jq -r .pressed <<<"$r")))
  [ -n "${CV_TRACE:-}" ] && echo "walk: $(jq -c '[.screen, .pressed, .names]' <<<"$r")" >&2
  # What the last press set going may fail a moment later: it is still this screen's.
  wait_for "wd_js 'return !document.querySelector(\".note-busy, [aria-busy=true], .state-loading\")' | grep -q true" 10 || true
  check_clean "on $(jq -r .screen <<<"$r")"
  # A platform a press opened has a window of its own, which the walk closes.
  opened=$(jq -r .opened <<<"$r")
  [ "$opened" = false ] || wd_invoke close_provider_window '{}' >/dev/null
}
# No route missing, no page error, no refusal of the content policy so far.
check_clean() {
  ! grep '^no route:' "$SANDBOX/fake.out" || fail "the fake had no route for what a screen asked${1:+ ($1)}"
  ! screen_failures "$main_scopes" || fail "a page error or a failure a screen reported${1:+ ($1)}"
  [ "$(wd_js 'return (window.violations || []).length')" = 0 ] || fail "content-policy refusals: $(wd_js 'return window.violations')"
}
watch_policy() {
  wd_js 'if (!window.violations) { window.violations = []; document.addEventListener("securitypolicyviolation",
    e => window.violations.push([e.effectiveDirective, e.blockedURI])); } return null' >/dev/null
}
side_entries() { wd_js 'return document.querySelectorAll(".side .navi").length'; }
# The screen shown now draws something else (its place changed): what was pressed on it before
# counts as not pressed.
forget_pressed_here() {
  wd_js 'const here = location.hash + " "; for (const k of [...(window.__walked || [])]) if (k.startsWith(here)) window.__walked.delete(k); return null' >/dev/null
}


# Signs the demo student in from a fresh start, and watches the content policy from there on.
walk_sign_in() {
  wd_js 'location.hash = "#/signin"; return null' >/dev/null
  wait_for_sign_in_form
  sign_in_with "$demo_user" "$demo_password"
  wait_for_picker
  watch_policy
}

# Walks the desks of the olympiads $1 to $2 of the picker (counted from 0; $2 "last": to the
# last there is): each olympiad's desk and each of its sidebar entries.
walk_desks() {
  local rows o n i before last=$2
  rows=$(wd_js 'return document.querySelectorAll(".picker-row").length')
  [ "$last" = last ] && last=$((rows - 1))
  [ "$last" -lt "$rows" ] || fail "the picker shows $rows olympiads, not $((last + 1))"
  for ((o = $1; o <= last; o++)); do
    [ "$(hash_now)" = "#/picker" ] || { wd_js 'location.hash = "#/picker"; return null' >/dev/null; expect_route picker; }
    wait_for "wd_js 'return document.querySelectorAll(\".picker-row\").length' | grep -qx $rows" 20 || fail "the picker: $(page_text)"
    wd_js "document.querySelectorAll('.picker-row')[$o].click(); return null" >/dev/null
    expect_route exams '^#/(signin|permissions)$'
    watch_policy
    n=$(side_entries)
    for ((i = 0; i < n; i++)); do
      before=$(hash_now)
      wd_js "document.querySelectorAll('.side .navi')[$i].click(); return null" >/dev/null
      wait_for "[ \"\$(hash_now)\" != '$before' ] || [ $i = 0 ]" 5 || true
      walk_here
    done
  done
}

# A client of its own, with the demo student signed in: where each part of the walk but the
# first starts.
walk_start_signed_in() {
  wd_start
  wait_for_sign_in_form
  walk_sign_in
}

walk_done() {
  echo "walked $screens screens and pressed $controls controls"
  echo ok
}
