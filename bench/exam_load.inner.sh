#!/usr/bin/env bash
# The body of bench/exam_load.sh, inside the private session.
set -euo pipefail
here=$(dirname "$0")
source "$here/../tests/window/lib.sh"
source "$here/../tests/window/webdriver.sh"
[ -x "$(dirname "$CORVANTIS_BIN")/corvantis-ffmpeg" ] || fail "no capture sidecar beside the program"
unset SSH_CONNECTION SSH_CLIENT SSH_TTY XRDP_SESSION XRDP_SOCKET_PATH
# The synthetic camera, and no copy of the streams (the window tests keep one to compare).
export CORVANTIS_TEST_CAMERA=1
source "$here/../tests/window/recording.sh"
fake_args=()
[ "$BENCH_PART_BYTES" -gt 0 ] && fake_args=(--recording-part-bytes "$BENCH_PART_BYTES")
source "$here/../tests/window/demo.sh"
source "$here/../tests/window/exam_room.sh"

tck=$(getconf CLK_TCK)
data=$XDG_DATA_HOME/org.selvane.corvantis.desktop
descendants() {
  local c
  for c in $(pgrep -P "$1" || true); do
    echo "$c"
    descendants "$c"
  done
}
client_pid() { pgrep -P "$wd_pid" -x corvantis | head -n 1; }
# The client's processes by kind: web (WebKit's), sidecars (the capture children).
kin() {
  local p comm
  for p in $(descendants "$client"); do
    comm=$(cat "/proc/$p/comm" 2>/dev/null) || continue
    case "$1:$comm" in
      web:WebKit*) echo "$p" ;;
      sidecars:corvantis-ffmp*) echo "$p" ;;
    esac
  done
}
# Processor ticks of the processes named (their own, without their children's).
ticks() {
  local total=0 p t
  for p in "$@"; do
    # Fields after the command's name (which may hold blanks): utime and stime are 14 and 15.
    t=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13}') || t=0
    total=$((total + ${t:-0}))
  done
  echo "$total"
}
kb() { awk -v k="$2:" '$1 == k {print $2}' "$1" 2>/dev/null || echo 0; }
pss() {
  local total=0 p
  for p in "$@"; do total=$((total + $(kb "/proc/$p/smaps_rollup" Pss))); done
  echo "$total"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
cores_pct() { awk -v t="$1" -v ms="$2" -v hz="$tck" 'BEGIN {printf "%.2f", (ms > 0 ? 100 * t / hz / (ms / 1000) : 0)}'; }

# Sidecars come and go (a restart, a new stretch): their ticks are summed over every pid seen,
# each at its last reading, so one that ended still counts what it spent.
declare -A sidecar_seen=()
sidecar_ticks() {
  local p t
  for p in $(kin sidecars); do
    t=$(ticks "$p")
    sidecar_seen[$p]=$t
  done
  t=0
  for p in "${!sidecar_seen[@]}"; do t=$((t + sidecar_seen[$p])); done
  echo "$t"
}

# `host` round trips timed inside a page: batches of sequential calls, in ms. The page's clock
# moves in whole milliseconds, so a batch's mean comes in steps of 1/batch ms, as wide as the
# whole margin at p50; the p50 is therefore read from the batches as grouped data (the median's
# step, and how far into it half the batches fall), the p99 is the batch at the 99th place.
# $1: "main" or "exam".
host_js='
const batches = 300, batch = 10, step = 1 / batch, t = [];
for (let i = 0; i < batches; i++) {
  const a = performance.now();
  for (let j = 0; j < batch; j++) await window.__corvantis.invoke("host", {});
  t.push((performance.now() - a) / batch);
}
t.sort((x, y) => x - y);
const mid = t[Math.floor(t.length / 2)];
const below = t.filter((x) => x < mid - step / 2).length, at = t.filter((x) => Math.abs(x - mid) <= step / 2).length;
const p50 = mid - step / 2 + ((t.length / 2 - below) / at) * step;
return {p50: +p50.toFixed(3), p99: +t[Math.floor(t.length * 0.99)].toFixed(3)};'
host_times() {
  if [ "$1" = main ]; then
    wd_async "(async () => { $host_js })().then(done, e => done({err: String(e)}));"
  else
    exam_js "$host_js" | jq -c '.ok // .err'
  fi
}

# What grows with the length of an exam, from the disk: the parts the manifests list, the
# manifests' and journals' bytes, the exam log's and the program log's bytes.
disk_sizes() {
  local parts=0 mbytes=0 jbytes=0 lbytes=0 m
  while IFS= read -r m; do
    parts=$((parts + $(jq '.parts | length' "$m" 2>/dev/null || echo 0)))
    mbytes=$((mbytes + $(stat -c %s "$m" 2>/dev/null || echo 0)))
  done < <(find "$data" -name manifest.json 2>/dev/null)
  jbytes=$(find "$data" -path '*Recording*' -type f ! -name manifest.json -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}')
  lbytes=$(find "$data" -path '*Recording*' -prune -o -type f -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}')
  echo "$parts $mbytes $jbytes $lbytes $(stat -c %s "$log_file" 2>/dev/null || echo 0)"
}

# The session turns WebKit's compositing off (no graphics processor behind the X server), so
# the client itself paints every update of its pages; BENCH_COMPOSITING=1 leaves WebKit's own
# choice, the one a student's computer gets, and its compositing then runs on a software GL.
[ "${BENCH_COMPOSITING:-0}" = 1 ] && unset WEBKIT_DISABLE_COMPOSITING_MODE
echo "WebKit compositing: $([ -n "${WEBKIT_DISABLE_COMPOSITING_MODE:-}" ] && echo off || echo "WebKit's own choice")"

# Where the client's own time goes, by thread: its ticks and its wake-ups (the switches it
# made itself, each the end of a wait) at one moment; by_thread prints the difference of two.
thread_ticks() {
  local t
  for t in /proc/"$client"/task/*; do
    echo "${t##*/} $(sed 's/^.*) //' "$t/stat" 2>/dev/null | awk '{print $12 + $13}') $(tr ' ' _ <"$t/comm" 2>/dev/null)" \
      "$(awk '$1 == "voluntary_ctxt_switches:" {print $2}' "$t/status" 2>/dev/null || echo 0)"
  done
}
by_thread() {
  awk 'NR == FNR {before[$1] = $2; woke[$1] = $4; next}
    {d = $2 - before[$1]; w = $4 - woke[$1]; if (d > 0 || w > 0) {by[$3] += d; wakes[$3] += w}}
    END {for (n in by) printf "  %-18s %7.2f s %8d wake-ups\n", n, by[n] / '"$tck"', wakes[n]}' "$1" "$2" \
    | sort -k2 -nr | head -n "${3:-12}"
}

