# A private X server for a test, sourced by the scripts that run tests under one.
# start_xserver [Xvfb arguments…]: starts Xvfb on a display number no other test holds, exports
# DISPLAY, and leaves the server's pid in xserver_pid; stop_xserver ends it. Local connections
# need no cookie: the server does not listen on TCP. The server's own messages stay in
# xserver_log while it runs, for a test that finds it gone to show.
#
# -noreset: by default the server resets when its last client leaves, and a client connecting
# meanwhile is turned away. The probe that waits for the window manager is such a client, so a
# window manager starting beside it sometimes "failed to open the display" on a loaded machine.
#
# Xvfb's own choice (-displayfd alone) only asks whether the display's socket is taken in this
# network namespace, and window tests each run in one of their own: two of them would both take
# :0 and share what the number names on the one file system, the socket file in /tmp/.X11-unix
# and the keymap the server compiles at start. One then failed to compile its keymap, or its
# window manager could not open the display. So each test holds a lock on its number for as
# long as it or its server runs (released by the kernel, also when a test is killed), and Xvfb
# is asked for that number; one that another server already has is passed over.
xserver_pid= xserver_log= xserver_lock_fd=
start_xserver() {
  local number_file number lock n tries=0
  number_file=$(mktemp)
  xserver_log=$number_file.log
  for ((n = 10; n < 1000; n++)); do
    lock=/tmp/.corvantis-display-$n.lock  # beside the sockets the number names
    { : >>"$lock"; } 2>/dev/null || continue
    exec {xserver_lock_fd}>>"$lock"
    if ! flock -n "$xserver_lock_fd"; then
      exec {xserver_lock_fd}>&-
      continue
    fi
    # The server writes its number into a pipe once it takes connections; a server that ends
    # first closes the pipe, so the read returns at once either way.
    rm -f "$number_file"
    mkfifo "$number_file"
    Xvfb ":$n" -displayfd 3 -nolisten tcp -noreset "$@" 3>"$number_file" >"$xserver_log" 2>&1 &
    xserver_pid=$!
    number=
    read -r -t 30 number <"$number_file" || true
    [[ $number =~ ^[0-9]+$ ]] && break
    # Not started: a server that is not a test's may have this number; a fault of the
    # server's own repeats on every number, so few are tried.
    kill "$xserver_pid" 2>/dev/null || true
    wait "$xserver_pid" 2>/dev/null || true
    xserver_pid=
    exec {xserver_lock_fd}>&-
    xserver_lock_fd=
    if ((++tries >= 5)); then break; fi
  done
  if [ -z "$xserver_pid" ]; then
    echo "FAIL: the X server did not start: $(cat "$xserver_log" 2>/dev/null)" >&2
    rm -f "$number_file" "$xserver_log"
    return 1
  fi
  export DISPLAY=:$n
  rm -f "$number_file"
}
stop_xserver() {
  [ -n "$xserver_pid" ] || return 0
  kill "$xserver_pid" 2>/dev/null || true
  wait "$xserver_pid" 2>/dev/null || true
  rm -f "$xserver_log"
  [ -z "$xserver_lock_fd" ] || exec {xserver_lock_fd}>&-
  xserver_pid= xserver_log= xserver_lock_fd=
}
