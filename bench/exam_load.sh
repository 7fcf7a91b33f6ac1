#!/usr/bin/env bash
# The client under a real exam's load: the demo exam sat in the optimised build with the screen
# and the test camera recording through the real sidecar, the parts uploading to the fake
# storage, an answer or a draft saved every few seconds by the exam page itself, and the exam
# log writing. Per minute it prints the client's own processor time (its sidecars apart) beside
# the sidecars', the `host` round trip from the exam page beside the same figure with nothing
# running (the anchor, taken in the same run once the exam is handed in and its uploads have
# drained), and the client's RSS and PSS (with its web processes) beside the first minute's.
# Before the exam: the desk, signed in and idle, for a minute (the client's and its web
# processes' processor time).
#
# Two kinds of run:
#   load   the recording service's own part size (8 MiB), a save every 3 s: the figures of a
#          student's sitting;
#   long   parts of 64 KiB and a save every 0.5 s, so that the parts, the journal, the
#          manifests, the exam log and the page's stores of a long exam pile up in a few
#          minutes (the program has no switch that speeds its clocks; what grows with the
#          length of an exam grows with the count of parts and saves, which this run
#          multiplies): a 64 KiB part stands for 128 parts of 8 MiB, so a minute of it for
#          two hours of parts, and a save every 0.5 s for 3 s of a student's. Its parts are
#          small blocks to the allocator, so what a part of the real size leaves behind shows
#          only in a `load` run of 30 minutes or more (a part of each source every few minutes).
#   idle   the idle desk alone, with where the client's time and wake-ups went by thread.
# Usage: bench/exam_load.sh [build dir, default build/fast] [minutes, default 5] [load|long|idle]
# Runs in a network namespace of its own where the machine allows one, so the fake's fixed
# port meets no other test's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fast}
export BENCH_MINUTES=${2:-5} BENCH_KIND=${3:-load}
case "$BENCH_KIND" in
  load) export BENCH_PART_BYTES=0 BENCH_SAVE_MS=${BENCH_SAVE_MS:-3000} ;;
  long) export BENCH_PART_BYTES=65536 BENCH_SAVE_MS=${BENCH_SAVE_MS:-500} ;;
  idle) export BENCH_PART_BYTES=0 BENCH_SAVE_MS=0 ;;
  *) echo "usage: bench/exam_load.sh [build dir] [minutes] [load|long|idle]" >&2; exit 2 ;;
esac
[ -x "$build/corvantis-ffmpeg" ] || { echo "no capture sidecar beside $build/corvantis (scripts/setup --sidecar)" >&2; exit 1; }
run=(tests/window/run-in-session.sh "$PWD/bench/exam_load.inner.sh" "$PWD/$build/corvantis")
if tests/private-net.sh --check; then exec tests/private-net.sh "${run[@]}"; fi
exec "${run[@]}"