# --- the desk, signed in, idle: a minute of processor time ----------------------------------
wd_start
client=$(client_pid)
[ -n "$client" ] || fail "no client below the driver"
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for "hash_now | grep -qE '^#/(picker|exams)$'" 30 || fail "the main window is on $(hash_now)"
[ "$(hash_now)" = "#/picker" ] && enter_olympiad "International Fonmarra Olympiad"
# No field focused: the caret's blink is the web process's own, not the client's.
wd_js 'document.activeElement && document.activeElement.blur(); return true' >/dev/null
desk_host=$(host_times main)
sleep "${BENCH_SETTLE:-10}"
web=$(kin web)
echo "the idle desk from now, for ${BENCH_IDLE_SECONDS:-60} s (client pid $client)"
thread_ticks >"$SANDBOX/idle0"
c0=$(ticks "$client") w0=$(ticks $web) t0=$(now_ms)
sleep "${BENCH_IDLE_SECONDS:-60}"
c1=$(ticks "$client") w1=$(ticks $web) t1=$(now_ms)
thread_ticks >"$SANDBOX/idle1"
idle_client=$(cores_pct $((c1 - c0)) $((t1 - t0))) idle_web=$(cores_pct $((w1 - w0)) $((t1 - t0)))
echo "desk, signed in, idle for $(((t1 - t0) / 1000)) s: client ${idle_client} % of one core (bar 0.5), web processes ${idle_web} %"
echo "desk host round trip (main window): $desk_host"
if [ "$BENCH_KIND" = idle ]; then
  echo "the client's threads on the idle desk:"
  by_thread "$SANDBOX/idle0" "$SANDBOX/idle1" 40
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

