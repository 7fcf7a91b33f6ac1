// The Grand Final agreement: which action a place offers, the steps of the signing sheet, who
// signs (the student, or a parent or guardian for a student under 18), the details a signer
// gives, where the confirmation code goes, and what each refusal of the service sends the sheet
// back to. Pure rules; the sheet and the season screen call them.

import { api, call } from "../../client/call";
import { isApiError } from "../../client/failure";
import { isRec, txt, type Rec } from "./section";
import { readRegionDate } from "./travel";

export type AgreementAction = "sign" | "visaFirst" | "signed" | null;

export function agreementAction(gfState: Rec | null | undefined): AgreementAction {
  if (gfState?.v2 !== true || !isRec(gfState.contract) || gfState.track === "group") return null;
  const c = gfState.contract;
  if (c.state === "signed") return txt(c.signatureId) ? "signed" : null;
  if (c.required !== true) return null;
  if (gfState.visaMode === "collect") return "sign";
  if (c.signBlockedReason === "visaFirst" || c.visaStepDone === false) return "visaFirst";
  return "sign";
}

export interface Steps {
  readToEnd: boolean;
  detailsDone: boolean;
  signaturePng: string | null;
  signatureId: string | null;
  signed: boolean;
}

export type Step = "read" | "details" | "signature" | "code" | "done";

export function freshSteps(): Steps {
  return { readToEnd: false, detailsDone: false, signaturePng: null, signatureId: null, signed: false };
}

export function currentStep(s: Steps): Step {
  if (s.signed) return "done";
  if (!s.readToEnd) return "read";
  if (!s.detailsDone) return "details";
  if (!s.signaturePng || !s.signatureId) return "signature";
  return "code";
}

export const STEP_LABELS: [Step, string][] = [
  ["read", "1. Read"],
  ["details", "2. Details"],
  ["signature", "3. Signature"],
  ["code", "4. Code"],
  ["done", "5. Done"],
];

export const RELATIONS: [string, string][] = [
  ["mother", "Mother"],
  ["father", "Father"],
  ["teacher", "Teacher"],
  ["legal-guardian", "Legal guardian"],
];
const RELATION_VALUES = RELATIONS.map((r) => r[0]);

/** A day-first birth date that is a real day, from 1900 on and not in the future; null else. */
export function readBirthDate(text: string, now: number): { y: number; m: number; d: number } | null {
  const b = readRegionDate(text, "schengen");
  return b && b.y >= 1900 && Date.UTC(b.y, b.m - 1, b.d) <= now ? b : null;
}

