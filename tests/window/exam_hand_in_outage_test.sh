#!/usr/bin/env bash
# A hand-in while the link to the services is down, every answer already with the portal: once
# the link is back the exam is handed in with no press.
set -euo pipefail
source "$(dirname "$0")/exam_hand_in_outage.sh"
hand_in_through_an_outage
echo ok
