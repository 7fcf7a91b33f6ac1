#!/usr/bin/env bash
set -euo pipefail
source "$(dirname "$0")/../tests/window/lib.sh"
source "$(dirname "$0")/../tests/window/webdriver.sh"
trap 'wd_stop' EXIT
wd_start
wd_async "
const n = ${BENCH_CALLS};
// The page clock ticks in whole milliseconds, so each sample is a batch of sequential calls
// (p99 is that of the batches' means). The ways run in alternating batches, so a change of
// the machine's load falls on all of them alike.
const batch = 20;
async function time(ways) {
  const samples = Object.fromEntries(Object.keys(ways).map(k => [k, []]));
  for (let i = 0; i < n / batch; i++) {
    for (const [name, f] of Object.entries(ways)) {
      const a = performance.now();
      for (let j = 0; j < batch; j++) await f();
      samples[name].push((performance.now() - a) / batch);
    }
  }
  const out = {};
  for (const [name, t] of Object.entries(samples)) {
    t.sort((x, y) => x - y);
    out[name] = {median: +t[Math.floor(t.length / 2)].toFixed(3), p99: +t[Math.floor(t.length * 0.99)].toFixed(3)};
  }
  return out;
}
(async () => {
  const handlers = window.webkit.messageHandlers;
  const r = await time({
    // The floors: a custom-scheme fetch that does no work, a script message answered at once.
    bareFetch: () => fetch('corvantis://localhost/__none').then(r => r.text()),
    bareMessage: () => handlers.corvantis_echo.postMessage(['host', '{}']),
    // host through the page-side interface (a script message) and over the command scheme.
    host: () => window.__corvantis.invoke('host', {}),
    hostFetch: () => fetch('ipc://localhost/host', {method: 'POST', body: '{}'}).then(r => r.json()),
  });
  done({calls: n, ms: r,
        hostOverBareMessage: +(r.host.median / r.bareMessage.median).toFixed(3),
        hostFetchOverBareFetch: +(r.hostFetch.median / r.bareFetch.median).toFixed(3)});
})();
" | jq .
