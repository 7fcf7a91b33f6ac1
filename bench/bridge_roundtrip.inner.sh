#!/usr/bin/env bash
set -euo pipefail
source "$(dirname "$0")/../tests/window/lib.sh"
source "$(dirname "$0")/../tests/window/webdriver.sh"
trap 'wd_stop' EXIT
wd_start
wd_async "
const n = ${BENCH_CALLS};
// The page clock ticks in whole milliseconds, so each sample is a batch of sequential calls.
const batch = 20;
async function time(f) {
  const t = [];
  for (let i = 0; i < n / batch; i++) {
    const a = performance.now();
    for (let j = 0; j < batch; j++) await f();
    t.push((performance.now() - a) / batch);
  }
  t.sort((x, y) => x - y);
  return {median: t[Math.floor(t.length / 2)].toFixed(3), p99: t[Math.floor(t.length * 0.99)].toFixed(3)};
}
(async () => {
  const bare = await time(() => fetch('corvantis://localhost/__none').then(r => r.text()));
  const host = await time(() => window.__corvantis.invoke('host', {}));
  done({calls: n, bareFetchMs: bare, hostRoundTripMs: host});
})();
" | jq .
