// The recording engine's answers as the core writes them, for the fake shell: builders that
// start from the core's own texts (tests/record/golden, which the C++ record tests compare
// with the writers) and a check that an answer has exactly the keys and value types the core
// writes. Test-only: nothing of the packaged pages imports this.

import snapshotEmpty from "../../../tests/record/golden/recorder_snapshot_empty.json";
import snapshotPrepared from "../../../tests/record/golden/recorder_snapshot_prepared.json";
import slotIdle from "../../../tests/record/golden/slot_view_idle.json";
import slotFull from "../../../tests/record/golden/slot_view_full.json";
import slotStates from "../../../tests/record/golden/slot_states.json";
import totals from "../../../tests/record/golden/upload_totals.json";
import cameras from "../../../tests/record/golden/camera_list.json";
import environment from "../../../tests/record/golden/environment.json";
import environmentWayland from "../../../tests/record/golden/environment_wayland.json";
import slotStatuses from "../../../tests/record/golden/pair_status.json";
import finish from "../../../tests/record/golden/recording_finish.json";
import pairingCodes from "../../../tests/record/golden/pairing_codes.json";
import grant from "../../../tests/record/golden/camera_grant.json";

export type Kind = "null" | "boolean" | "number" | "string" | "array" | "object";

/** What the goldens show of one value: its kinds, its keys (and whether every example has
 *  them), its elements, and for objects tagged by a text key (`state` unless told) one key set
 *  per tag. `any`: a value the core hands on as it came (a service's JSON), never checked. */
export interface Schema {
  kinds: Set<Kind>;
  keys?: Map<string, { schema: Schema; always: boolean }>;
  items?: Schema;
  tag?: string;
  tagged?: Map<string, Schema>;
  any?: true;
}

export const kindOf = (v: unknown): Kind =>
  v === null ? "null" : Array.isArray(v) ? "array" : (typeof v as Kind);

/** The schema the examples show; `tag` names the key that tags objects (false: none), for the
 *  examples and their elements. */
export function infer(examples: unknown[], tag: string | false = "state"): Schema {
  const schema: Schema = { kinds: new Set(examples.map(kindOf)) };
  const objects = examples.filter((e): e is Record<string, unknown> => kindOf(e) === "object");
  if (tag !== false && objects.length > 0 && objects.every((o) => typeof o[tag] === "string")) {
    const groups = new Map<string, Record<string, unknown>[]>();
    for (const o of objects) groups.set(o[tag] as string, [...(groups.get(o[tag] as string) ?? []), o]);
    schema.tag = tag;
    schema.tagged = new Map([...groups].map(([name, group]) => [name, infer(group, false)]));
  } else if (objects.length > 0) {
    schema.keys = new Map();
    const names = new Set(objects.flatMap((o) => Object.keys(o)));
    for (const name of names) {
      const seen = objects.filter((o) => name in o);
      schema.keys.set(name, { schema: infer(seen.map((o) => o[name])), always: seen.length === objects.length });
    }
  }
  const elements = examples.filter(Array.isArray).flat();
  if (elements.length > 0) schema.items = infer(elements, tag);
  return schema;
}

/** Marks the value at each path (keys joined by ".", "[]" for the elements, "<tag>:" for the
 *  objects of one tag) as one the core hands on as it came: any JSON value is accepted there,
 *  null included. */
export function opaque(schema: Schema, ...paths: string[]): Schema {
  for (const path of paths) {
    let at = schema;
    const steps = path.split(".");
    steps.forEach((step, i) => {
      let name = step;
      const colon = step.indexOf(":");
      if (colon >= 0) {
        at = at.tagged!.get(step.slice(0, colon))!;
        name = step.slice(colon + 1);
      }
      if (name === "[]") {
        at = at.items!;
        return;
      }
      const key = at.keys!.get(name)!;
      if (i === steps.length - 1) key.schema = { kinds: new Set(["null", "boolean", "number", "string", "array", "object"]), any: true };
      else at = key.schema;
    });
  }
  return schema;
}

export function check(schema: Schema, value: unknown, path: string, problems: string[]): void {
  if (schema.any) return;
  const kind = kindOf(value);
  if (!schema.kinds.has(kind)) {
    problems.push(`${path} is ${kind}, the core writes ${[...schema.kinds].join(" or ")}`);
    return;
  }
  if (kind === "array" && schema.items) {
    (value as unknown[]).forEach((v, i) => check(schema.items!, v, `${path}[${i}]`, problems));
  }
  if (kind !== "object") return;
  const o = value as Record<string, unknown>;
  let keyed = schema;
  if (schema.tagged) {
    const tag = schema.tag ?? "state";
    const tagged = typeof o[tag] === "string" ? schema.tagged.get(o[tag] as string) : undefined;
    if (!tagged) {
      problems.push(`${path}.${tag} is ${JSON.stringify(o[tag])}, the core writes ${[...schema.tagged.keys()].join(", ")}`);
      return;
    }
    keyed = tagged;
  }
  const keys = keyed.keys ?? new Map();
  for (const name of Object.keys(o)) {
    const key = keys.get(name);
    if (!key) problems.push(`${path}.${name} is never written by the core`);
    else check(key.schema, o[name], `${path}.${name}`, problems);
  }
  for (const [name, key] of keys) {
    if (key.always && !(name in o)) problems.push(`${path}.${name} is missing; the core always writes it`);
  }
}

