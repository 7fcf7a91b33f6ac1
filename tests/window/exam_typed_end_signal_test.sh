#!/usr/bin/env bash
# A number and an essay typed 0.2 s before SIGTERM (a logout, a shutdown) are kept and sent at
# the next launch (exam_typed_end.sh).
set -euo pipefail
source "$(dirname "$0")/exam_typed_end.sh"
end_row TERM
