# The exam window as window tests find and drive it; sourced after lib.sh and webdriver.sh.

exam_title='Before you begin — Corvantis'
exam_window_id() { xdotool search --onlyvisible --name "^$exam_title\$" | head -n 1; }
# Runs a script body in the exam window's page and prints its value (or the failure).
exam_js() { wd_invoke test_eval "$(jq -n --arg s "$1" '{window: "exam", script: $s}')"; }
# Waits until the exam window shows one of the program's own pages, fully loaded.
wait_for_exam_page() {
  wait_for "exam_js 'return location.protocol + document.readyState' | grep -q corvantis:complete" 10 \
    || fail "the exam page did not load"
}
