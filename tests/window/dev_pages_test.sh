#!/usr/bin/env bash
# A development run: with --dev-pages the windows load their pages from the pages' dev server
# on localhost:1420, under the development content policy, and the page reaches the core;
# without the switch the same client shows its packaged pages, dev server or not.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
servers=()
trap 'wd_stop; for s in "${servers[@]}"; do kill "$s" 2>/dev/null || true; done' EXIT

# The dev server (on the port the build names, held for this test alone), and a second origin
# whose script the development policy refuses.
www=$SANDBOX/dev-www
mkdir -p "$www"
reserve_port dev_port 1420
reserve_port outside
cat >"$www/index.html" <<HTML
<!doctype html><title>Dev page</title>
<script src="/own.js"></script>
<script src="http://127.0.0.1:$outside/outside.js"></script>
<h1 id="drawn">drawn from the dev server</h1>
HTML
cat >"$www/own.js" <<'JS'
window.ownRan = true;
window.refused = [];
document.addEventListener("securitypolicyviolation", (e) =>
  window.refused.push([e.blockedURI, e.originalPolicy.includes("http://ipc.localhost ws://localhost:1420;")]));
JS
echo 'window.outsideRan = true;' >"$www/outside.js"
cp "$www/index.html" "$www/checkout-gf.html"
for port in "$dev_port" "$outside"; do
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$www" >/dev/null 2>&1 &
  servers+=($!)
  wait_for "curl -sf http://127.0.0.1:$port/outside.js" 10 || fail "no local server on $port"
done

wd_start --dev-pages
expect_eq "$(wd_js 'return location.href')" '"http://localhost:1420/index.html"' "the page's address"
expect_eq "$(wd_js 'return [document.getElementById("drawn") && document.getElementById("drawn").textContent, window.ownRan === true]')" \
  '["drawn from the dev server",true]' "the dev server's page and its own script"
wait_for "wd_js 'return window.refused.length' | grep -qx 1" 10 || fail "the outside script was not refused"
expect_eq "$(wd_js 'return [window.outsideRan === true, window.refused]')" \
  "[false,[[\"http://127.0.0.1:$outside/outside.js\",true]]]" "the development policy"
# The dev server sends no policy of its own: the one in force is the client's.
curl -sI http://127.0.0.1:1420/index.html | grep -qi '^content-security-policy' && fail "the dev server sent a policy"
expect_eq "$(wd_invoke host '{}')" '{"ok":{"platform":"linux"}}' "a command from the dev page"
expect_eq "$(wd_async 'fetch("ipc://localhost/host", {method: "POST", body: "{}"}).then(r => r.json()).then(done, e => done(String(e)))')" \
  '{"platform":"linux"}' "a command over the command scheme"
# Another window of the program's pages, the Grand Final payment window, takes its page from
# the dev server too, under the same policy: its own answer handler does not run for it.
expect_eq "$(wd_invoke open_checkout_gf_window '{clientSecret: "cs_1", publishableKey: "pk_1", seasonId: "s1", txid: "t1", amount: 100, currency: "EUR"}')" \
  '{"ok":null}' "the payment window"
payment_page() {
  wd_invoke test_eval '{window: "checkout-gf", script: "return [location.href.split(\"?\")[0], window.ownRan === true, window.outsideRan === true]"}'
}
wait_for "payment_page | grep -q true" 10 || fail "the payment window's page: $(payment_page)"
expect_eq "$(payment_page)" '{"ok":["http://localhost:1420/checkout-gf.html",true,false]}' "the payment window's page"
# A page on another port of the dev server's host is not one of the program's: the payment
# window refuses it and stays on its page.
gf_eval() { wd_invoke test_eval "$(jq -n --arg s "$1" '{window: "checkout-gf", script: $s}')"; }
gf_eval "window.__seen = true; location.href = 'http://localhost:$outside/checkout-gf.html'; return null" >/dev/null
# The refusal is the navigation's decision: once it is logged, the window stays where it was.
wait_for_log "[checkout-gf] refused navigation to http://localhost"
expect_eq "$(gf_eval 'return [location.href.split("?")[0], window.__seen === true]')" \
  '{"ok":["http://localhost:1420/checkout-gf.html",true]}' "the payment window after another port"
wd_invoke test_close '{window: "checkout-gf"}' >/dev/null
# The exam window: its page from the dev server, with the bridge.
exam_page() { wd_invoke test_eval '{window: "exam", script: "return [location.href, document.readyState, window.__corvantis && window.__corvantis.label]"}'; }
expect_eq "$(wd_invoke open_exam_window '{applicationId: "A", organization: "o"}')" '{"ok":null}' "the exam window"
wait_for "exam_page | grep -q complete" 10 || fail "the exam window's page: $(exam_page)"
expect_eq "$(exam_page)" '{"ok":["http://localhost:1420/index.html#/exam/readiness?application=A&organization=o","complete","exam"]}' \
  "the exam window's page"
expect_eq "$(wd_invoke close_exam_window '{}')" '{"ok":true}' "closing the exam window"
# A page of another origin in the main window is still refused, one on another port of the
# same host too.
curl -sf -X POST "$wd_url/session/$wd_session/timeouts" -d '{"pageLoad": 3000}' >/dev/null
wd_navigate "http://localhost:$outside/index.html"
wait_for_log "[main-window] refused navigation to localhost"
expect_eq "$(wd_js 'return location.href')" '"http://localhost:1420/index.html"' "after a foreign navigation"
wd_stop

# The same client without the switch: its packaged pages, the dev server still running.
wd_start
expect_eq "$(wd_js 'return [location.href.split("#")[0], window.ownRan === true]')" \
  '["corvantis://localhost/index.html",false]' "the packaged pages"
wait_for "wd_js 'return document.getElementById(\"app\").childElementCount' | grep -qx '[1-9][0-9]*'" 20 \
  || fail "the packaged pages were not drawn"
expect_eq "$(wd_invoke host '{}')" '{"ok":{"platform":"linux"}}' "a command from the packaged pages"
echo ok
