# Helpers for window tests; sourced by each *_test.sh, which runs inside run-in-session.sh.
log_file=$XDG_STATE_HOME/org.selvane.corvantis.desktop/logs/corvantis.log

fail() { echo "FAIL: $*" >&2; [ -f "$log_file" ] && sed 's/^/  log: /' "$log_file" >&2; exit 1; }

# A test that cannot run here says so with the exit code CTest counts as skipped (the window
# tests' SKIP_RETURN_CODE); on CI, where every window test must run, a skip is a failure.
skip_code=77
skip() {
  [ "${CI:-}" = true ] && fail "skipped on CI, where every window test must run: $*"
  echo "SKIP: $*"
  exit "$skip_code"
}

# Waits up to $2 seconds (default 20) for a command to succeed. Most waits end within the first
# second, so it looks every 0.1 s for that second and every 0.3 s after it: each look starts a
# few processes and often a round trip through the client, and on a machine with two
# processors a look every 0.1 s for the whole wait takes a good share of what the client itself
# needs. The seconds counted are those slept, so a slow look makes the wait longer, not shorter.
wait_for() {
  # CV_TRACE=1 prints how long each wait took, to find where a slow test spends its time.
  if [ -n "${CV_TRACE:-}" ]; then
    local t0=$SECONDS ok=0
    CV_TRACE= wait_for "$@" || ok=$?
    echo "[trace +${SECONDS}s] $((SECONDS - t0))s $([ $ok = 0 ] && echo met || echo MISSED): ${1:0:110}" >&2
    return $ok
  fi
  local cmd=$1 limit=${2:-20} i
  for ((i = 0; i < 10; i++)); do
    eval "$cmd" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  for ((i = 0; i < (limit - 1) * 10 / 3; i++)); do
    eval "$cmd" >/dev/null 2>&1 && return 0
    sleep 0.3
  done
  eval "$cmd" >/dev/null 2>&1
}

# Waits for a line in the program log holding the given fixed text.
wait_for_log() { wait_for "grep -qF -- \"$1\" \"$log_file\"" "${2:-20}" || fail "no log line with: $1"; }

# Reserves a port of 127.0.0.1 for this test in the variable named $1. Window tests run side by
# side, in no network of their own where the machine gives none, so each serves on a port no
# other test holds: a lock on the number, held until this test and every process it started
# have ended (the kernel lets go of it, also when a test is killed), keeps it this test's, and
# one that something else on this machine listens on is passed over. The numbers lie below the
# range the system hands out to outgoing connections, so none takes the port meanwhile.
# With $2, the port is that one, which the build fixes: the test waits its turn for it.
reserve_port() {
  local n fd lock first=21000 last=28999 wait=-n
  [ -n "${2:-}" ] && first=$2 last=$2 wait="-w 120"
  for ((n = first; n <= last; n++)); do
    lock=/tmp/.corvantis-port-$n.lock
    { : >>"$lock"; } 2>/dev/null || continue
    exec {fd}>>"$lock"
    # shellcheck disable=SC2086  # $wait is one option or an option and its value
    if flock $wait "$fd" && ! (exec 3<>"/dev/tcp/127.0.0.1/$n") 2>/dev/null; then
      printf -v "$1" %s "$n"
      return 0
    fi
    exec {fd}>&-
  done
  fail "no port of 127.0.0.1 left to reserve${2:+ (port $2 is taken)}"
}

main_window_id() { xdotool search --onlyvisible --name '^Corvantis$' | head -n 1; }

# Activates one of the program's application actions ("quit", …) over its session bus name, as
# the desktop's menu does.
activate() {
  gdbus call --session --dest org.selvane.corvantis.desktop --object-path /org/selvane/corvantis/desktop \
    --method org.gtk.Actions.Activate "$1" "[]" "{}" >/dev/null
}