# --- the exam: both sources recording, the page saving --------------------------------------
open_demo_exam
set_up_recording
start_the_exam
# The exam page saves by itself, as a student's typing would: in turn the choice (a log line),
# the number (a log line) and a word more of the essay (a draft and an answer), one every
# BENCH_SAVE_MS, through the page's own controls.
exam_js "
if (window.__benchLoad) return true;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const go = async (n) => { document.querySelectorAll('.nav-cell')[n]?.click(); await pause(50); };
let k = 0;
window.__benchSaves = 0;
window.__benchLoad = setInterval(async () => {
  const step = k++ % 3;
  await go(step);
  if (step === 0) {
    const keys = [...document.querySelectorAll('button.q-key')];
    keys[(k / 3 | 0) % keys.length]?.click();
  } else if (step === 1) {
    const i = document.querySelector('#q-answer-input');
    if (i) { i.value = String(k); i.dispatchEvent(new Event('input', {bubbles: true})); }
  } else {
    const t = document.querySelector('textarea.essay-field');
    if (t) { t.value += (t.value ? ' ' : '') + 'word' + k; t.dispatchEvent(new Event('input', {bubbles: true})); }
  }
  window.__benchSaves++;
}, $BENCH_SAVE_MS);
return true" >/dev/null
exam_js 'document.activeElement && document.activeElement.blur(); return true' >/dev/null

printf '%-4s %8s %9s %12s %12s %8s %8s %9s %9s %7s %9s %9s %9s %9s\n' \
  min client% sidecars% host_p50 host_p99 rss_MiB pss_MiB web_MiB parts manif_K journal_M exlog_K log_K saves
thread_ticks >"$SANDBOX/threads0"
first_rss= first_pss= rows=$SANDBOX/rows
: >"$rows"
for ((m = 1; m <= BENCH_MINUTES; m++)); do
  minute_end=$(($(now_ms) + 60000))
  h=$(host_times exam)
  # The processor time over the rest of the minute, after the round trips, so the calls timed
  # do not count as the client's load.
  web=$(kin web)
  c0=$(ticks "$client") s0=$(sidecar_ticks) t0=$(now_ms)
  # Round trips that took most of the minute leave at least 10 s to measure.
  sleep $(((minute_end - t0) / 1000 > 10 ? (minute_end - t0) / 1000 : 10))
  c1=$(ticks "$client") s1=$(sidecar_ticks) t1=$(now_ms)
  rss=$(kb "/proc/$client/status" VmRSS) all=$(pss "$client" $web) webp=$(pss $web)
  [ -z "$first_rss" ] && first_rss=$rss first_pss=$all
  read -r parts mbytes jbytes lbytes logbytes < <(disk_sizes)
  saves=$(exam_js 'return window.__benchSaves' | jq -r '.ok // 0')
  p50=$(jq -r '.p50 // "-"' <<<"$h") p99=$(jq -r '.p99 // "-"' <<<"$h")
  row=$(printf '%-4s %8s %9s %12s %12s %8.1f %8.1f %9.1f %9s %7.1f %9.2f %9.1f %9.1f %9s' \
    "$m" "$(cores_pct $((c1 - c0)) $((t1 - t0)))" "$(cores_pct $((s1 - s0)) $((t1 - t0)))" "$p50" "$p99" \
    "$(bc -l <<<"$rss / 1024")" "$(bc -l <<<"$all / 1024")" "$(bc -l <<<"$webp / 1024")" "$parts" \
    "$(bc -l <<<"$mbytes / 1024")" "$(bc -l <<<"$jbytes / 1048576")" "$(bc -l <<<"$lbytes / 1024")" \
    "$(bc -l <<<"$logbytes / 1024")" "$saves")
  echo "$row" | tee -a "$rows"
