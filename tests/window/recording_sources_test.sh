#!/usr/bin/env bash
# The recording sources in the real client: the sidecar beside it is found and accepted, the
# synthetic test camera of test builds is listed (CORVANTIS_TEST_CAMERA=1, read only by test
# builds), and the environment check answers from this machine's own signals.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
trap 'wd_stop' EXIT

[ -x "$(dirname "$CORVANTIS_BIN")/corvantis-ffmpeg" ] || fail "no corvantis-ffmpeg beside the client"
# A local session: whatever started this test, the client sees no SSH connection.
unset SSH_CONNECTION SSH_CLIENT SSH_TTY XRDP_SESSION XRDP_SOCKET_PATH
export CORVANTIS_TEST_CAMERA=1
wd_start

cameras=$(wd_invoke recording_cameras '{}')
expect_eq "$(jq -c '.ok | map(select(.id == "corvantis-test-camera")) | .[0] | {id, label: .label, virtual}' <<<"$cameras")" \
  '{"id":"corvantis-test-camera","label":"Corvantis test camera","virtual":false}' "the test camera is listed"

env_report=$(wd_invoke recording_environment '{}')
# Xvfb has one screen; this session is local; the processor was asked about a hypervisor.
expect_eq "$(jq -c '.ok | {displays, displaysMeasured, vmMeasured, remote: .remoteSession}' <<<"$env_report")" \
  '{"displays":1,"displaysMeasured":true,"vmMeasured":true,"remote":{"how":null,"measured":true,"remote":false}}' \
  "the environment report"
expect_eq "$(jq -c '.ok.virtualCameras' <<<"$env_report")" '[]' "the test camera is no virtual camera"
wd_stop

# Without the switch the test camera is not offered.
unset CORVANTIS_TEST_CAMERA
wd_start
expect_eq "$(wd_invoke recording_cameras '{}' | jq -c '[.ok[] | select(.id == "corvantis-test-camera")]')" '[]' \
  "no test camera without CORVANTIS_TEST_CAMERA"
echo "ok"