// A slot's `finalize` holds a finalised slot's counts (its message only when there is one);
// the finish answer's failed and still-sending entries never reach a slot.
const slotExamples = [
  slotIdle, slotFull, ...slotStates.map((state) => ({ ...slotIdle, state })),
  { ...slotIdle, finalize: finish["cam-1"] },
];
const snapshotSchema = infer([snapshotEmpty, snapshotPrepared, { ...snapshotPrepared, slots: slotExamples }]);
const finishSchema = infer(Object.values(finish));

/** The schema of each recording command's answer ("map": a finish record by slot id). */
const answers: Record<string, Schema | "map"> = {
  recording_progress: infer([totals]),
  recording_environment: infer([environment, environmentWayland]),
  recording_cameras: infer([cameras, []]),
  pair_status: infer([slotStatuses]),
  recording_finish: "map",
  pair_slot: infer(pairingCodes),
  joincam_claim: infer([grant]),
  // null: this computer holds no grant.
  joincam_grant: infer([grant, null]),
};
for (const command of [
  "recording_state", "recording_prepare", "recording_start", "recording_retry", "recording_skip", "recording_unskip",
  "recording_verify", "recording_choose_camera", "joincam_start",
]) {
  answers[command] = snapshotSchema;
}

/** The events whose payload the core writes from these records. */
const events: Record<string, Schema> = { "recording:state": snapshotSchema };

function problemsOf(schema: Schema | "map", value: unknown, path: string): string[] {
  const problems: string[] = [];
  if (schema === "map") {
    if (kindOf(value) !== "object") problems.push(`${path} is ${kindOf(value)}, the core writes an object of slots`);
    else for (const [slot, v] of Object.entries(value as object)) check(finishSchema, v, `${path}.${slot}`, problems);
  } else {
    check(schema, value, path, problems);
  }
  return problems;
}

/** Why an answer of a recording command is not one the core writes ([] when it is, and for
 *  every other command). */
export function recordingAnswerProblems(command: string, answer: unknown): string[] {
  const schema = answers[command];
  return schema ? problemsOf(schema, answer, command) : [];
}

/** Why an event payload is not one the core writes ([] when it is, and for other events). */
export function recordingEventProblems(event: string, payload: unknown): string[] {
  const schema = events[event];
  return schema ? problemsOf(schema, payload, event) : [];
}

export const recordingCommands = () => Object.keys(answers);

// ---- builders: the core's texts with the parts a test sets ----

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));


/** A slot view: an idle "screen" slot as the core writes it, with the given fields. */
export function slotView(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(slotIdle), ...clone(over) };
}

const settled = (s: Record<string, any>) => {
  const state = s.state?.state;
  return state === "recording" || state === "skipped" || (state === "paired" && s.state.connected === true);
};

/**
 * A recorder snapshot: the empty one with the given fields; `slots` may be partial slot views.
 * As the core does, the slots come in byte order of their ids and `allSettled` and `ready`
 * follow from them unless given.
 */
export function recorderSnapshot(over: Record<string, any> = {}): Record<string, any> {
  const slots = (over.slots ?? []).map((s: Record<string, unknown>) => slotView(s));
  slots.sort((a: any, b: any) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const allSettled = slots.length > 0 && slots.every(settled);
  const ready = allSettled && slots.some((s: any) => s.state?.state !== "skipped");
  return { ...clone(snapshotEmpty), allSettled, ready, ...clone(over), slots };
}

/** `recording_progress`: `pending` is whether any part is still to be sent, as the core has it. */
export function uploadTotals(total: number, uploaded: number, sweeping = false): Record<string, any> {
  return { ...clone(totals), total, uploaded, pending: uploaded < total, sweeping };
}

/** `recording_environment`: one display, nothing suspicious, an X11 session, with the given fields. */
export function environmentReport(over: Record<string, unknown> = {}): Record<string, any> {
  return {
    ...clone(environment),
    displays: 1, virtualCameras: [], vm: null, displayNames: ["eDP-1"], ...clone(over),
  };
}

/** One element of `recording_cameras`. */
export function cameraItem(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(cameras[0]), virtual: false, kind: "integrated", ...clone(over) };
}

/** One slot of the `pair_status` answer: a slot nobody has claimed, with the given fields. */
export function slotStatus(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(slotStatuses[0]), ...clone(over) };
}

/** `pair_status`: the service's slots as the core hands them on, a JSON array. */
export function pairStatusAnswer(slots: Record<string, unknown>[] = []): Record<string, any>[] {
  return slots.map(slotStatus);
}

/** One slot's record in the `recording_finish` answer: completed, nothing dropped. */
export function finishRecord(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(finish["cam-1"]), dropped: 0, ...clone(over) };
}

/** `pair_slot`: a code for "cam-2" without the address a phone types, with the given fields. */
export function pairingCode(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(pairingCodes[1]), slot: "cam-2", ...clone(over) };
}

/** `joincam_claim`, `joincam_grant`: the phone's grant for "cam-2" of "app1", with the given fields. */
export function cameraGrant(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(grant), ...clone(over) };
}
