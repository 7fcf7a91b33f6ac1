# Shared by the window tests that drive the real client against the local fake's demo student:
# the build's fake host and certificate authority, a real Secret Service, the fake with --demo,
# and the page helpers (the current route, waiting for a route, the sign-in form).
# Sourced after lib.sh and webdriver.sh; exits with SKIP when the build trusts no test CA.

build_dir=$(dirname "$CORVANTIS_BIN")
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
ca_file=$(setting CORVANTIS_TEST_CA_FILE)
svo_host=$(setting CORVANTIS_SVO_HOST)
if [ -z "$ca_file" ]; then
  echo "SKIP: this build trusts no test certificate authority; configure it with" \
    "-DCORVANTIS_TEST_CA_FILE=<dir>/ca.pem (as scripts/run does) to run this test"
  exit 0
fi
[ "$(basename "$ca_file")" = ca.pem ] || fail "CORVANTIS_TEST_CA_FILE must name a ca.pem the fake writes: $ca_file"
[[ $svo_host == 127.0.0.1:* ]] || fail "the build's service host $svo_host is not the local fake"
port=${svo_host#127.0.0.1:}

fake_pid= keyring_pid=
cleanup() {
  wd_stop
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A real Secret Service on this test's session bus, its login keyring unlocked.
printf %s pw | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
keyring_pid=$!
wait_for "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'" 10 \
  || fail "gnome-keyring-daemon did not come up on the session bus"
stored_token() { secret-tool lookup service org.selvane.corvantis.desktop account svo-refresh-token 2>/dev/null || true; }

"$build_dir/corvantis-fake-services" --port "$port" --certs "$(dirname "$ca_file")" --demo >"$SANDBOX/fake.out" 2>&1 &
fake_pid=$!
wait_for "grep -q '^listening on' '$SANDBOX/fake.out'" 20 \
  || fail "the fake services did not start on port $port (is another one running?): $(cat "$SANDBOX/fake.out")"
read -r _ _ demo_user demo_password < <(grep '^demo student:' "$SANDBOX/fake.out")
fake() { curl -sf --cacert "$ca_file" -X "$1" "https://$svo_host$2"; }
# How many recorded requests went to METHOD PATH.
sent() { fake GET /__fake/requests | jq --arg m "$1" --arg p "$2" '[.[] | select(.method == $m and .path == $p)] | length'; }

hash_now() { wd_js 'return location.hash' | jq -r .; }
# Waits until the route is $1; fails at once on any route of $2 (a regular expression).
expect_route() {
  local want=$1 never=${2:-^$} limit=${3:-30} i h
  for ((i = 0; i < limit * 5; i++)); do
    h=$(hash_now)
    [ "$h" = "#/$want" ] && return 0
    [[ $h =~ $never ]] && fail "went to $h on the way to #/$want"
    sleep 0.2
  done
  fail "still on $(hash_now), not #/$want"
}

# Fills the sign-in form the way typing does and submits it.
sign_in_with() {
  wd_js "
    const set = (sel, v) => { const e = document.querySelector(sel); e.value = v; e.dispatchEvent(new Event('input', {bubbles: true})); };
    set('#si-user', $(jq -n --arg v "$1" '$v'));
    set('#si-pass', $(jq -n --arg v "$2" '$v'));
    document.querySelector('form button[type=submit]').click();
    return true" >/dev/null
}

# Waits for the sign-in form of a fresh start; SKIP when the build stops on the permissions screen.
wait_for_sign_in_form() {
  wait_for "hash_now | grep -qE '^#/(permissions|signin)$'" 30 || fail "the boot chose no screen: $(hash_now)"
  if [ "$(hash_now)" = "#/permissions" ]; then
    local answer
    answer=$(wd_invoke permissions_status '{}')
    if jq -e 'has("err")' <<<"$answer" >/dev/null; then
      echo "SKIP: this build has no permissions_status command yet, so the boot stops on #/permissions: $answer"
      exit 0
    fi
    fail "the boot stopped on the permissions screen: $answer"
  fi
  wait_for "wd_js 'return !!document.querySelector(\"#si-user\")' | grep -q true" 20 || fail "no sign-in form"
}
