import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { defineComponent, h, nextTick, ref } from "vue";
import Dialog from "../src/components/Dialog.vue";
import { clearToasts, dismiss, toast, toasts, TOAST_MS } from "../src/notify/toasts";
import { isBrowserKey, hardenPage, resetHardening } from "../src/app/harden";
import {
  currentOffer, dismissUpdateOffer, resetUpdates, updateActionLabel, updateStatusText, updates, type UpdateInfo,
} from "../src/app/updates";
import { iconNames, iconSvg } from "../src/looks/icons";
import { brandById, brandCurrency } from "../src/looks/brands";

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    clearToasts();
  });
  afterEach(() => vi.useRealTimers());

  it("keeps the last three, replaces one with the same id and dismisses after six seconds", () => {
    for (const id of ["1", "2", "3", "4"]) toast({ id, title: `t${id}`, short: "" });
    expect(toasts.value.map((t) => t.id)).toEqual(["2", "3", "4"]);
    vi.advanceTimersByTime(3000);
    toast({ id: "3", title: "again", short: "" });
    expect(toasts.value.map((t) => t.id)).toEqual(["2", "4", "3"]);
    vi.advanceTimersByTime(TOAST_MS - 3000);
    expect(toasts.value.map((t) => t.id)).toEqual(["3"]);
    dismiss("3");
    expect(toasts.value).toEqual([]);
  });
});

describe("Dialog", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  function host(props: Record<string, unknown>) {
    const open = ref(false);
    const dismissed = ref(0);
    const C = defineComponent({
      setup: () => () =>
        h("div", [
          h("button", { id: "opener" }, "open"),
          h(
            Dialog,
            { open: open.value, title: "Quit?", onDismiss: () => dismissed.value++, ...props },
            {
              default: () => h("p", "Body"),
              actions: () => [
                h("button", { class: "btn dlg-cancel" }, "Cancel"),
                h("button", { class: "btn dlg-confirm" }, "OK"),
              ],
            },
          ),
        ]),
    });
    const w = mount(C, { attachTo: document.body });
    return { w, open, dismissed };
  }

  it("labels itself, focuses confirm, cycles Tab and gives the focus back", async () => {
    const { w, open } = host({ dismissible: true });
    (document.getElementById("opener") as HTMLButtonElement).focus();
    open.value = true;
    await flushPromises();
    const dlg = document.querySelector("[role=dialog]") as HTMLElement;
    expect(dlg.getAttribute("aria-modal")).toBe("true");
    const title = document.getElementById(dlg.getAttribute("aria-labelledby")!)!;
    expect(title.tagName).toBe("H3");
    expect(title.id).toMatch(/^dlg-t-[a-z0-9]{7}$/);
    expect(dlg.getAttribute("aria-describedby")).toMatch(/^dlg-b-[a-z0-9]{7}$/);
    expect(document.activeElement?.textContent).toBe("OK");
    dlg.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true }));
    expect(document.activeElement?.textContent).toBe("Cancel");
    dlg.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: true, bubbles: true }));
    expect(document.activeElement?.textContent).toBe("OK");
    open.value = false;
    await nextTick();
    expect(document.activeElement?.id).toBe("opener");
    w.unmount();
  });

  it("focusCancel focuses cancel; Escape dismisses only a dismissible dialog; alert changes the role", async () => {
    const a = host({ focusCancel: true, alert: true });
    a.open.value = true;
    await flushPromises();
    expect(document.querySelector("[role=alertdialog]")).not.toBeNull();
    expect(document.activeElement?.textContent).toBe("Cancel");
    document.querySelector(".dlg")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(a.dismissed.value).toBe(0);
    a.w.unmount();

    const b = host({ dismissible: true });
    b.open.value = true;
    await flushPromises();
    document.querySelector(".dlg")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    (document.querySelector(".scrim") as HTMLElement).dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    (document.querySelector(".dlg-b") as HTMLElement).dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(b.dismissed.value).toBe(2);
    b.w.unmount();
  });
});

describe("Dialog's first focus passes over a disabled button", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it.each<[string, boolean, { cancel?: boolean; confirm?: boolean }, string]>([
    ["a disabled confirm: the field the student must fill first", false, { confirm: true }, "answer"],
    ["a disabled cancel with focusCancel: the confirm", true, { cancel: true }, "seal"],
    ["both disabled: the field", true, { cancel: true, confirm: true }, "answer"],
  ])("%s", async (_, focusCancel, disabled, expected) => {
    const open = ref(false);
    const C = defineComponent({
      setup: () => () =>
        h(Dialog, { open: open.value, title: "Submit your final answer", focusCancel }, {
          default: () => h("input", { id: "answer" }),
          actions: () => [
            h("button", { class: "btn dlg-cancel", id: "cancel", disabled: disabled.cancel === true }, "Cancel"),
            h("button", { class: "btn dlg-confirm", id: "seal", disabled: disabled.confirm === true }, "Seal my answer"),
          ],
        }),
    });
    const w = mount(C, { attachTo: document.body });
    open.value = true;
    await flushPromises();
    expect(document.activeElement?.id).toBe(expected);
    w.unmount();
  });
});