done
last_rss=$rss last_pss=$all
thread_ticks >"$SANDBOX/threads1"
echo "the client's threads over the recording:"
by_thread "$SANDBOX/threads0" "$SANDBOX/threads1"
exam_js 'clearInterval(window.__benchLoad); return true' >/dev/null

# --- the anchor: the exam handed in, its recording finalised, nothing running ---------------
click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
click_when "End exam" ".dlg-confirm"
expect_exam_route aftermath 120
wait_for "[ \"\$(finalised_sessions)\" -ge 1 ] && [ -z \"\$(kin sidecars)\" ]" 300 \
  || echo "note: the recording was not finalised within 5 minutes: $(wd_invoke recording_state '{}')"
sleep 5
# A round's p50 moves from one round to the next by more than the bar's margin even with nothing
# running, so the anchor is several rounds, 10 s apart, set beside the minutes by their medians
# and by their worst.
idle_rounds=$SANDBOX/idle_rounds
: >"$idle_rounds"
for ((r = 1; r <= ${BENCH_ANCHOR_ROUNDS:-6}; r++)); do
  h=$(host_times exam)
  echo "exam page host round trip, nothing running, round $r: $h"
  echo "$(jq -r '.p50' <<<"$h") $(jq -r '.p99' <<<"$h")" >>"$idle_rounds"
  sleep 10
done

awk -v r0="$first_rss" -v r1="$last_rss" -v q0="$first_pss" -v q1="$last_pss" \
    -v ic="$idle_client" -v iw="$idle_web" '
function median(v, k,   i, j, t, w) {
  for (i = 1; i <= k; i++) w[i] = v[i]
  for (i = 2; i <= k; i++) for (j = i; j > 1 && w[j - 1] > w[j]; j--) { t = w[j]; w[j] = w[j - 1]; w[j - 1] = t }
  return k % 2 ? w[(k + 1) / 2] : (w[k / 2] + w[k / 2 + 1]) / 2
}
FNR == NR { ni++; i50[ni] = $1; i99[ni] = $2; if ($1 > iw50) iw50 = $1; if ($2 > iw99) iw99 = $2; next }
{ n++; c[n] = $2; s[n] = $3; p50[n] = $4; p99[n] = $5 }
END {
  for (i = 1; i <= n; i++) { cs += c[i]; ss += s[i]; if (p50[i] > m50) m50 = p50[i]; if (p99[i] > m99) m99 = p99[i] }
  im50 = median(i50, ni); im99 = median(i99, ni); lm50 = median(p50, n); lm99 = median(p99, n)
  printf "client CPU while recording: mean %.2f %% of one core (bar 2), sidecars %.2f %%\n", cs / n, ss / n
  printf "host under load, median minute: p50 %.3f ms, p99 %.3f ms; nothing running, median of %d rounds: p50 %.3f, p99 %.3f; ratios %.2f (bar 1.1) and %.2f (bar 1.5; p99 bar 2 ms)\n",
    lm50, lm99, ni, im50, im99, lm50 / im50, lm99 / im99
  printf "host under load, worst minute: p50 %.3f ms, p99 %.3f ms; nothing running, worst round: p50 %.3f, p99 %.3f; ratios %.2f and %.2f\n",
    m50, m99, iw50, iw99, m50 / iw50, m99 / iw99
  printf "RSS minute 1 %.1f MiB, last %.1f MiB: growth %.1f %% (bar 5); PSS with web processes %.1f -> %.1f MiB (%.1f %%)\n",
    r0 / 1024, r1 / 1024, 100 * (r1 - r0) / r0, q0 / 1024, q1 / 1024, 100 * (q1 - q0) / q0
  printf "desk idle: client %s %% (bar 0.5), web processes %s %%\n", ic, iw
}' "$idle_rounds" "$rows"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
