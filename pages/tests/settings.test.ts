import { describe, expect, it } from "vitest";
import {
  clearedSentence, formatSize, nothingToSignOut, readStorageReport, signedOutOthersSentence, storageSentences,
} from "../src/screens/settings/storage";

const MB = 1_048_576;

describe("formatSize", () => {
  it.each([
    [Number.NaN, "0 MB"], ["12", "0 MB"], [0, "0 MB"], [-5, "0 MB"],
    [MB - 1, "under 1 MB"], [MB, "1 MB"], [1.5 * MB, "2 MB"], [1023.4 * MB, "1023 MB"],
    [1024 * MB, "1.0 GB"], [2.26 * 1024 * MB, "2.3 GB"],
  ])("%s bytes read %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe("the storage report's sentences", () => {
  const report = (over: Record<string, unknown>) =>
    readStorageReport({ path: "/d/Recording", bytes: 0, finishedCount: 0, finishedBytes: 0, unfinishedCount: 0, unfinishedBytes: 0,
      otherBytes: 0, freeBytes: null, minFreeBytes: 2 * 1024 * MB, ...over });

  it("an empty store without a free-space figure", () => {
    expect(storageSentences(report({}))).toEqual([
      { text: "Nothing is waiting to be uploaded." },
      { text: "Corvantis cannot read how much space is free on this computer, so it will not stop an exam over it." },
    ]);
  });

  it("one of each, with little free space", () => {
    const lines = storageSentences(report({ unfinishedCount: 1, unfinishedBytes: 5 * MB, finishedCount: 1, finishedBytes: 3 * MB,
      otherBytes: MB, freeBytes: 1024 * MB }));
    expect(lines).toEqual([
      { text: "1 recording (5 MB) has not finished uploading and is never removed — it finish the next time Corvantis opens with a connection." },
      { text: "1 finished recording (3 MB) is already uploaded and safe to remove." },
      { text: "A further 1 MB is part of a recording Corvantis cannot match to an exam. It is left alone, and it is never removed by the button below." },
      { text: "1.0 GB free on this disk. Corvantis needs 2.0 GB free before it will start recording an exam." },
      { text: "There is not enough free space to start an exam recording. Free some space before your next exam.", warn: true },
    ]);
  });

  it("several, unmatched data just under a megabyte left out, enough free space", () => {
    const lines = storageSentences(report({ unfinishedCount: 2, unfinishedBytes: 10 * MB, finishedCount: 3, finishedBytes: 30 * MB,
      otherBytes: MB - 1, freeBytes: 4096 * MB }));
    expect(lines.map((l) => l.text)).toEqual([
      "2 recordings (10 MB) have not finished uploading and are never removed — they finish the next time Corvantis opens with a connection.",
      "3 finished recordings (30 MB) are already uploaded and safe to remove.",
      "4.0 GB free on this disk. Corvantis needs 2.0 GB free before it will start recording an exam.",
    ]);
  });

  it("reads a wrongly shaped report as empty, with the free space unknown", () => {
    expect(readStorageReport({ path: 3, bytes: "x", freeBytes: "lots" })).toMatchObject({ path: "", bytes: 0, freeBytes: null });
  });
});

describe("outcome sentences", () => {
  it.each([
    [{ removed: 0, bytes: 0 }, "There was nothing finished to remove."],
    [null, "There was nothing finished to remove."],
    [{ removed: 1, bytes: 2 * MB }, "Removed 1 finished recording and freed 2 MB."],
    [{ removed: 4, bytes: 3 * 1024 * MB }, "Removed 4 finished recordings and freed 3.0 GB."],
  ])("removing %j", (answer, text) => expect(clearedSentence(answer)).toBe(text));

  it.each([
    [0, "There were no other devices to sign out."],
    [undefined, "There were no other devices to sign out."],
    [1, "Signed out of 1 other device. This computer is still signed in."],
    [3, "Signed out of 3 other devices. This computer is still signed in."],
  ])("signing out %s others", (n, text) => expect(signedOutOthersSentence(n)).toBe(text));

  it("treats the service's no-matching-session failure as nothing to do", () => {
    expect(nothingToSignOut("No Matching Session for this account")).toBe(true);
    expect(nothingToSignOut("You are offline.")).toBe(false);
  });
});
