# The exam page's own files on a slow disk, for the window tests of an end while they are being
# written: every flush held 250 ms, forty answers put at once, the client under the wrapper that
# notes its exit. Sourced after lib.sh and recording.sh, with $app the application's id.
outbox=$XDG_DATA_HOME/org.selvane.corvantis.desktop/outbox/$app
export CORVANTIS_TEST_FLUSH_DELAY_MS=250
note_exits

answers_on_disk() { find "$outbox" -name '*.json' 2>/dev/null | wc -l; }
put_forty() {
  wd_js "for (let q = 0; q < 40; q++) window.__corvantis.invoke('exam_outbox_put', {applicationId: '$app', questionId: 'q' + q, value: 'answer ' + q}); return null" >/dev/null
}
