#!/usr/bin/env bash
# A hand-in while the link to the services is down, the choice changed after the link went:
# once the link is back the changed choice is sent and the exam handed in, with no press.
set -euo pipefail
source "$(dirname "$0")/exam_hand_in_outage.sh"
hand_in_through_an_outage D
echo ok
