// The teacher request card: the pending request is read again just before an answer is sent,
// because approving and declining name no request.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import TeacherRequestCard from "../src/screens/desk/TeacherRequestCard.vue";
import { TEACHER_REQUEST_CHANGED } from "../src/screens/desk/cards";
import { installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";

const EXPIRES = "2099-03-01T12:00:00.000Z";
const shown = { name: "Ana Lee", expiresAt: Date.parse(EXPIRES) };
const pendingOf = (first: string, last: string, expiresAt = EXPIRES) => ({
  pending: { supervisor: { firstName: first, lastName: last }, requestedAt: "2099-02-01T12:00:00Z", expiresAt },
});
const serverFailure = (status: number) => ({ kind: "server", status, message: "no", retryable: false });

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => removeFakeShell());

/** The card with the service answering pending reads with `pending` and answers with `post`. */
async function press(button: "Approve" | "Decline", pending: () => unknown, post: () => unknown = () => ({})) {
  shell.handle("api", (a: Record<string, any>) => (a.method === "GET" ? pending() : post()));
  const w = mount(TeacherRequestCard, { props: { request: shown }, attachTo: document.body });
  await w.findAll("button").find((b) => b.text() === button)!.trigger("click");
  await flushPromises();
  const posts = shell.callsOf("api").filter((c) => c.args.method === "POST").map((c) => c.args.path);
  return { w, posts, text: w.text(), answered: w.emitted("answered")?.length ?? 0 };
}

describe("answering a teacher request", () => {
  it.each([
    ["the same request", "Approve", () => pendingOf(" Ana ", "Lee"), ["/api/user/relation/approve"], "Ana Lee is now linked to your account as your teacher.", 1],
    ["the same request, declined", "Decline", () => pendingOf("Ana", "Lee"), ["/api/user/relation/decline"], "You declined the request.", 1],
    ["another teacher", "Approve", () => pendingOf("Rob", "Stone"), [], TEACHER_REQUEST_CHANGED, 1],
    ["a new closing date", "Decline", () => pendingOf("Ana", "Lee", "2099-04-01T12:00:00.000Z"), [], TEACHER_REQUEST_CHANGED, 1],
    ["no request any more", "Approve", () => ({ pending: null }), [], "This request is no longer open.", 1],
  ] as const)("%s", async (_, button, pending, posts, text, answered) => {
    const r = await press(button, pending);
    expect(r.posts).toEqual(posts);
    expect(r.text).toContain(text);
    expect(r.answered).toBe(answered);
    r.w.unmount();
  });

  it("sends nothing when the request cannot be read again", async () => {
    const r = await press("Approve", () => Promise.reject({ kind: "offline", message: "Offline", retryable: true }));
    expect(r.posts).toEqual([]);
    expect(r.w.find("[role=alert]").exists()).toBe(true);
    expect(r.answered).toBe(0);
    r.w.unmount();
  });

  it.each([
    [409, "Your account already has a teacher, so this request cannot be approved. You can decline it."],
    [400, "We could not save your answer. Please try again."],
    [410, "This request is no longer open."],
  ])("a refused answer (%s) with the request still open", async (status, text) => {
    const r = await press("Approve", () => pendingOf("Ana", "Lee"), () => Promise.reject(serverFailure(status)));
    expect(r.text).toContain(text);
    r.w.unmount();
  });
});
