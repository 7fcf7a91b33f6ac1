// The notice that an account deletion was cancelled: offered once per cancellation and user,
// acknowledged to the service when dismissed.

import { api, reportError } from "../client/call";
import type { AccountDeletion } from "../client/commands";
import { sessionState } from "./state";
import { nonBlank, obj } from "./read";
import { DELETION_NOTICES_KEY, readObject, writeJson } from "./storage";

function currentUserId(): string {
  return nonBlank(sessionState.view?.svoUserId) ?? "";
}

export const DELETION_NOTICE_USERS = 50;

export function offerDeletionNotice(accountDeletion: unknown): void {
  const ad = obj(accountDeletion) as AccountDeletion | null;
  if (!ad || ad.status !== "cancelled") return;
  const cancelledAt = nonBlank(ad.cancelledAt);
  if (!cancelledAt) return;
  const acked = readObject(DELETION_NOTICES_KEY)[currentUserId()];
  if (acked === cancelledAt) return;
  if (sessionState.deletionNotice?.cancelledAt === cancelledAt) return;
  sessionState.deletionNotice = {
    status: "cancelled",
    cancelledAt,
    message: nonBlank(ad.message) ?? "Your account deletion was cancelled",
  };
}

export async function dismissDeletionNotice(): Promise<void> {
  const notice = sessionState.deletionNotice;
  sessionState.deletionNotice = null;
  if (!notice) return;
  const user = currentUserId();
  const entries = Object.entries(readObject(DELETION_NOTICES_KEY)).filter(
    ([id, v]) => id !== user && typeof v === "string",
  );
  entries.push([user, notice.cancelledAt]);
  writeJson(DELETION_NOTICES_KEY, Object.fromEntries(entries.slice(-DELETION_NOTICE_USERS)));
  try {
    await api("svo", "POST", "/api/user/my/account-deletion" + "/notice/ack", {
      body: { cancelledAt: notice.cancelledAt },
    });
  } catch (failure) {
    void reportError("deletion.ack", failure);
  }
}
