#!/usr/bin/env bash
# A development build lets its web views load a page of the local fake only as its service client
# would: the fake's certificate on an address it names loads in the payment window; on another
# address it is refused, and so are a self-signed certificate and one of another authority with
# the fake's authority's very name, each on an address it names.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/services.sh"  # the build's authority; the fake itself is not started
servers=()
trap 'wd_stop; for s in "${servers[@]}"; do kill "$s" 2>/dev/null || true; done' EXIT

certs=$(dirname "$ca_file")
made=$SANDBOX/certs
mkdir -p "$made"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
# A self-signed certificate for 127.0.0.2.
openssl req -x509 "${ec[@]}" -days 1 -subj /CN=127.0.0.2 -addext subjectAltName=IP:127.0.0.2 \
  -keyout "$made/self.key" -out "$made/self.pem" 2>/dev/null
# Another authority under the fake's authority's name, and a certificate it issued for 127.0.0.2,
# sent with the authority behind it.
name=$(openssl x509 -in "$ca_file" -noout -subject -nameopt compat | sed 's/^subject=//')
openssl req -x509 "${ec[@]}" -days 1 -subj "$name" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign -keyout "$made/other-ca.key" -out "$made/other-ca.pem" 2>/dev/null
openssl req "${ec[@]}" -subj /CN=127.0.0.2 -keyout "$made/other.key" -out "$made/other.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.2\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$made/other.ext"
openssl x509 -req -in "$made/other.csr" -CA "$made/other-ca.pem" -CAkey "$made/other-ca.key" -CAcreateserial \
  -days 1 -extfile "$made/other.ext" -out "$made/other-leaf.pem" 2>/dev/null
cat "$made/other-leaf.pem" "$made/other-ca.pem" >"$made/other.pem"

# serve NAME ADDRESS CERT KEY: an https server on ADDRESS whose page is titled NAME, on the port
# it sets in $port.
serve() {
  reserve_port port
  python3 - "$2" "$port" "$3" "$4" "$1" >"$SANDBOX/$1.out" 2>&1 <<'PY' &
import http.server, ssl, sys
address, port, cert, key, name = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
page = f"<!doctype html><title>{name}</title><p>served".encode()
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = http.server.ThreadingHTTPServer((address, port), Page)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("listening", flush=True)
server.serve_forever()
PY
  servers+=($!)
  wait_for "grep -q listening '$SANDBOX/$1.out'" 10 || fail "no server $1: $(cat "$SANDBOX/$1.out")"
}

wd_start
expect_eq "$(wd_invoke open_checkout_gf_window '{clientSecret: "cs_1", publishableKey: "pk_1", seasonId: "s1", txid: "t1", amount: 100, currency: "EUR"}')" \
  '{"ok":null}' "the payment window"
gf_js() { wd_invoke test_eval "$(jq -n --arg s "$1" '{window: "checkout-gf", script: $s}')"; }
wait_for "gf_js 'return document.readyState' | grep -qF complete" 20 || fail "the payment window's page did not load"
# A new document has arrived: one without the mark the last one was given.
arrived() { gf_js 'return [window.__seen === undefined, document.readyState]' | grep -qF '[true,"complete"]'; }

#     row                 address   certificate        key                loads
rows="fake_on_its_address 127.0.0.1 $certs/server.pem $certs/server.key yes
      fake_elsewhere      127.0.0.2 $certs/server.pem $certs/server.key no
      self_signed         127.0.0.2 $made/self.pem    $made/self.key    no
      other_authority     127.0.0.2 $made/other.pem   $made/other.key   no"
failed=()
while read -r row address cert key loads; do
  serve "$row" "$address" "$cert" "$key"
  url="https://$address:$port/"
  # The service client's own rule, as curl trusting the fake's authority keeps it.
  curl -sf --cacert "$ca_file" "$url" >/dev/null && by_curl=yes || by_curl=no
  expect_eq "$by_curl" "$loads" "$row with curl"
  gf_js "window.__seen = true; location.href = $(jq -n --arg u "$url" '$u'); return null" >/dev/null
  # Loaded or refused, a new document arrives: the page, or the view's empty error document (the
  # check runs before the view gives up on the load, and nothing loads it again).
  shown() { gf_js 'return [location.href, document.title]'; }
  if [ "$loads" = yes ]; then
    if wait_for "shown | grep -qxF '{\"ok\":[\"$url\",\"$row\"]}'" 20; then
      echo "ok   $row loads"
    else
      echo "FAIL $row did not load: $(shown)"
      failed+=("$row")
    fi
  else
    wait_for arrived 20 || fail "$row: nothing arrived for $url: $(shown)"
    shown=$(shown)
    if [[ $shown == *"\"$row\""* ]] || grep -q '"GET /' "$SANDBOX/$row.out"; then
      echo "FAIL $row: the page loaded: $shown"
      failed+=("$row")
    else
      echo "ok   $row refused: $shown"
    fi
  fi
done <<<"$rows"
[ ${#failed[@]} -eq 0 ] || fail "rows that failed: ${failed[*]}"
echo ok
