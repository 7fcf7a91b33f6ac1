#!/usr/bin/env bash
# A one-machine Ceph with its S3 gateway for the upload tests that run against a real S3:
# one monitor, one OSD on memory storage and radosgw over TLS, all bound to 127.0.0.1.
#
#   radosgw.sh start DIR PORT FAKE_SERVICES   makes the cluster in DIR (emptied first), waits
#                                             until the gateway answers, makes the S3 user and
#                                             the bucket; ports PORT (monitor), PORT+1..PORT+5
#                                             (OSD), PORT+8 (gateway)
#   radosgw.sh stop DIR                       stops every daemon it started and removes DIR
#
# DIR/s3.env then tells a test where to go: CORVANTIS_RGW_ENDPOINT, CORVANTIS_RGW_BUCKET,
# CORVANTIS_RGW_CA (the authority of the gateway's certificate, made by the fake services'
# program) and the user's key pair, made here at random for this cluster alone.
# Inside the cluster there is no authentication: nothing but this machine can reach it.
set -euo pipefail

die() { echo "radosgw: $*" >&2; exit 1; }

# Every daemon writes its pid file; the gateway and the OSD go before the monitor.
stop_cluster() {
  local dir=$1 name pid
  for name in client.rgw osd.0 mon.a; do
    pid=$(cat "$dir/run/$name.pid" 2>/dev/null) || continue
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}

