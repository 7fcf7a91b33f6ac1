#!/usr/bin/env bash
# An answer far larger than any the services give, in the real client: the sign-in service
# answers a sign-in with 1 GiB (its length announced), or with a body that never ends. Each
# time the sign-in fails with an error that says the answer was too large, and the client's
# peak memory (its resident high-water mark, reset just before) grows by less than 32 MiB.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"
# The peak measured is the program's: AddressSanitizer's quarantine would keep every buffer the
# answer outgrew (1, 2, 4… MiB) resident, so freed memory goes back at once.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:quarantine_size_mb=0"

wd_start
wait_for_sign_in_form
client=$(pgrep -P "$wd_pid" | head -n 1)
[ -n "$client" ] && [ -r "/proc/$client/status" ] || fail "the client's process is not found"
status_kib() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$client/status"; }

for body in '{"bodyBytes": 1073741824}' '{"endless": true}'; do
  fake_routes "$(jq -n --argjson b "$body" '[{method: "POST", path: "/api/user/auth/signin/local", status: 200,
    contentType: "application/json"} + $b]')"
  # The high-water mark starts again from what the client holds now.
  echo 5 >"/proc/$client/clear_refs" || skip "the peak memory cannot be reset here"
  before=$(status_kib VmRSS)
  answer=$(wd_invoke sign_in "$(jq -n --arg u "$demo_user" --arg p "$demo_password" '{username: $u, password: $p, remember: false}')")
  peak=$(status_kib VmHWM)
  jq -e '.err' <<<"$answer" >/dev/null || fail "$body: the sign-in did not fail: $answer"
  jq -e '.err | tostring | test("too large")' <<<"$answer" >/dev/null || fail "$body: the error does not say the answer was too large: $answer"
  [ $((peak - before)) -lt $((32 * 1024)) ] || fail "$body: the client's peak memory grew by $(((peak - before) / 1024)) MiB"
  echo "$body: $answer; peak memory grew by $((peak - before)) KiB"
done
kill -0 "$client" || fail "the client ended"
echo ok
