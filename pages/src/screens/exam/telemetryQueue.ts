// The in-page queue of proctoring lines: where a line waits when the core cannot take it, sent
// to the service oldest first, retried with a growing pause while the failure is a passing one,
// and bounded in count and age so a long outage cannot grow it without end.

import { api, reportError } from "../../client/call";
import { isApiError, isNetworkFailure } from "../../client/failure";
import { clock } from "./clock";

/** One line as the page hands it to the core, or keeps it when the core cannot take it. */
export interface WebRow {
  action: string;
  application: string | null;
  details: Record<string, unknown>;
  tabId: string;
  seq: number;
  enqueuedAt: number;
  handoff?: string;
}

export const QUEUE_LIMIT = 400;
export const QUEUE_AGE_MS = 21_600_000;
export const QUEUE_RETRY_MS = [5_000, 10_000, 20_000, 40_000, 60_000];

interface QueuedLine {
  row: WebRow;
  attempt: number;
  mono: number;
}

class PageQueue {
  lines: QueuedLine[] = [];
  dropped = 0;
  private sending = false;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private backoff = 0;

  add(row: WebRow): void {
    this.lines.push({ row, attempt: 0, mono: clock.mono() });
    while (this.lines.length > QUEUE_LIMIT) {
      const nav = this.lines.findIndex((l) => l.row.action.startsWith("User navigated to question "));
      this.lines.splice(nav >= 0 ? nav : 0, 1);
      this.dropped += 1;
    }
    void this.send();
  }

  async send(): Promise<void> {
    if (this.sending || this.retry !== null) return;
    this.sending = true;
    try {
      while (this.lines.length > 0) {
        const first = this.lines[0];
        const now = clock.wall();
        if (now - first.row.enqueuedAt > QUEUE_AGE_MS) {
          this.lines.shift();
          this.dropped += 1;
          continue;
        }
        first.attempt += 1;
        const queuedMs = Math.round(Math.max(0, now - first.row.enqueuedAt, clock.mono() - first.mono));
        const details: Record<string, unknown> = { ...first.row.details, queuedMs, attempt: first.attempt };
        const reported = this.dropped > 0 && !("outboxDropped" in first.row.details) ? this.dropped : 0;
        if (reported > 0) details.outboxDropped = reported;
        try {
          await api("tenant", "POST", "/api/utils/log/set", {
            body: { action: first.row.action, application: first.row.application, details },
          });
          this.lines.shift();
          this.dropped = Math.max(0, this.dropped - reported);
          this.backoff = 0;
        } catch (failure) {
          // A refused certificate is not worth an immediate retry, but the line is kept: the
          // network that intercepted it is usually gone a little later.
          if (isApiError(failure) && (failure.retryable || isNetworkFailure(failure))) {
            const delay = QUEUE_RETRY_MS[Math.min(this.backoff, QUEUE_RETRY_MS.length - 1)];
            this.backoff += 1;
            this.retry = setTimeout(() => {
              this.retry = null;
              void this.send();
            }, delay);
            return;
          }
          void reportError("telemetry", failure);
          this.lines.shift();
        }
      }
    } finally {
      this.sending = false;
    }
  }

  reset(): void {
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
    this.lines = [];
    this.dropped = 0;
    this.backoff = 0;
    this.sending = false;
  }
}

export const pageQueue = new PageQueue();
