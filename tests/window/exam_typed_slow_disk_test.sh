#!/usr/bin/env bash
# Typing on a slow disk: with every flush of the page's own files held 250 ms, an essay of 200
# keys typed one key at a time (each key given to the disk as it is typed) and SIGTERM at once.
# Only the newest text has to be written: the end waits for a few writes, not for two hundred of
# each file (which would take the exit's whole bound and leave the newest text off the disk), so
# the whole essay is on disk, as the unsent answer and as the draft, and the log says so.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
source "$(dirname "$0")/slow_disk.sh"

essay_text=$(printf 'typed on a slow disk, one key at a time %.0s' {1..5} | cut -c 1-200)
draft_of() { find "$XDG_DATA_HOME" -path "*/drafts/$app/$1.json" 2>/dev/null | head -n 1; }

into_the_room
portal_refuses_answers
since=$(($(wc -l <"$log_file") + 1))
# On to the essay (the third question), then its text one key an input, in one script.
keys=$(exam_js "const next = () => [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Next' && !b.disabled).click();
  const shown = async (sel) => { for (let i = 0; i < 250; i++) { const e = document.querySelector(sel); if (e) return e; await new Promise(r => setTimeout(r, 20)); } throw sel + ' never showed'; };
  next(); await shown('#q-answer-input'); next();
  const essay = await shown('textarea.essay-field');
  const text = $(jq -n --arg t "$essay_text" '$t');
  for (let n = 1; n <= text.length; n++) { essay.value = text.slice(0, n); essay.dispatchEvent(new Event('input', {bubbles: true})); }
  return text.length" | jq -r '.ok // .err')
expect_eq "$keys" 200 "the keys typed ($(exam_text))"
sleep 0.2
kill -TERM "$(client_pid)"
wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "the client did not end"
expect_eq "$(cat "$SANDBOX/exit-status")" 143 "the client's end ($(tail -c 1500 "$SANDBOX/client.err"))"
wd_stop

lines=$(tail -n "+$since" "$log_file")
grep -qF "[quit] ended by SIGTERM: every page write on disk" <<<"$lines" \
  || fail "the end left page writes: $(grep -F '[quit]' <<<"$lines")"
[ -n "$(unsent "$essay")" ] || fail "the typed essay is not among the unsent answers"
expect_eq "$(jq -r .value "$(unsent "$essay")")" "$essay_text" "the essay kept"
expect_eq "$(jq -r .text "$(draft_of "$essay")" 2>/dev/null)" "$essay_text" "the essay's draft"
echo ok
