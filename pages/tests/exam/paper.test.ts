// The paper's question figure: it opens the zoom, and closing the zoom hands the focus back to
// the figure, so the keyboard goes on from where the student was.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import Paper from "../../src/screens/exam/Paper.vue";
import { shellKey } from "../../src/looks/shellContext";
import { installFakeShell, removeFakeShell } from "../../src/shell/fake";
import { exam, resetExamStore } from "../../src/screens/exam/store";

beforeEach(() => {
  document.body.innerHTML = "";
  installFakeShell({ label: "exam", handlers: { exam_image: "data:image/png;base64,FIG", telemetry_enqueue: null } });
  resetExamStore();
  exam.questions = [{ _id: "q1", questionNo: 1, questionText: "Which is larger?", answerType: "A", ur: { upload: { fileName: "q1.png", entityType: "question", entityId: "q1" } } }];
  exam.at = 1;
});
afterEach(removeFakeShell);

const mountPaper = async () => {
  const w = mount(Paper, {
    props: { locked: false, timeLocked: false },
    attachTo: document.body,
    global: { provide: { [shellKey as symbol]: { platform: "linux", brand: "fonmarra", brandName: "Fonmarra", appearance: "light" } } },
  });
  await flushPromises();
  return w;
};

describe("the question's figure", () => {
  it.each([
    ["a click", { type: "click" }],
    ["Escape", { type: "keydown", key: "Escape" }],
  ])("opens the zoom, and %s on it gives the focus back to the figure", async (_how, close) => {
    const w = await mountPaper();
    await w.find("img[alt='The question']").trigger("click");
    const zoom = w.find(".zoom");
    expect(document.activeElement).toBe(zoom.element);
    await zoom.trigger(close.type, close);
    await flushPromises();
    expect(w.find(".zoom").exists()).toBe(false);
    expect(document.activeElement).toBe(w.find("button.q-figure").element);
    w.unmount();
  });

  it("closes its zoom when the paper moves to another question under it", async () => {
    exam.questions.push({ _id: "q2", questionNo: 2, questionText: "Which is smaller?", answerType: "A" });
    const w = await mountPaper();
    await w.find("img[alt='The question']").trigger("click");
    expect(w.find(".zoom").exists()).toBe(true);
    exam.at = 2;
    await flushPromises();
    expect(w.text()).toContain("Which is smaller?");
    expect(w.find(".zoom").exists()).toBe(false);
    w.unmount();
  });
});
