#!/usr/bin/env bash
# The capture child of a test build's client runs under this program (CORVANTIS_TEST_CAPTURE_TEE):
# "capture_tee.sh COPY SIDECAR ARGS…" becomes the sidecar, with its standard output passed on
# to the client through tee, which writes each chunk to the pipe and then to COPY. A chunk the
# pipe refused was never the client's; every chunk the pipe took is in COPY.
#
# Both sides die with the client. The sidecar is the very process the client started (this
# script execs into it), so it keeps the death signal the client gave its child: the kernel
# kills it with the client. tee then reads the end of its input, once it has written its last
# chunk to COPY, or finds the client's pipe closed, and ends too. The client's kill of its
# child ends the whole group, the sidecar and tee alike. The status is the sidecar's.
#
# Both hold a shared lock on "captures.lock" beside COPY while they live, so a crash test can
# wait for every capture child of a killed client to be gone.
copy=$1
shift
exec 9>>"$(dirname "$copy")/captures.lock"
flock -s 9
exec "$@" > >(exec tee -a "$copy")
