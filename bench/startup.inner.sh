#!/usr/bin/env bash
# The body of bench/startup.sh, inside the private session.
set -euo pipefail
source "$(dirname "$0")/../tests/window/lib.sh"
source "$(dirname "$0")/../tests/window/services.sh"
services_start
trap services_stop EXIT
probe=$build_dir/bench/libstartup_probe.so
bare=$build_dir/bench/bare_window
settle=${BENCH_SETTLE:-5}

# PSS and USS (its private pages alone) in KiB of a process and every process below it. PSS
# shares each library page among the processes that map it, so it moves with whatever else runs
# on the machine (another WebKit program halves the web processes' share of WebKit's pages);
# USS does not.
pss_tree() {
  local pss=0 uss=0 p kb
  for p in $1 $(descendants "$1"); do
    read -r kb u < <(awk '/^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {u += $2} END {print p + 0, u + 0}' \
      "/proc/$p/smaps_rollup" 2>/dev/null || echo "0 0")
    pss=$((pss + ${kb:-0}))
    uss=$((uss + ${u:-0}))
  done
  echo "$pss $uss"
}
descendants() {
  local c
  for c in $(pgrep -P "$1" || true); do
    echo "$c"
    descendants "$c"
  done
}

# One start: prints "<ms to the first loaded page> <idle PSS KiB>".
one_start() {
  local out=$SANDBOX/probe.out t0 t1 pid
  rm -f "$out"
  t0=$(date +%s%N)
  STARTUP_PROBE_OUT=$out LD_PRELOAD=$probe "$@" >/dev/null 2>&1 &
  pid=$!
  wait_for "[ -s '$out' ]" 60 || fail "no page finished loading in: $*"
  t1=$(cat "$out")
  sleep "$settle"
  echo "$(((t1 - t0) / 1000)) $(pss_tree "$pid")"
  local kids
  kids=$(descendants "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # Its web processes end on their own once their program is gone.
  for p in $kids; do wait_for "! kill -0 $p" 10 || true; done
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
# The fastest and slowest start of one side, in ms: single starts vary by a tenth and more.
spread() { cut -d' ' -f1 "$1" | sort -n | awk '{a[NR] = $1} END {printf "%.0f-%.0f", a[1] / 1000, a[NR] / 1000}'; }

: >"$SANDBOX/client" ; : >"$SANDBOX/bare"
for ((i = 0; i < BENCH_ROUNDS; i++)); do
  one_start "$CORVANTIS_BIN" >>"$SANDBOX/client"
  one_start "$bare" "$BENCH_PAGES" "$SANDBOX/bare-data" >>"$SANDBOX/bare"
done
c_ms=$(cut -d' ' -f1 "$SANDBOX/client" | median) b_ms=$(cut -d' ' -f1 "$SANDBOX/bare" | median)
c_kb=$(cut -d' ' -f2 "$SANDBOX/client" | median) b_kb=$(cut -d' ' -f2 "$SANDBOX/bare" | median)
c_uss=$(cut -d' ' -f3 "$SANDBOX/client" | median) b_uss=$(cut -d' ' -f3 "$SANDBOX/bare" | median)
awk -v r="$BENCH_ROUNDS" -v cm="$c_ms" -v bm="$b_ms" -v ck="$c_kb" -v bk="$b_kb" -v cu="$c_uss" -v bu="$b_uss" 'BEGIN {
  printf "medians of %d alternating starts each (idle PSS read %s s after the first loaded page)\n", r, ENVIRON["BENCH_SETTLE"] ? ENVIRON["BENCH_SETTLE"] : 5
  printf "start-up to the first loaded page: client %.1f ms, bare window %.1f ms, ratio %.2f (bar 1.10)\n", cm / 1000, bm / 1000, cm / bm
  printf "idle PSS with web processes:       client %.1f MiB, bare window %.1f MiB, ratio %.2f (bar 1.10)\n", ck / 1024, bk / 1024, ck / bk
  printf "idle USS with web processes:       client %.1f MiB, bare window %.1f MiB, ratio %.2f (beside the PSS)\n", cu / 1024, bu / 1024, cu / bu
}'
echo "single starts: client $(spread "$SANDBOX/client") ms, bare window $(spread "$SANDBOX/bare") ms"