describe("page hardening", () => {
  const k = (key: string, mods: Partial<KeyboardEventInit> = {}, code = "") =>
    new KeyboardEvent("keydown", { key, code, ...mods });

  it.each([
    ["F5", k("F5"), "linux", true],
    ["Shift+F12", k("F12", { shiftKey: true }), "windows", true],
    ["Alt+Left", k("ArrowLeft", { altKey: true }), "linux", true],
    ["Ctrl+Alt+Left", k("ArrowLeft", { altKey: true, ctrlKey: true }), "linux", false],
    ["Ctrl+Shift+I", k("I", { ctrlKey: true, shiftKey: true }), "windows", true],
    ["Ctrl+R", k("r", { ctrlKey: true }), "linux", true],
    ["Ctrl+P", k("p", { ctrlKey: true }), "windows", true],
    ["Ctrl+=", k("=", { ctrlKey: true }), "linux", true],
    ["Ctrl+Minus by code", k("ß", { ctrlKey: true }, "Minus"), "linux", true],
    ["Ctrl+Alt+E on Windows", k("e", { ctrlKey: true, altKey: true }), "windows", false],
    ["Ctrl+Alt+R on Windows", k("r", { ctrlKey: true, altKey: true }), "windows", false],
    ["Ctrl+Alt+R on Linux", k("r", { ctrlKey: true, altKey: true }), "linux", true],
    ["Ctrl+C", k("c", { ctrlKey: true }), "linux", false],
    ["Cmd+[ on macOS", k("[", { metaKey: true }), "macos", true],
    ["Ctrl+R on macOS", k("r", { ctrlKey: true }), "macos", false],
    ["Cmd+R on macOS", k("r", { metaKey: true }), "macos", true],
  ])("%s suppressed: %s", (_, e, platform, want) => expect(isBrowserKey(e, platform)).toBe(want));

  it("select-all works only in inputs and selectable text; mouse buttons and the context menu are off", () => {
    resetHardening();
    hardenPage("linux", true);
    document.body.innerHTML = '<input id="i"><p id="p">x</p><p class="selectable"><span id="s">y</span></p>';
    const press = (id: string) =>
      !document.getElementById(id)!.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true }));
    expect(press("i")).toBe(false);
    expect(press("p")).toBe(true);
    expect(press("s")).toBe(false);
    const mouse = (button: number) => !document.dispatchEvent(new MouseEvent("mousedown", { button, cancelable: true }));
    expect([0, 1, 2, 3, 4].map(mouse)).toEqual([false, true, false, true, true]);
    expect(!document.dispatchEvent(new MouseEvent("contextmenu", { cancelable: true }))).toBe(true);
  });
});

describe("the update offer", () => {
  const info = (more: Partial<UpdateInfo>): UpdateInfo => ({ ...updates.info, ...more });
  beforeEach(() => resetUpdates());

  it.each<[Partial<UpdateInfo>, string | null]>([
    [{ state: "ready", canInstall: true }, "Restart now"],
    [{ state: "ready", canInstall: true, closesTheApp: true, asksForPermission: true }, "Close and update"],
    [{ state: "ready", canInstall: true, asksForPermission: true }, "Install and restart"],
    [{ state: "ready", canInstall: true, blocked: "Close your exam window first." }, null],
    [{ state: "ready", canInstall: false }, null],
    [{ state: "downloading", canInstall: true }, null],
  ])("action label of %j is %s", (more, label) => expect(updateActionLabel(info(more))).toBe(label));

  it.each<[Partial<UpdateInfo>, string]>([
    [{ state: "downloading", downloadedBytes: 1_500_000, totalBytes: 10_000_000 }, "Downloading an update — 1.5 MB of 10.0 MB."],
    [{ state: "downloading", downloadedBytes: 2_000_000, totalBytes: null }, "Downloading an update — 2.0 MB so far."],
    [{ state: "ready", version: "1.7.0" }, "Version 1.7.0 is ready to install."],
    [{ state: "ready", version: null }, "An update is ready to install."],
    [{ state: "idle" }, "No update is waiting."],
    [{ state: "unconfigured" }, "This build has no update channel."],
  ])("status text of %j", (more, text) => expect(updateStatusText(info(more))).toBe(text));

  it("is held back while an exam is open and stays dismissed until another version", () => {
    updates.info = info({ state: "ready", canInstall: true, version: "1.7.0" });
    updates.examWindowOpen = true;
    expect(currentOffer()).toBeNull();
    updates.examWindowOpen = false;
    expect(currentOffer()).toBe("Restart now");
    dismissUpdateOffer();
    expect(currentOffer()).toBeNull();
    updates.info = info({ version: "1.7.1" });
    expect(currentOffer()).toBe("Restart now");
  });
});

describe("looks", () => {
  it("has one picture per icon and platform, and nothing for unknown ones", () => {
    expect(iconNames).toHaveLength(37);
    for (const name of iconNames) {
      const pictures = ["windows", "macos", "linux"].map((p) => iconSvg(name, p));
      expect(pictures.every((p) => p !== null && p.startsWith("<svg"))).toBe(true);
      expect(new Set(pictures).size).toBe(3);
    }
    expect(iconSvg("nope", "linux")).toBeNull();
    expect(iconSvg("exams", "beos")).toBeNull();
  });

  it("falls back to the first brand and prices estrelia in dollars", () => {
    expect(brandById("nope").slug).toBe("fonmarra");
    expect(brandById("svo").name).toBe("Selvane");
    expect(brandCurrency("estrelia")).toBe("USD");
    expect(brandCurrency("svo")).toBe("EUR");
  });
});