export function birthText(b: { y: number; m: number; d: number }): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(b.d)}/${two(b.m)}/${b.y}`;
}

const isLeap = (y: number) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;

/** The student is still under 18 today (UTC); a 29 February birthday counts as 1 March. */
export function underEighteen(b: { y: number; m: number; d: number }, now: number): boolean {
  const y = b.y + 18;
  let m = b.m;
  let d = b.d;
  if (m === 2 && d === 29 && !isLeap(y)) {
    m = 3;
    d = 1;
  }
  const today = new Date(now);
  const todayUtc = Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate());
  return Date.UTC(y, m - 1, d) > todayUtc;
}

export interface DetailsForm {
  fullName: string;
  birth: string;
  relation: string;
  email: string;
  phone: string;
  place: string;
}

export function emptyDetails(): DetailsForm {
  return { fullName: "", birth: "", relation: "", email: "", phone: "", place: "" };
}

export type Signer = "self" | "guardian" | null;

export function signerRole(current: Rec | null, form: DetailsForm, now: number): Signer {
  if (current?.signerRole === "self" || current?.signerRole === "guardian") return current.signerRole;
  if (current?.needsBirth === true) {
    const b = readBirthDate(form.birth, now);
    if (!b) return null;
    return underEighteen(b, now) ? "guardian" : "self";
  }
  return null;
}

const squash = (v: string) => v.replace(/\s+/g, " ").trim();

export function looksLikeEmail(v: string): boolean {
  return /^[^\s@]+@[^\s@]*\.[^\s@]{2,}$/.test(v.trim());
}

/** The body part of the start call when the details are complete, else null. */
export function signerDetails(current: Rec | null, form: DetailsForm, now: number): Rec | null {
  const signer = signerRole(current, form, now);
  const name = squash(form.fullName);
  const place = squash(form.place);
  if (!signer || name.length < 2 || name.length > 120 || place.length < 2 || place.length > 80) return null;
  const askBirth = current?.needsBirth === true;
  const birth = askBirth ? readBirthDate(form.birth, now) : null;
  if (askBirth && !birth) return null;
  const body: Rec = { place };
  if (signer === "self") body.signer = { fullName: name };
  else {
    const email = form.email.trim().toLowerCase();
    if (!looksLikeEmail(email) || !RELATION_VALUES.includes(form.relation)) return null;
    body.signer = { fullName: name, email, relation: form.relation };
    if (form.phone.trim()) body.signer.phone = form.phone.trim();
  }
  if (birth) body.subjectBirth = birthText(birth);
  return body;
}

/** Where the code goes: an address, "unusable" (the account has none we may use), or null. */
export function codeTarget(current: Rec | null, form: DetailsForm, signer: Signer): string | "unusable" | null {
  if (signer === "guardian") {
    const typed = form.email.trim().toLowerCase();
    if (!looksLikeEmail(typed)) return null;
    if (current?.codeTo?.needsEmail === true && typed === txt(current?.prefill?.guardianEmail).trim().toLowerCase()) return null;
    return typed;
  }
  if (signer === "self") {
    if (current?.prefill?.accountEmailUsable === false) return "unusable";
    const account = txt(current?.prefill?.accountEmail);
    return looksLikeEmail(account) ? account : null;
  }
  return null;
}

export function needsGuardianEmail(current: Rec | null, form: DetailsForm, signer: Signer): boolean {
  if (signer !== "guardian") return false;
  const needs = isRec(current?.codeTo) ? current.codeTo.needsEmail === true : !txt(current?.prefill?.guardianEmail);
  return needs && codeTarget(current, form, signer) === null;
}

/** A code typed with blanks anywhere is read without them; it must be exactly six digits. */
export function acceptedCode(typed: string): string | null {
  const code = typed.replace(/\s+/g, "");
  return /^\d{6}$/.test(code) ? code : null;
}

export function validityMinutes(expiresInSeconds: unknown): number {
  return typeof expiresInSeconds === "number" && expiresInSeconds > 0 ? Math.max(1, Math.round(expiresInSeconds / 60)) : 30;
}

export type ContractAction = "start" | "resend" | "sign";

/** What a refusal sends the sheet back to: close it, reload the agreement, or a step to return to. */
export type Recovery = "closeSigned" | "reload" | "details" | "signature" | "clearCode" | "none";

export function recoveryFor(failure: unknown, action: ContractAction): Recovery {
  const code = isApiError(failure) && typeof failure.code === "string" ? failure.code : "";
  switch (code) {
    case "GF_CONTRACT_ALREADY_SIGNED":
      return "closeSigned";
    case "GF_CONTRACT_TEMPLATE_STALE":
      return "reload";
    case "GF_CONTRACT_GUARDIAN_REQUIRED":
    case "GF_CONTRACT_SIGNER_INVALID":
    case "GF_CONTRACT_BIRTH_REQUIRED":
    case "GF_CONTRACT_PLACE_REQUIRED":
      return "details";
    case "GF_CONTRACT_CODE_EXPIRED":
      return action === "sign" ? "clearCode" : action === "resend" ? "signature" : "none";
    case "GF_CONTRACT_CODE_LIMIT":
      return action === "start" ? "none" : "signature";
    default:
      return "none";
  }
}

/* ---------------------------------------------------------------- service calls */

const base = (seasonId: string) => `/api/gf/${encodeURIComponent(seasonId)}/contract`;

export function fetchCurrentAgreement(seasonId: string, participantId: string): Promise<Rec> {
  return api<Rec>("gf", "GET", `${base(seasonId)}/current`, { query: { participantId } });
}

export function startSigning(seasonId: string, body: Rec): Promise<Rec> {
  return api<Rec>("gf", "POST", `${base(seasonId)}/start`, { body });
}

export function resendCode(seasonId: string, signatureId: string): Promise<Rec> {
  return api<Rec>("gf", "POST", `${base(seasonId)}/${encodeURIComponent(signatureId)}/resend`, { body: {} });
}

export function signAgreement(seasonId: string, signatureId: string, body: Rec): Promise<Rec> {
  return api<Rec>("gf", "POST", `${base(seasonId)}/${encodeURIComponent(signatureId)}/sign`, { body });
}

/** The template's PDF as bytes; any binary form is taken, anything else refused. */
export async function agreementPdf(seasonId: string, templateId: string): Promise<Uint8Array> {
  const answer: unknown = await call("gf_contract_pdf", { seasonId, templateId });
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer) && answer.every((n) => typeof n === "number")) return Uint8Array.from(answer);
  throw new Error(`the agreement came back as ${answer === null ? "null" : typeof answer}`);
}

export function openSignedCopy(seasonId: string, signatureId: string): Promise<unknown> {
  return call("open_document_viewer", {
    source: { kind: "gfContract", seasonId, signatureId },
    title: "Grand Final agreement",
    saveName: "grand-final-agreement.pdf",
  });
}
