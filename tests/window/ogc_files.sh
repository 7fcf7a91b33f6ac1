# Group-challenge files in window tests: a file picked in the real file dialog, a part held in
# flight by the fake storage, and the client's own process under the driver's wrapper.
# Sourced after lib.sh, webdriver.sh and services.sh.

# The storage reads a part of the group's object, then holds the connection 120 s and closes
# it without storing anything: the part stays in flight until the client gives up or dies.
# $3: how many of the part's tries are held so (one unless given).
hold_part() {
  fake POST /__fake/storage -H 'Content-Type: application/json' --data-binary \
    "$(jq -nc --arg k "ogc/$1/" --argjson p "$2" --argjson n "${3:-1}" '{faults: [{method: "PUT", key: $k, part: $p, times: $n, hangMs: 120000, closeAfterRead: true}]}')" >/dev/null
}

# Picks a file in the real dialog: the dialog is driven as a student types a path.
pick() {
  local path=$1 out=$SANDBOX/pick.$RANDOM pid before
  pid=$(client_pid)
  before=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort)
  wd_invoke ogc_pick_file '{accept: {label: "PDF", extensions: [".pdf"]}}' >"$out" &
  local job=$!
  choose_in_dialog "$path" "$pid" "$before" "$job"
  wait "$job" || true
  jq -r '.ok.handle // empty' "$out" | grep . || fail "the pick of $path answered $(cat "$out")"
}

# Chooses $1 in the file dialog that the client (pid $2) opens after its windows were $3; with
# $4, the job that waits for the dialog's answer (done once it ended).
choose_in_dialog() {
  local path=$1 pid=$2 before=$3 job=${4:-} id=
  for _ in $(seq 100); do
    id=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort) | head -n 1)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || fail "no file dialog appeared"
  # Keys go through the X test extension to the focused dialog: GTK ignores keys sent to a
  # window directly. A loaded machine can lose keys to a dialog still drawing itself, so the
  # path is typed again while the dialog stays open, a few times, before giving up.
  local attempt i open=1
  for attempt in 1 2 3 4 5; do
    xdotool windowactivate --sync "$id" 2>/dev/null || true
    xdotool windowfocus --sync "$id" 2>/dev/null || true
    sleep 0.3
    xdotool key --clearmodifiers ctrl+l 2>/dev/null || true
    sleep 0.2
    xdotool type --delay 10 "$path" 2>/dev/null || true
    sleep 0.3
    xdotool key Return 2>/dev/null || true
    for i in $(seq 50); do
      [ -n "$job" ] && ! kill -0 "$job" 2>/dev/null && break 2
      xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$id" || { open=0; break 2; }
      sleep 0.1
    done
  done
  if [ $open -eq 1 ] && { [ -z "$job" ] || kill -0 "$job" 2>/dev/null; }; then fail "the file dialog did not take $path"; fi
}
