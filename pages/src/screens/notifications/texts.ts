// Dates of notifications and announcements in the system's locale.

function time(value: unknown): number | null {
  const t = typeof value === "string" && value !== "" ? Date.parse(value) : NaN;
  return Number.isFinite(t) ? t : null;
}

/** A notification's time: when it was sent, else created; day, long month, hh:mm. */
export function rowTime(row: { sentAt?: unknown; createdAt?: unknown } | null): string {
  const t = time(row?.sentAt) ?? time(row?.createdAt);
  if (t === null) return "";
  return new Date(t).toLocaleString(undefined, { day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" });
}

export function announcementDate(value: unknown): string {
  const t = time(value);
  return t === null ? "" : new Date(t).toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" });
}
