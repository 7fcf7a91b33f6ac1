# The set-up of the tests of an end on a slow disk (exam_quit_slow_disk*_test.sh): the client
# on the application of their own, with the slow disk's helpers (slow_disk.sh).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/recording.sh"
trap 'wd_stop' EXIT

app=app-slow-disk
source "$(dirname "${BASH_SOURCE[0]}")/slow_disk.sh"