show_logs() {
  local dir=$1 f
  for f in "$dir"/log/*.log; do
    [ -f "$f" ] || continue
    echo "--- $(basename "$f") (last lines)" >&2
    tail -n 20 "$f" >&2
  done
}

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || die "usage: radosgw.sh start DIR PORT FAKE_SERVICES | stop DIR"
case "$dir" in /*) ;; *) die "DIR must be an absolute path" ;; esac

if [ "$cmd" = stop ]; then
  [ -d "$dir" ] || exit 0
  stop_cluster "$dir"
  rm -rf "$dir"
  exit 0
fi
[ "$cmd" = start ] || die "unknown command $cmd"
port=${3:-}
fake_services=${4:-}
[[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1024 ] && [ "$port" -le 65000 ] || die "PORT must be a number from 1024 to 65000"
[ -x "$fake_services" ] || die "the fake services' program is needed for the certificate: $fake_services"
for tool in ceph-mon ceph-osd radosgw radosgw-admin ceph monmaptool curl; do
  command -v "$tool" >/dev/null || die "$tool is missing: scripts/setup installs it"
done

# A cluster left by an earlier run that was cut short goes first.
[ -d "$dir" ] && stop_cluster "$dir"
rm -rf "$dir"
mkdir -p "$dir"/run "$dir"/log "$dir"/mon "$dir"/osd "$dir"/certs
started=0
trap '[ $started = 1 ] || { show_logs "$dir"; stop_cluster "$dir"; }' EXIT

mon_port=$port
osd_min=$((port + 1))
osd_max=$((port + 5))
rgw_port=$((port + 8))
fsid=$(cat /proc/sys/kernel/random/uuid)
conf=$dir/ceph.conf

# The gateway's certificate, for 127.0.0.1, from an authority made for this cluster.
"$fake_services" --certs "$dir/certs" --certs-only >/dev/null

cat >"$conf" <<EOF
[global]
fsid = $fsid
mon_host = v2:127.0.0.1:$mon_port
public_addr = 127.0.0.1
cluster_addr = 127.0.0.1
public_network = 127.0.0.1/32
ms_bind_ipv4 = true
ms_bind_ipv6 = false
ms_bind_msgr1 = false
ms_bind_port_min = $osd_min
ms_bind_port_max = $osd_max
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
auth_allow_insecure_global_id_reclaim = true
ms_cluster_mode = crc
ms_service_mode = crc
ms_client_mode = crc
ms_mon_cluster_mode = crc
ms_mon_service_mode = crc
ms_mon_client_mode = crc
run_dir = $dir/run
# No admin sockets: nothing here asks a daemon through one, and a deep build folder would
# make their paths too long for a socket.
admin_socket =
log_file = $dir/log/\$name.log
pid_file = $dir/run/\$name.pid
keyring = /dev/null
mon_allow_pool_size_one = true
mon_warn_on_pool_no_redundancy = false
osd_pool_default_size = 1
osd_pool_default_min_size = 1
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
osd_crush_chooseleaf_type = 0
mon_max_pg_per_osd = 1000
mon_osd_min_up_ratio = 0
mon_data_avail_warn = 1
mon_data_avail_crit = 0
debug_ms = 0

[mon]
mon_data = $dir/mon/\$name

[osd]
osd_data = $dir/osd/\$name
osd_objectstore = memstore
memstore_device_bytes = 1073741824
osd_max_object_name_len = 256
osd_max_object_namespace_len = 64

[client.rgw]
rgw_frontends = beast ssl_endpoint=127.0.0.1:$rgw_port ssl_certificate=$dir/certs/server.pem ssl_private_key=$dir/certs/server.key
rgw_thread_pool_size = 32
rgw_enable_usage_log = false
rgw_lc_debug_interval = -1
# The gateway keeps S3's own minimum part size (5 MiB, every part but the last, at completion):
# the delivery tests check the client's own cut against it, and that smaller parts are refused.
EOF

ceph_cmd() { timeout 30 ceph -c "$conf" "$@"; }

monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_port]" "$dir/monmap" >/dev/null
ceph-mon -c "$conf" --mkfs -i a --monmap "$dir/monmap" >/dev/null 2>&1 || die "the monitor could not be made"
ceph-mon -c "$conf" -i a || die "the monitor did not start"

osd_uuid=$(cat /proc/sys/kernel/random/uuid)
osd_id=$(ceph_cmd osd new "$osd_uuid") && [ "$osd_id" = 0 ] || die "the OSD could not be added"
mkdir -p "$dir/osd/osd.$osd_id"
ceph-osd -c "$conf" -i "$osd_id" --mkfs --osd-uuid "$osd_uuid" >/dev/null 2>&1 || die "the OSD could not be made"
ceph-osd -c "$conf" -i "$osd_id" || die "the OSD did not start"

# The gateway waits for the OSD itself: it answers once its pools take writes.
radosgw -c "$conf" -n client.rgw || die "radosgw did not start"

endpoint=https://127.0.0.1:$rgw_port
answered=0
for _ in $(seq 240); do
  if curl -s -o /dev/null --max-time 2 --cacert "$dir/certs/ca.pem" "$endpoint/"; then answered=1; break; fi
  sleep 0.5
done
[ $answered = 1 ] || die "radosgw did not answer on $endpoint"

access_key=$(head -c 15 /dev/urandom | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
secret_key=$(head -c 30 /dev/urandom | od -An -tx1 | tr -d ' \n')
radosgw-admin -c "$conf" user create --uid corvantis-test --display-name "Corvantis tests" \
  --access-key "$access_key" --secret "$secret_key" >/dev/null 2>&1 || die "the S3 user could not be made"

bucket=corvantis-test
status=$(curl -s -o "$dir/log/bucket-answer.xml" -w '%{http_code}' --max-time 30 --cacert "$dir/certs/ca.pem" \
  --aws-sigv4 "aws:amz:us-east-1:s3" --user "$access_key:$secret_key" -X PUT "$endpoint/$bucket" \
  -H "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
[ "$status" = 200 ] || die "the bucket could not be made (HTTP $status): $(cat "$dir/log/bucket-answer.xml")"

umask 077
cat >"$dir/s3.env" <<EOF
CORVANTIS_RGW_ENDPOINT=$endpoint
CORVANTIS_RGW_BUCKET=$bucket
CORVANTIS_RGW_CA=$dir/certs/ca.pem
CORVANTIS_RGW_ACCESS_KEY=$access_key
CORVANTIS_RGW_SECRET_KEY=$secret_key
EOF
started=1
echo "radosgw: answering on $endpoint"
