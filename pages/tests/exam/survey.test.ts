// The exam's survey screen when the survey cannot be read: the student can try again, or leave
// it for later the way "Not now" leaves the survey's form.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import Survey from "../../src/screens/exam/Survey.vue";
import { router } from "../../src/router";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../src/shell/fake";
import { resetExamStore } from "../../src/screens/exam/store";
import { Portal, mountExamScreen } from "./portal";

const A = "app123456";
let shell: FakeShell;

beforeEach(() => {
  document.body.innerHTML = "";
  resetExamStore();
});
afterEach(removeFakeShell);

describe("a survey that could not be read", () => {
  it.each([
    ["the exam window, which closes", "exam", () => expect(shell.callsOf("close_exam_window")).toHaveLength(1)],
    ["the main window, which goes to the exams", "main", () => expect(router.currentRoute.value.name).toBe("exams")],
  ])("has a way back in %s", async (_where, label, wentBack) => {
    shell = installFakeShell({ label, handlers: { close_exam_window: true, permissions_status: [] } });
    // The portal has no answer for the survey's poll: the read fails.
    new Portal(shell);
    const w = await mountExamScreen(Survey, "survey", { application: A });
    expect(w.text()).toContain("We could not load the survey");
    expect(w.findAll("button").map((b) => b.text())).toEqual(["Try again", "Not now"]);
    await w.findAll("button")[1].trigger("click");
    await flushPromises();
    wentBack();
    w.unmount();
  });
});
