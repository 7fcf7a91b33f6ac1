#!/usr/bin/env bash
# A client killed just after its slots' sessions were opened, once their first manifests are
# written and flushed, before any capture began: the next launch's sweep finalises every
# session the service opened and removes the stretches.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

# Killed once both slots' stretches are noted: the screen's and the camera's.
opened_sessions_crash_test stretch-noted:2 app-noted
