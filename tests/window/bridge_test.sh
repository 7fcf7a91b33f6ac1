#!/usr/bin/env bash
# The command bridge from a real page: answers, raw bytes, both kinds of failure, long tasks,
# events with targets, the content policy, refusal of foreign pages and persistent storage.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
trap 'wd_stop' EXIT

wd_start
expect_eq "$(wd_js 'return window.__corvantis.label')" '"main"' "window label"
expect_eq "$(wd_invoke host '{}')" '{"ok":{"platform":"linux"}}' "host"
expect_eq "$(wd_invoke app_version '{}' | jq -r .ok.appVersion)" "1.6.8+1" "app_version"
expect_eq "$(wd_invoke clock_offset_ms '{}')" '{"ok":{"offsetMs":0,"synced":false}}' "clock offset before any answer"
expect_eq "$(wd_invoke test_bytes '{}')" '{"ok":{"bytes":[0,1,2,255]}}' "raw bytes"
expect_eq "$(wd_invoke test_text '{}')" '{"ok":"line \"one\"\n\\ été"}' "text as it is"
expect_eq "$(wd_invoke nope '{}')" '{"err":"Command nope not found"}' "unknown command"
expect_eq "$(wd_invoke report_error '{scope: "x"}')" '{"err":"command report_error missing required key message"}' "missing key"
expect_eq "$(wd_invoke test_api_error '{}')" \
  '{"err":{"kind":"server","message":"The service is busy.","retryable":true,"status":503}}' "error record"
expect_eq "$(wd_invoke test_main_thread '{}')" '{"ok":true}' "at-once commands run on the main thread"
expect_eq "$(wd_invoke test_wait '{ms: 50}')" '{"ok":{"mainThread":false,"waited":50}}' "tasks run on the runtime"

# Several calls of one task command at once all complete, the long one included.
expect_eq "$(wd_async 'Promise.all([3000, 10, 1500].map(ms => window.__corvantis.invoke("test_wait", {ms}))).then(v => done(v.map(x => x.waited)))')" \
  '[3000,10,1500]' "concurrent tasks"

# Events: delivered to listeners of this window; a target names the window that hears it.
wd_js 'window.heard = []; window.__corvantis.listen("probe", e => window.heard.push(["any", e.payload])); window.__corvantis.listen("probe", e => window.heard.push(["exam-only", e.payload]), {target: "exam"}); return null' >/dev/null
wd_invoke test_emit '{event: "probe", payload: {n: 1}}' >/dev/null
wd_invoke test_emit '{event: "probe", payload: 2, target: "main"}' >/dev/null
wd_invoke test_emit '{event: "probe", payload: 3, target: "exam"}' >/dev/null
sleep 0.3
expect_eq "$(wd_js 'return window.heard')" '[["any",{"n":1}],["exam-only",{"n":1}],["any",2]]' "event targets"

# The content policy: an inline script does not run, a connection to another origin is refused.
expect_eq "$(wd_async 'window.inlineRan = false; const s = document.createElement("script"); s.textContent = "window.inlineRan = true"; document.head.appendChild(s); setTimeout(() => done(window.inlineRan), 200);')" \
  false "inline script blocked"
expect_eq "$(wd_async 'fetch("http://127.0.0.1:1/").then(() => done("fetched"), () => done("blocked"))')" '"blocked"' "remote fetch"

# Web storage survives a restart.
wd_js 'localStorage.setItem("corvantis.test.v1", "kept"); return null' >/dev/null
wd_stop
sleep 1
wd_start
# A command held open for minutes still completes (started now, checked below).
wd_js 'window.longCall = window.__corvantis.invoke("test_wait", {ms: 150000}).then(v => v.waited, e => "failed " + JSON.stringify(e)); return null' >/dev/null
expect_eq "$(wd_js 'return localStorage.getItem("corvantis.test.v1")')" '"kept"' "storage after restart"
expect_eq "$(wd_async 'window.longCall.then(done)')" 150000 "a call held open for minutes"

# A page of another origin that calls the bridge runs nothing and writes no line.
mkdir -p "$SANDBOX/www"
cat >"$SANDBOX/www/foreign.html" <<'HTML'
<!doctype html><script>
fetch("ipc://localhost/report_error", {method: "POST", body: JSON.stringify({scope: "foreign", message: "forged line"})})
  .then(r => document.title = "answered " + r.status, e => document.title = "failed");
</script>
HTML
port=$(free_port)
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$SANDBOX/www" >/dev/null 2>&1 &
server=$!
wait_for "curl -sf http://127.0.0.1:$port/foreign.html" 10 || fail "no local server"
wd_navigate "http://127.0.0.1:$port/foreign.html"
wait_for "wd_js 'return document.title' | grep -qE 'answered|failed'" 10 || fail "the foreign page's call never ended"
kill $server 2>/dev/null || true
grep -q "forged line" "$log_file" && fail "a foreign page wrote to the log"
grep -qF "[webview] refused a command call in the main window" "$log_file" || fail "the refusal was not logged"
echo ok
