# The local fake services and a real keyring for window tests; sourced after lib.sh.
# Sets build_dir, ca_file, svo_host, port; services_start starts gnome-keyring-daemon on this
# test's session bus and `corvantis-fake-services --demo` on a port of this test's own, and
# reads the demo student into demo_user and demo_password (its arguments go to the fake).
# Skips (see skip in lib.sh) when the build trusts no test certificate authority.

# The fake answers with the certificate authority this build trusts, in place of the services
# on this computer the build names: on a port reserved for this test, which every client the
# test starts is told (CORVANTIS_TEST_SERVICES), so tests side by side never meet.
build_dir=$(dirname "$CORVANTIS_BIN")
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
ca_file=$(setting CORVANTIS_TEST_CA_FILE)
svo_host=$(setting CORVANTIS_SVO_HOST)
if [ -z "$ca_file" ]; then
  skip "this build trusts no test certificate authority; configure it with" \
    "-DCORVANTIS_TEST_CA_FILE=<dir>/ca.pem (as scripts/run does) to run this test"
fi
[ "$(basename "$ca_file")" = ca.pem ] || fail "CORVANTIS_TEST_CA_FILE must name a ca.pem the fake writes: $ca_file"
[[ $svo_host == 127.0.0.1:* ]] || fail "the build's service host $svo_host is not the local fake"
reserve_port port
svo_host=127.0.0.1:$port
export CORVANTIS_TEST_SERVICES=$svo_host

fake_pid= keyring_pid=
services_stop() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
  fake_pid= keyring_pid=
}

services_start() {
  # A real Secret Service on this test's session bus, its login keyring unlocked, and the fake:
  # both start at once, as neither needs the other to come up.
  printf %s pw | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
  keyring_pid=$!
  "$build_dir/corvantis-fake-services" --port "$port" --certs "$(dirname "$ca_file")" --demo \
    --demo-state "$SANDBOX/demo-state.json" "$@" >"$SANDBOX/fake.out" 2>&1 &
  fake_pid=$!

  wait_for "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'" 10 \
    || fail "gnome-keyring-daemon did not come up on the session bus"
  # A fake that could not listen (something else took the port since it was reserved) has
  # ended with its reason: that fails at once, not at the bound.
  wait_for "grep -q '^listening on' '$SANDBOX/fake.out' || ! kill -0 $fake_pid 2>/dev/null" 20 || true
  grep -q '^listening on' "$SANDBOX/fake.out" \
    || fail "the fake services did not start on port $port: $(cat "$SANDBOX/fake.out")"
  read -r _ _ demo_user demo_password < <(grep '^demo student:' "$SANDBOX/fake.out")
}

fake() { curl -sf --cacert "$ca_file" -X "$1" "https://$svo_host$2" "${@:3}"; }
# How many recorded requests went to METHOD PATH.
sent() { fake GET /__fake/requests | jq --arg m "$1" --arg p "$2" '[.[] | select(.method == $m and .path == $p)] | length'; }
# Adds or replaces routes of the fake (a JSON array as FakeServices::on_json reads it).
fake_routes() { fake POST /__fake/routes -H 'Content-Type: application/json' --data-binary "$1" >/dev/null; }
