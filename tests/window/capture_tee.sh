#!/usr/bin/env bash
# The capture child of a test build's client runs under this program (CORVANTIS_TEST_CAPTURE_TEE):
# "capture_tee.sh COPY SIDECAR ARGS…" runs the sidecar with its standard output passed on to
# the client through tee, which writes each chunk to the pipe and then to COPY. A chunk the
# pipe refused was never the client's; every chunk the pipe took is in COPY, even after the
# client is killed (tee is no child of the client, and goes on until its next write finds the
# pipe closed). Its status is the sidecar's when that failed. The client's kill of its child
# ends the whole group, this script, the sidecar and tee alike.
set -o pipefail
copy=$1
shift
"$@" | tee -a "$copy"
