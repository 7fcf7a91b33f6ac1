import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readActivity, readMenu, readView } from "../src/screens/ogc/records";
import { activitySentence, joinNames, nextUpCard, progressRows, stepLabel, type UploadJob } from "../src/screens/ogc/rules";
import { BUSY_WAIT_MAX_MS, fetchChallenge, ogcMenu, ogcMenuIcon, refreshOgcMenu, submitStep } from "../src/screens/ogc/service";
import { rejectionLabel } from "../src/screens/ogc/uploads";
import { visibleChallenges } from "../src/looks/sidebar";
import { installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";

const NOW = Date.UTC(2026, 9, 1, 12, 0, 0);
const id = (n: number) => n.toString(16).padStart(24, "0");

function view(group: Record<string, unknown>, over: Record<string, unknown> = {}) {
  return readView({
    state: "group_active",
    challenge: { _id: id(1), name: "Build a bot", isOpen: true, windowEnd: new Date(NOW + 5 * 86_400_000).toISOString() },
    group: { _id: id(2), status: "finalized", members: [], steps: [], ...group },
    ...over,
  }, NOW);
}

const step = (order: number, state: string, more: Record<string, unknown> = {}) => ({
  _id: id(100 + order), order, title: `Step ${order}`, state, maxFiles: 3, files: [], can: {}, ...more,
});

describe("step names", () => {
  it.each([
    [{ order: 2, title: "Step 02 – Prototype" }, "Step 2 · Prototype"],
    [{ order: 2, title: "Step 2" }, "Step 2"],
    [{ order: 3, title: "step 3: Test it" }, "Step 3 · Test it"],
    [{ order: 1, title: "—" }, "Step 1"],
  ])("%o", (s, label) => expect(stepLabel(s)).toBe(label));

  it("joins names", () => {
    expect([joinNames([], "and"), joinNames(["A", " "], "and"), joinNames(["A", "B", "C"], "and")]).toEqual(["", "A", "A, B and C"]);
  });
});

describe("the next-up card", () => {
  const consent = (mine: string, received: number, members: number) => ({
    required: true, received, memberCount: members, mine: { status: mine, can: { upload: mine !== "uploaded" } },
  });

  it("waits for the one member whose form is missing", () => {
    const v = view({
      steps: [step(1, "submitted"), step(2, "submitted")],
      consent: consent("uploaded", 2, 3),
      members: [{ _id: "m1", displayName: "Ana", consent: "uploaded" }, { _id: "m2", displayName: "Ben", consent: "missing" }],
    });
    const card = nextUpCard(v, [], NOW);
    expect([card.kind, card.body]).toEqual(["consent_wait", "Ben still needs to upload their parental consent form."]);
    const rows = progressRows(v, card);
    expect(rows.find((r) => r.current)?.key).toBe("consent");
    expect(rows.at(-1)).toMatchObject({ label: "Final submission", state: "waiting", support: card.body });
  });

  it("resumes a paused upload of the student's own file before anything else", () => {
    const file = { _id: id(9), status: "uploading", originalName: "plan.pdf", uploadedBy: { isMe: true, name: "Me" } };
    const v = view({ steps: [step(1, "open", { files: [file, { _id: id(8), status: "draft" }], can: { submit: true, upload: true } })] });
    const jobs: UploadJob[] = [{ fileId: id(9), stepId: id(101), consent: false, finished: false, paused: true }];
    const card = nextUpCard(v, jobs, NOW);
    expect([card.kind, card.body, card.primary?.label]).toEqual(["resume", "Uploading plan.pdf was interrupted. Choose the same file to continue.", "Continue upload"]);
  });

  it.each([
    [{ can: { submit: true, upload: true }, files: [{ _id: id(7), status: "draft" }] }, "upload_more"],
    [{ can: { submit: true, upload: true }, maxFiles: 1, files: [{ _id: id(7), status: "draft" }] }, "submit_step"],
    [{ can: { upload: true } }, "upload"],
  ])("an open step %o gives %s", (more, kind) => {
    expect(nextUpCard(view({ steps: [step(1, "open", more)] }), [], NOW).kind).toBe(kind);
  });

  it("a completed group is done; a closed challenge says so", () => {
    const done = nextUpCard(view({ status: "completed", finalSubmittedAt: "2026-09-20T10:00:00Z", finalSubmittedBy: { isMe: true } }), [], NOW);
    expect(done.kind).toBe("done");
    expect(done.body).toMatch(/ by you\. It can no longer be changed\.$/);
    const closed = nextUpCard(view({}, { challenge: { isOpen: false, windowEnd: "2026-09-01T00:00:00Z" } }), [], NOW);
    expect(closed.title).toBe("The challenge is closed");
  });
});

describe("activity and menu", () => {
  it("words events, including unknown ones", () => {
    const items = readActivity({ items: [
      { event: "member_promoted", actor: { name: "Ana" } },
      { event: "file_uploaded", actor: "x", file: { _id: "f", name: "a.png" }, step: { _id: "s", order: 2 } },
      { event: "group_renamed", actor: { name: "Ana" }, onBehalfOf: { name: "Ben" }, data: { to: "Owls" } },
      { event: "file_rejected", file: { _id: "f", name: "b.mov" }, step: { _id: "s", order: 1 }, data: { rejectedReason: "content_mismatch" } },
    ] }).items;
    expect(items.map((i) => activitySentence(i, rejectionLabel))).toEqual([
      "Ana · Member promoted", "Someone uploaded a.png to Step 2", "Ana for Ben renamed the group to “Owls”",
      "b.mov wasn't accepted in Step 1: Contents don't match the file type",
    ]);
  });

  it("lists open challenges by closing time and maps icons", () => {
    const menu = readMenu({ serverTime: new Date(NOW).toISOString(), items: [
      { _id: id(1), name: "B", role: "student" },
      { _id: id(2), name: "A", role: "student", windowEnd: new Date(NOW - 1000).toISOString() },
      { _id: id(3), name: "C", role: "student", windowEnd: new Date(NOW + 1000).toISOString() },
      { _id: "ABC", name: "bad id", role: "student" },
    ] }, NOW);
    expect(visibleChallenges(menu.items, menu.serverOffset, NOW).map((i) => i.name)).toEqual(["C", "B"]);
    expect([ogcMenuIcon("atom"), ogcMenuIcon("nope"), ogcMenuIcon(5), ogcMenuIcon("bot", (g) => g === "ogc-bot")]).toEqual(["exams", "trophy", "trophy", "ogc-bot"]);
  });
});

describe("the service", () => {
  let shell: FakeShell;
  beforeEach(() => (shell = installFakeShell()));
  afterEach(() => removeFakeShell());

  it("refuses an id with an upper-case letter without asking", async () => {
    await expect(fetchChallenge("ABCDEF0123456789abcdef01")).rejects.toMatchObject({ code: "OGC_NOT_FOUND", status: 404 });
    expect(shell.callsOf("api")).toEqual([]);
  });

  it("retries a busy submission three times, then gives up", async () => {
    shell.fail("api", { kind: "server", retryable: false, code: "OGC_BUSY_RETRY", retryAfterMs: 0, message: "busy" });
    await expect(submitStep(id(2), id(3))).rejects.toMatchObject({ code: "OGC_BUSY_RETRY" });
    expect(shell.callsOf("api")).toHaveLength(4);
  });

  it("an hour-long busy wait is cut to the longest wait the pages honour", async () => {
    vi.useFakeTimers();
    try {
      let tries = 0;
      shell.handle("api", () => {
        if (++tries === 1) throw { kind: "server", retryable: false, code: "OGC_BUSY_RETRY", retryAfterMs: 3_600_000, message: "busy" };
        return {};
      });
      const done = submitStep(id(2), id(3));
      await vi.advanceTimersByTimeAsync(BUSY_WAIT_MAX_MS);
      await expect(done).resolves.toEqual({});
      expect(tries).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("the menu is empty for the maker's own brand and keeps the last items offline", async () => {
    shell.handle("api", { items: [{ _id: id(1), name: "X", role: "student" }] });
    await refreshOgcMenu("fonmarra");
    expect(ogcMenu.items.map((i) => i.name)).toEqual(["X"]);
    shell.fail("api", { kind: "offline", retryable: true, message: "offline" });
    await refreshOgcMenu("fonmarra");
    expect(ogcMenu.items).toHaveLength(1);
    await refreshOgcMenu("svo");
    expect([ogcMenu.brand, ogcMenu.items]).toEqual([null, []]);
  });
});
