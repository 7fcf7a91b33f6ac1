// The Settings screen's words for this computer's recording store: sizes, the report's
// sentences and the outcomes of its actions.

const MB = 1_048_576;

export function formatSize(bytes: unknown): string {
  if (typeof bytes !== "number" || Number.isNaN(bytes) || bytes <= 0) return "0 MB";
  const mb = bytes / MB;
  if (mb < 1) return "under 1 MB";
  if (mb < 1024) return `${Math.round(mb)} MB`;
  return `${(mb / 1024).toFixed(1)} GB`;
}

export interface StorageReport {
  path: string;
  bytes: number;
  finishedCount: number;
  finishedBytes: number;
  unfinishedCount: number;
  unfinishedBytes: number;
  otherBytes: number;
  freeBytes: number | null;
  minFreeBytes: number;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function readStorageReport(value: unknown): StorageReport {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return {
    path: typeof v.path === "string" ? v.path : "",
    bytes: num(v.bytes),
    finishedCount: num(v.finishedCount),
    finishedBytes: num(v.finishedBytes),
    unfinishedCount: num(v.unfinishedCount),
    unfinishedBytes: num(v.unfinishedBytes),
    otherBytes: num(v.otherBytes),
    freeBytes: typeof v.freeBytes === "number" && Number.isFinite(v.freeBytes) ? v.freeBytes : null,
    minFreeBytes: num(v.minFreeBytes),
  };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The sentences under the store's size; `warn` marks the one about too little free space. */
export function storageSentences(r: StorageReport): { text: string; warn?: true }[] {
  const out: { text: string; warn?: true }[] = [];
  const one = (n: number) => n === 1;
  if (r.unfinishedCount > 0) {
    const n = r.unfinishedCount;
    out.push({
      text:
        `${plural(n, "recording")} (${formatSize(r.unfinishedBytes)}) ${one(n) ? "has" : "have"} not finished uploading and ` +
        `${one(n) ? "is" : "are"} never removed — ${one(n) ? "it" : "they"} finish the next time Corvantis opens with a connection.`,
    });
  } else {
    out.push({ text: "Nothing is waiting to be uploaded." });
  }
  if (r.finishedCount > 0) {
    const n = r.finishedCount;
    out.push({
      text: `${plural(n, "finished recording")} (${formatSize(r.finishedBytes)}) ${one(n) ? "is" : "are"} already uploaded and safe to remove.`,
    });
  }
  if (r.otherBytes >= MB) {
    out.push({
      text: `A further ${formatSize(r.otherBytes)} is part of a recording Corvantis cannot match to an exam. It is left alone, and it is never removed by the button below.`,
    });
  }
  if (r.freeBytes !== null) {
    out.push({
      text: `${formatSize(r.freeBytes)} free on this disk. Corvantis needs ${formatSize(r.minFreeBytes)} free before it will start recording an exam.`,
    });
    if (r.freeBytes < r.minFreeBytes) {
      out.push({ text: "There is not enough free space to start an exam recording. Free some space before your next exam.", warn: true });
    }
  } else {
    out.push({ text: "Corvantis cannot read how much space is free on this computer, so it will not stop an exam over it." });
  }
  return out;
}

export function clearedSentence(answer: unknown): string {
  const v = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const removed = num(v.removed);
  if (removed <= 0) return "There was nothing finished to remove.";
  return `Removed ${plural(removed, "finished recording")} and freed ${formatSize(num(v.bytes))}.`;
}

export function signedOutOthersSentence(revoked: unknown): string {
  const n = num(revoked);
  if (n <= 0) return "There were no other devices to sign out.";
  return `Signed out of ${plural(n, "other device")}. This computer is still signed in.`;
}

/** The service's "no matching session" failure means there was nothing to end. */
export function nothingToSignOut(sentence: string): boolean {
  return sentence.toLowerCase().includes("no matching session");
}
