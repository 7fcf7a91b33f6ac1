// The registration form's records, the readers of the service's lists, and the state the
// registration's parts share.

import { reactive } from "vue";
import { isApiError } from "../../client/failure";
import { errorText } from "../../errors/errorText";
import type { Provider } from "../signin/texts";
import { regTexts } from "./texts";

export type Step = "email" | "identity" | "school" | "account" | "review";
export const steps: Step[] = ["email", "identity", "school", "account", "review"];

export interface RegistrationForm {
  organization: string;
  email: string;
  firstName: string;
  lastName: string;
  birth: string;
  sex: string;
  countryId: string;
  subdivisionId: string;
  subdivisionRequired: boolean;
  subdivisionLabel: string;
  city: string;
  school: string;
  grade: string;
  password: string;
  confirmPassword: string;
  phone: string;
  verification: string;
  provider: Provider | null;
  appleIdentity: string;
  emailRequired: boolean;
  guardianEmail: string;
  guardianForcedFor: string;
}

export interface RegistrationDraft {
  draft: RegistrationForm;
  step: Step;
  certificateLabel: boolean;
  isPrivateEmail: boolean;
  codeSent: boolean;
  countryName: string;
}

export interface Country {
  _id: string;
  name: string;
  subdivisionRequired: boolean;
  subdivisionLabel: string;
}

export interface Named {
  _id: string;
  name: string;
}

export function emptyForm(): RegistrationForm {
  return {
    organization: "", email: "", firstName: "", lastName: "", birth: "", sex: "", countryId: "",
    subdivisionId: "", subdivisionRequired: false, subdivisionLabel: "", city: "", school: "", grade: "",
    password: "", confirmPassword: "", phone: "", verification: "", provider: null, appleIdentity: "",
    emailRequired: false, guardianEmail: "", guardianForcedFor: "",
  };
}

export function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

export function list(v: unknown): Record<string, unknown>[] {
  return Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => typeof x === "object" && x !== null) : [];
}

export function readCountries(answer: unknown): Country[] {
  return list(answer)
    .filter((c) => typeof c._id === "string" && typeof c.name === "string")
    .map((c) => ({
      _id: c._id as string,
      name: c.name as string,
      subdivisionRequired: c.subdivisionRequired === true,
      subdivisionLabel: str(c.subdivisionLabel),
    }));
}

export function readNamed(answer: unknown): Named[] {
  return list(answer)
    .filter((c) => typeof c._id === "string" && typeof c.name === "string")
    .map((c) => ({ _id: c._id as string, name: c.name as string }));
}

/** The sentence for a failure of the code, check and create calls. */
export function codeFailureText(failure: unknown): string {
  if (isApiError(failure) && failure.status === 429) return regTexts.tooManyCodes;
  return errorText(failure);
}

export function copyForm(form: RegistrationForm): RegistrationForm {
  return { ...form };
}

/** The one reactive record the screen draws and every part of the registration changes. */
export function registrationState() {
  return reactive({
    form: emptyForm(),
    step: "email" as Step,
    errors: {} as Record<string, string>,
    message: null as string | null,
    digits: ["", "", "", "", "", ""],
    codeSent: false,
    sentAt: null as number | null,
    spent: null as null | "code" | "google",
    askAgain: false,
    certificateNote: false,
    privateEmail: false,
    countrySearch: "",
    countries: [] as Country[],
    country: null as Country | null,
    subdivisions: [] as Named[],
    subdivisionsFailed: false,
    grades: [] as Named[],
    gradesFailed: false,
    busy: null as null | "send" | "confirm" | "check" | "create",
    providerBusy: false,
    acceptTerms: false,
    acceptResetLink: false,
    now: Date.now(),
  });
}

export type RegistrationState = ReturnType<typeof registrationState>;
