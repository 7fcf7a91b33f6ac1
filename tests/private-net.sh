#!/usr/bin/env bash
# private-net.sh COMMAND…: runs COMMAND in a network namespace of its own with only loopback,
# up, so tests that serve on fixed loopback ports (the fake services, the driver) run side
# by side without meeting. As root the namespace is made directly; otherwise inside a user
# namespace that maps the caller to itself.
# private-net.sh --check: exits 0 when this machine lets us make one (CMake asks at configure).
set -euo pipefail
if [ "$(id -u)" = 0 ]; then
  unshare_args=(--net)
else
  unshare_args=(--user --map-current-user --net)
fi
if [ "${1:-}" = --check ]; then
  exec unshare "${unshare_args[@]}" -- sh -c 'ip link set lo up' >/dev/null 2>&1
fi
exec unshare "${unshare_args[@]}" -- sh -c 'ip link set lo up && exec "$@"' private-net "$@"
