# Drives the real client through WebKitWebDriver; sourced by window tests after lib.sh.
# A port of our own: other test sessions may run their drivers at the same time.
if [ -n "${WD_PORT:-}" ]; then wd_port=$WD_PORT; else reserve_port wd_port; fi
wd_url=http://127.0.0.1:$wd_port

# Starts the driver and a session on the client; the session drives the main window's page.
# Any arguments go to the client after "--automation".
wd_start() {
  WebKitWebDriver --port="$wd_port" >"$SANDBOX/webdriver.log" 2>&1 &
  wd_pid=$!
  wait_for "curl -sf $wd_url/status" 10 || fail "WebKitWebDriver did not start"
  local caps extra a
  extra=$(for a in "$@"; do jq -n --arg a "$a" '$a'; done | jq -sc .)
  caps=$(jq -n --arg bin "$CORVANTIS_BIN" --argjson extra "$extra" \
    '{capabilities: {alwaysMatch: {"webkitgtk:browserOptions": {binary: $bin, args: (["--automation"] + $extra)}}}}')
  # Bounded: a client that ends while the driver waits for it to connect leaves the request
  # unanswered for good. A request that runs out says so here, with what the driver and the
  # client it started were doing, instead of ending the test without a word (pipefail).
  wd_session=$(curl -sf --max-time 120 -X POST "$wd_url/session" -d "$caps" | jq -r .value.sessionId) || wd_session=
  [ -n "$wd_session" ] && [ "$wd_session" != null ] ||
    fail "no WebDriver session: $(tail -5 "$SANDBOX/webdriver.log")
  the driver and what it started: $(ps -e --forest -o pid=,stat=,etime=,wchan:20=,args= | grep -A4 -F -- "--port=$wd_port")"
  # Asynchronous scripts may wait for long commands.
  curl -sf -X POST "$wd_url/session/$wd_session/timeouts" -d '{"script": 300000}' >/dev/null
  wait_for "wd_js 'return document.readyState' | grep -q complete" 20 || fail "the page did not load"
}

# Whether process $1 is one this test started: its environment names this test's sandbox. An
# id looked up a moment ago may name another process by now (ids are reused, soon on a busy
# machine), and tests side by side must never signal each other's clients.
ours() {
  [ -n "${1:-}" ] && tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qxF "SANDBOX=$SANDBOX"
}

# The client's own process under the wrapper the driver started (note_exits), or nothing.
client_pid() {
  local wrapper pid
  ours "${wd_pid:-}" || return 0
  wrapper=$(pgrep -P "$wd_pid" | head -n 1)
  ours "$wrapper" || return 0
  pid=$(pgrep -P "$wrapper" | head -n 1)
  if ours "$pid"; then echo "$pid"; fi
}

# Ends a driver's session (end_driver URL SESSION PID) and waits for the client it started
# (only that one: other test sessions may run their own clients at the same time).
end_driver() {
  local url=$1 session=$2 pid=$3 i
  [ -n "$session" ] && curl -s -X DELETE "$url/session/$session" >/dev/null
  if ours "$pid"; then
    for ((i = 0; i < 100; i++)); do pgrep -P "$pid" >/dev/null || break; sleep 0.1; done
    pkill -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  fi
  return 0
}
wd_stop() {
  end_driver "${wd_url:-}" "${wd_session:-}" "${wd_pid:-}"
  wd_session= wd_pid=
}

# Runs a synchronous script in the page and prints its result as JSON.
wd_js() {
  curl -s -X POST "$wd_url/session/$wd_session/execute/sync" \
    -d "$(jq -n --arg s "$1" '{script: $s, args: []}')" | jq -cS .value
}

# Runs an asynchronous script: the body gets `done` and must call it once with the result.
wd_async() {
  curl -s -X POST "$wd_url/session/$wd_session/execute/async" \
    -d "$(jq -n --arg s "const done = arguments[0]; $1" '{script: $s, args: []}')" | jq -cS .value
}

# Calls a command through the page-side interface; prints {"ok": answer} or {"err": failure}.
wd_invoke() {
  local name="\"$1\""
  # A command's name needs quoting by jq only when it is not a plain one.
  [[ $1 =~ ^[a-z0-9_]+$ ]] || name=$(jq -n --arg c "$1" '$c')
  wd_async "window.__corvantis.invoke($name, $2).then(v => done({ok: v instanceof ArrayBuffer ? {bytes: Array.from(new Uint8Array(v))} : v}), e => done({err: e}));"
}

wd_navigate() {
  curl -s -X POST "$wd_url/session/$wd_session/url" -d "$(jq -n --arg u "$1" '{url: $u}')" >/dev/null
}

expect_eq() { [ "$1" = "$2" ] || fail "${3:-}: expected $2, got $1"; }
