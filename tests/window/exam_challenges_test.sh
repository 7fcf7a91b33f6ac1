#!/usr/bin/env bash
# The Caskene demo paper of two AI challenges sat in the real client against the fake portal:
# the reference picture and a picture generation are drawn, the same prompt again reuses its
# generation and keeps the quota, with the quota used up Generate sends nothing, and both
# chosen generations are handed in, to "All challenges completed".
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
app=64de0000000000000000ac01 # the Caskene Olympiad's paper of AI challenges
picture=64de0000000000000000cc01 page=64de0000000000000000cc02

challenge() { portal | jq -c --arg a "$app" --arg c "$1" '.applications[] | select(.applicationId == $a) | .challenges[] | select(._id == $c)'; }
generations_asked() { fake GET /__fake/requests | jq '[.[] | select(.path == "/api/file/bedrock/generate/image")] | length'; }
# Writes $1 into the prompt the way typing does, and presses Generate.
generate() {
  exam_js "const t = document.querySelector('textarea.prompt'); t.value = $(jq -n --arg t "$1" '$t');
    t.dispatchEvent(new Event('input', {bubbles: true})); return true" >/dev/null
  click_when "Generate"
}
shows() { wait_for "exam_text | grep -qF $(printf %q "$1")" "${2:-20}" || fail "the room does not show '$1': $(exam_text)"; }
# The natural width of the first picture that matches $1 once it loaded, else 0.
drawn_width() {
  exam_js "const i = document.querySelector($(jq -n --arg s "$1" '$s')); return i && i.complete ? i.naturalWidth : 0" | jq -r '.ok // 0'
}

# --- into the room: the Caskene paper, its recording, the rules -------------------------------
into_the_room "Caskene Olympiad"

# --- the picture: drawn, reused for the same prompt, nothing sent once the quota is used ---
shows "Challenge 1 of 2 · 3 of 3 generations left"
wait_for "[ \"\$(drawn_width 'img[alt=\"Challenge reference\"]')\" -gt 0 ]" 20 || fail "the reference picture was not drawn: $(exam_text)"
generate "a lighthouse at night"
shows "2 of 3 generations left"
wait_for "[ \"\$(drawn_width '.gen img')\" -gt 0 ]" 20 || fail "the generation's picture was not drawn: $(exam_text)"
generate "a lighthouse at night"
wait_for "[ \"\$(generations_asked)\" -eq 2 ]" 20 || fail "the same prompt was not sent again"
wait_for "exam_js 'return [...document.querySelectorAll(\"button\")].some(b => b.textContent.trim() === \"Generate\")' | jq -e .ok" 20 \
  || fail "the second generation did not end: $(exam_text)"
exam_text | grep -qF "Challenge 1 of 2 · 2 of 3 generations left" || fail "a reused generation changed the quota: $(exam_text)"
expect_eq "$(challenge $picture | jq -c '[.quota.remaining, (.generations | length)]')" "[2,1]" "a reused generation's quota and list"
expect_eq "$(exam_js 'return document.querySelectorAll(".gen").length' | jq -r .ok)" 1 "the generations shown after a reuse"
generate "a lighthouse in a storm"
shows "1 of 3 generations left"
generate "a lighthouse at dawn"
shows "0 of 3 generations left"
asked=$(generations_asked)
generate "one more lighthouse"
shows "Maximum image generation limit reached for this challenge"
expect_eq "$(generations_asked)" "$asked" "generations sent with the quota used up"

# --- hand in the reused one, then the page ---------------------------------------------------
chosen=$(challenge $picture | jq -r '.generations[] | select(.prompt == "a lighthouse at night") | ._id')
exam_js "const b = [...document.querySelectorAll('.gen')].find(g => g.textContent.includes('a lighthouse at night')); b.click(); return true" >/dev/null
wait_for "exam_js \"return [...document.querySelectorAll('.gen[aria-pressed=true]')].map(g => g.textContent.trim())\" | jq -r '.ok[0]' | grep -qx 'a lighthouse at night'" 10 \
  || fail "the chosen generation is not pressed: $(exam_text)"
click_when "Submit and continue"
click_when "Submit challenge" ".dlg-confirm"
shows "Challenge 2 of 2 · No generation limit is set for this challenge."
expect_eq "$(challenge $picture | jq -r '.submission.imageId')" "$chosen" "the picture handed in"
generate "a page for the school fair"
shows "This is the last challenge — your exam ends after you submit it."
click_when "Submit challenge" ".paper-main button"
click_when "Submit challenge" ".dlg-confirm"
shows "All challenges completed"
expect_eq "$(challenge $page | jq -r '.submission.imageId')" "$(challenge $page | jq -r '.generations[0]._id')" "the page handed in"
expect_no_missing_commands
echo ok
