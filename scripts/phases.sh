# Sourced by scripts/test and scripts/setup to time their phases. The outermost script calls
# `phases_begin`, which makes it print each phase's seconds and the whole run's when it exits;
# `phase <name>` starts the next phase, in that script or in one it runs. Without
# `phases_begin` above it, `phase` does nothing, so scripts/run stays quiet.
#
# `lane <name> <command…>` runs a command in the background beside the others: its phases are
# named <name>/<phase>, its output lines start with "[<name>] ", and it leaves its exit status
# in lane_dir (made by phases_begin). `lane_wait <name>` waits for the lane and returns its
# status; `lane_mark <mark>` and `await_mark <mark> <lane>` let one lane wait for a step of
# another (await_mark fails if that lane ended without reaching the step).
#
# `failed <what> [<log> <pattern>]` notes a step that failed; when the run ends, after the
# phase times, each is named with the lines of its log that match the pattern, and the
# machine's processors, memory and free disk. Those are the last lines a run prints, so a CI
# page that keeps only the end of the output still says what went wrong.
cv_phase_name="" cv_phase_start=0 cv_lane=${cv_lane:-}
phase() {
  [ -n "${CV_PHASE_LOG:-}" ] || return 0
  [ -n "$cv_phase_name" ] && echo "${cv_lane:+$cv_lane/}$cv_phase_name $((SECONDS - cv_phase_start))" >>"$CV_PHASE_LOG"
  cv_phase_name=$1 cv_phase_start=$SECONDS
}
phases_begin() {
  CV_PHASE_LOG=$(mktemp)
  lane_dir=$(mktemp -d)
  cv_run_start=$SECONDS
  export CV_PHASE_LOG
  trap phases_end EXIT
}
phases_end() {
  [ -n "$cv_phase_name" ] && phase ""
  echo "time per phase (s; lanes overlap):" >&2
  awk '{ printf "  %-24s %6d\n", $1, $2 }' "$CV_PHASE_LOG" >&2
  printf "  %-24s %6d\n" "whole run" $((SECONDS - cv_run_start)) >&2
  printf "machine: %s processors, %s MiB of memory, %s free on the build's disk\n" "$(nproc)" \
    "$(awk '/^MemTotal/ { print int($2 / 1024) }' /proc/meminfo)" "$(df -h --output=avail . | tail -1 | tr -d ' ')" >&2
  if [ -s "$lane_dir/failures" ]; then
    echo "what failed:" >&2
    cat "$lane_dir/failures" >&2
  fi
  rm -rf "$CV_PHASE_LOG" "$lane_dir"
}
failed() {
  [ -n "${lane_dir:-}" ] || return 0
  {
    echo "- $1"
    if [ $# -ge 3 ] && [ -f "$2" ]; then
      grep -E -- "$3" "$2" | tail -n 25 | cut -c 1-300 | sed 's/^/    /'
    fi
  } >>"$lane_dir/failures"
}

lane() {
  local name=$1
  shift
  (
    cv_lane=${cv_lane:+$cv_lane/}$name cv_phase_name=""
    export cv_lane
    status=0
    "$@" || status=$?
    phase ""
    echo "$status" >"$lane_dir/$name.status"
    exit "$status"
  ) > >(sed -u "s/^/[$name] /") 2>&1 &
}
lane_wait() {
  while [ ! -f "$lane_dir/$1.status" ]; do sleep 1; done
  return "$(cat "$lane_dir/$1.status")"
}
lane_mark() { touch "$lane_dir/$1.mark"; }
await_mark() {
  while [ ! -f "$lane_dir/$1.mark" ]; do
    [ -f "$lane_dir/$2.status" ] && { echo "$2 ended before $1" >&2; return 1; }
    sleep 1
  done
}
