# Sourced by scripts/test and scripts/setup to time their phases. The outermost script calls
# `phases_begin`, which makes it print each phase's seconds when it exits; `phase <name>`
# starts the next phase, in that script or in one it runs. Without `phases_begin` above it,
# `phase` does nothing, so scripts/run stays quiet.
cv_phase_name="" cv_phase_start=0
phase() {
  [ -n "${CV_PHASE_LOG:-}" ] || return 0
  [ -n "$cv_phase_name" ] && echo "$cv_phase_name $((SECONDS - cv_phase_start))" >>"$CV_PHASE_LOG"
  cv_phase_name=$1 cv_phase_start=$SECONDS
}
phases_begin() {
  CV_PHASE_LOG=$(mktemp)
  export CV_PHASE_LOG
  trap phases_end EXIT
}
phases_end() {
  [ -n "$cv_phase_name" ] && phase ""
  echo "time per phase (s):" >&2
  awk '{ printf "  %-16s %6d\n", $1, $2; total += $2 } END { printf "  %-16s %6d\n", "total", total }' "$CV_PHASE_LOG" >&2
  rm -f "$CV_PHASE_LOG"
}
