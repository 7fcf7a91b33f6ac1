#!/usr/bin/env bash
# An answer given while the link to the services is down. In the demo exam's room the link to
# the fake is cut inside this test's own network namespace (a routing rule refuses every packet
# to its port: new connections fail at once, open ones cannot send), and a choice is pressed:
# it waits among the unsent answers on disk and the room says it is not saved. About 15 s later
# the link comes back and, with no relaunch, the choice reaches the portal within 30 s, once,
# and leaves the unsent answers; the hand-in after it holds the choice.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
# Cutting the link changes this namespace's routing rules: never those of the machine.
[ "$(ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')" = "lo " ] \
  || skip "the link is cut only inside a network namespace of this test's own (tests/private-net.sh)"
source "$(dirname "$0")/exam_room.sh"

# The rule for the fake's port comes before the local table, which otherwise answers first.
cut_rule=(pref 10 to 127.0.0.1/32 ipproto tcp dport "$port" prohibit)
ip rule add pref 100 lookup local && ip rule del pref 0 \
  || skip "this namespace does not let the test change its routing rules"
# The rules go with the namespace when the test ends, however it ends.
cut_link() { ip rule add "${cut_rule[@]}"; }
restore_link() { ip rule del "${cut_rule[@]}"; }

unsent() { find "$XDG_DATA_HOME" -path "*/outbox/$app/$1.json" 2>/dev/null | head -n 1; }
writes() { portal | jq -r --arg a "$app" --arg q "$1" '.applications[] | select(.applicationId == $a) | .questions[] | select(._id == $q) | .writes'; }

# --- into the room ------------------------------------------------------------------------
into_the_room
wait_for "exam_js 'return document.querySelectorAll(\"button.q-key\").length' | grep -q 4" 20 || fail "no answer keys: $(exam_text)"
expect_eq "$(writes $choice)" 0 "the choice's writes before the outage"

# --- the outage: the choice stays on this computer ----------------------------------------
cut_link
cut_at=$SECONDS
click_when "C" "button.q-key"
wait_for "[ -n \"\$(unsent $choice)\" ] && jq -e '.value == \"C\"' \"\$(unsent $choice)\"" 20 \
  || fail "the choice is not among the unsent answers: $(find "$XDG_DATA_HOME" -path '*outbox*')"
# The post fails when the link's packets are refused, or at the latest when the request's own
# 30 s limit ends it (a busy machine can leave the connection waiting that long), so the wait
# covers that limit.
wait_for "exam_text | grep -qF '1 answer not saved'" 45 || fail "the room does not say the answer is not saved: $(exam_text)"
sleep $((15 - (SECONDS - cut_at) > 0 ? 15 - (SECONDS - cut_at) : 0))
[ -n "$(unsent $choice)" ] || fail "the choice left the unsent answers while the link was down"

# --- the link comes back: the choice goes out by itself, once -----------------------------
restore_link
wait_for "[ \"\$(held $choice)\" = C ]" 30 || fail "the choice did not reach the portal within 30 s of the link coming back: $(portal)"
wait_for "[ -z \"\$(unsent $choice)\" ]" 10 || fail "the choice stayed among the unsent answers after the portal took it"
wait_for "! exam_text | grep -qF '1 answer not saved'" 10 || fail "the room still says the answer is not saved: $(exam_text)"
expect_eq "$(writes $choice)" 1 "the choice's writes the portal took"
wait_for "[ \"\$(logged_lines 'User answered question 1 with option C' | jq length)\" -ge 1 ]" 60 \
  || fail "the portal has no log line of the choice"

# --- the hand-in holds it -----------------------------------------------------------------
click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
click_when "End exam" ".dlg-confirm"
expect_exam_route aftermath 60
[ "$(portal | jq -r --arg a "$app" '.applications[] | select(.applicationId == $a) | .submitDate')" != null ] \
  || fail "the portal did not take the hand-in: $(portal)"
expect_eq "$(held $choice)|$(writes $choice)" "C|1" "the choice the handed-in exam holds, and its writes"
expect_no_missing_commands
echo ok
