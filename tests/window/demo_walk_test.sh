#!/usr/bin/env bash
# A walk of the demo in the real client: signed out, the sign-in, account creation and password
# reset screens; then from the picker, every olympiad's desk and each of its
# sidebar entries (account, settings and about among them), and the Grand Final's list, season,
# challenges and certificates are opened, and on each screen every enabled control is pressed
# once, except those that end the session, delete something, start an exam or leave for another
# window. A dialog a press opens is looked at and dismissed. The walk fails on any request the
# fake has no route for, any page error, any refusal of the content policy and any screen that
# draws nothing, and says how many screens and controls it went through.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"

# Controls left alone: they end the session, delete, start an exam, pay (another window), or
# open something outside this window.
skip_re='sign out|log out|delet|remove|give it up|leave|withdraw|revoke|unlink|forget|start|pay |pay$|pay now|open (codecombat|codementum|the |on )|website|privacy|terms|switch olympiad|choose another|download|view|open$|hop in|pair'

# Presses every control of the screen shown now, once each, coming back to the screen after a
# press that left it and dismissing a dialog a press opened; answers {screen, pressed, problems}.
# With "look" it only looks: the same screen of another olympiad has the same controls.
press_all() {
  wd_async "
    const only_look = $([ "${1:-}" = look ] && echo true || echo false);
    const skip = new RegExp($(jq -n --arg s "$skip_re" '$s'), 'i');
    const sleep = ms => new Promise(r => setTimeout(r, ms));
    const home = location.hash;
    const label = b => (b.textContent.trim() || b.getAttribute('aria-label') || b.title || '').replace(/\\s+/g, ' ');
    const usable = b => b.offsetParent !== null && !b.disabled && b.getAttribute('aria-disabled') !== 'true';
    const drawn = () => (document.querySelector('.win main, main, #app') || document.body).innerText.trim().length > 0;
    const problems = [];
    const done_ = new Set();
    let pressed = 0;
    if (!drawn()) problems.push(home + ' draws nothing');
    for (let round = 0; round < 80 && !only_look; round++) {
      if (location.hash !== home) { location.hash = home; await sleep(500); }
      const scrim = document.querySelector('.scrim');
      if (scrim) { (scrim.querySelector('.dlg-cancel') || scrim).dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); scrim.querySelector('.dlg-cancel')?.click(); await sleep(200); continue; }
      const next = [...document.querySelectorAll('button, [role=switch], summary')]
        .filter(b => !b.closest('.side') && usable(b))
        .find(b => { const k = label(b); return k !== '' && !skip.test(k) && !done_.has(k); });
      if (!next) break;
      done_.add(label(next));
      next.click();
      pressed++;
      await sleep(250);
      if (!drawn()) problems.push(home + ' draws nothing after ' + label(next));
    }
    done({screen: home, pressed, problems});"
}

screens=0 controls=0
declare -A pressed_on=()
walk_here() {
  local r h
  wait_for "wd_js 'return !document.querySelector(\".note-busy, [aria-busy=true]\")' | grep -q true" 10 || true
  h=$(hash_now)
  if [ -n "${pressed_on[$h]:-}" ]; then r=$(press_all look); else r=$(press_all); fi
  pressed_on[$h]=1
  [ "$(jq -r '.problems | length' <<<"$r")" = 0 ] || fail "on $(jq -r .screen <<<"$r"): $(jq -c .problems <<<"$r")"
  screens=$((screens + 1))
  controls=$((controls + $(jq -r .pressed <<<"$r")))
  [ -n "${CV_TRACE:-}" ] && echo "walk: $(jq -c '[.screen, .pressed]' <<<"$r")" >&2
  check_clean
}
# No route missing, no page error, no refusal of the content policy so far.
check_clean() {
  ! grep '^no route:' "$SANDBOX/fake.out" || fail "the fake had no route for what a screen asked"
  ! grep -E '\[(window\.error|unhandled-rejection|vue)\]' "$log_file" || fail "a page error"
  [ "$(wd_js 'return (window.violations || []).length')" = 0 ] || fail "content-policy refusals: $(wd_js 'return window.violations')"
}
watch_policy() {
  wd_js 'if (!window.violations) { window.violations = []; document.addEventListener("securitypolicyviolation",
    e => window.violations.push([e.effectiveDirective, e.blockedURI])); } return null' >/dev/null
}
side_entries() { wd_js 'return document.querySelectorAll(".side .navi").length'; }

wd_start
wait_for_sign_in_form
watch_policy
# Signed out: the sign-in screen, account creation and the password reset.
for route in signin register reset-password; do
  wd_js "location.hash = '#/$route'; return null" >/dev/null
  expect_route "$route"
  walk_here
done
wd_js 'location.hash = "#/signin"; return null' >/dev/null
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
watch_policy
rows=$(wd_js 'return document.querySelectorAll(".picker-row").length')
for ((o = 0; o < rows; o++)); do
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
  # The Grand Final, once, from the first olympiad: its list, the season and its screens.
  if [ "$o" = 0 ]; then
    wd_js 'document.querySelector("button.orgsw[title^=\"Grand Final\"]").click(); return true' >/dev/null
    expect_route gf '^#/(signin|permissions|picker)$'
    walk_here
    for s in "" /challenges /awards; do
      wd_js "location.hash = '#/gf/season/64de0000000000000000f027$s'; return null" >/dev/null
      expect_route "gf/season/64de0000000000000000f027$s"
      walk_here
    done
  fi
done
echo "walked $screens screens and pressed $controls controls"
echo ok
