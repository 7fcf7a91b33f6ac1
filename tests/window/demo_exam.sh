# What every window test of the demo exam starts with, sourced first (after set -euo pipefail):
# the harness and the driver, the real sidecar beside the program, a local session with one
# camera, the recording's settings with small parts (each recording reaches the storage as many
# parts), and the demo student's services.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
[ -x "$(dirname "$CORVANTIS_BIN")/corvantis-ffmpeg" ] || fail "no capture sidecar beside the program (scripts/setup builds it)"
# Whatever started the test, the client sees no SSH connection.
unset SSH_CONNECTION SSH_CLIENT SSH_TTY XRDP_SESSION XRDP_SOCKET_PATH
source "$(dirname "$0")/recording.sh"
recording_env
fake_args=(--recording-part-bytes "$part_bytes")
source "$(dirname "$0")/demo.sh"
