// The registration form and everything it does: the five steps, the e-mail code, the provider
// answers, the local and service checks, and creating the account. The screen draws it.

import { reactive } from "vue";
import { api, reportError } from "../../client/call";
import * as cmd from "../../client/commands";
import { isApiError, isNetworkFailure } from "../../client/failure";
import { errorText } from "../../errors/errorText";
import { navigate, router } from "../../router/navigation";
import { sessionState } from "../../session/store";
import { afterSignIn, signIn, startRegisterLink, type SocialRegistration } from "../../session/signin";
import { signInCodeText, signInTexts, type Provider } from "../signin/texts";
import { buildSettings } from "../../app/buildSettings";
import { guardianText, regTexts } from "./texts";
import {
  cooldownSeconds, isBirthDate, subdivisionLabel, isEmailAddress, needsGuardian, spreadDigits, toRecordLetters, today,
  transliterateName, usableForGuardian,
} from "./rules";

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

function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function list(v: unknown): Record<string, unknown>[] {
  return Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => typeof x === "object" && x !== null) : [];
}

function readCountries(answer: unknown): Country[] {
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

function copyForm(form: RegistrationForm): RegistrationForm {
  return { ...form };
}

export const COUNTRY_SEARCH_DELAY_MS = 300;

export function createRegistration() {
  const s = reactive({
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

  // ---- derived ----

  const isProvider = () => s.form.provider !== null;
  const addressFromProvider = () => isProvider() && !s.form.emailRequired;
  const guardianNeeded = () => needsGuardian(s.form.birth, today(), s.form.guardianForcedFor);
  const cooldown = () => cooldownSeconds(s.sentAt, s.now);
  const linkOffered = () => Boolean(sessionState.socialRegistration?.linkToken) && isProvider();
  const accountAddressForGuardian = () =>
    usableForGuardian(s.form.email, s.privateEmail, buildSettings.appleRelayDomain) ? s.form.email.trim() : null;
  const canCreate = () =>
    s.acceptTerms &&
    (isProvider() || s.acceptResetLink) &&
    s.form.verification !== "" &&
    s.form.organization !== "" &&
    s.form.countryId !== "" &&
    (!s.form.subdivisionRequired || s.form.subdivisionId !== "");
  const showAskAgain = () => isProvider() && (s.spent !== null || s.askAgain);

  let ticker: ReturnType<typeof setInterval> | null = null;
  function tick(): void {
    s.now = Date.now();
    if (cooldown() === 0 && ticker !== null) {
      clearInterval(ticker);
      ticker = null;
    }
  }
  function startCooldown(): void {
    s.sentAt = Date.now();
    s.now = s.sentAt;
    if (ticker === null) ticker = setInterval(tick, 1000);
  }

  // ---- lists ----

  let countryTimer: ReturnType<typeof setTimeout> | null = null;
  let subdivisionAsk = 0;

  async function searchCountries(text: string): Promise<void> {
    try {
      const q = text.trim();
      const answer = await api("svo", "GET", "/api/utils/geo/country-data", q === "" ? {} : { query: { search: q } });
      if (s.country === null) s.countries = readCountries(answer);
    } catch (failure) {
      void reportError("register.countries", failure);
    }
  }

  async function loadGrades(): Promise<void> {
    s.gradesFailed = false;
    try {
      s.grades = readNamed(await api("svo", "GET", "/api/statics/grade/fetch"));
      s.gradesFailed = s.grades.length === 0;
    } catch (failure) {
      void reportError("register.grades", failure);
      s.grades = [];
      s.gradesFailed = true;
    }
  }

  async function loadSubdivisions(): Promise<void> {
    const country = s.country;
    if (!country || !country.subdivisionRequired) return;
    const ask = ++subdivisionAsk;
    s.subdivisionsFailed = false;
    try {
      const answer = await api("svo", "GET", "/api/utils/geo/subdivisions", { query: { country: country._id } });
      if (ask !== subdivisionAsk || s.country?._id !== country._id) return;
      s.subdivisions = readNamed(answer);
    } catch (failure) {
      if (ask !== subdivisionAsk || s.country?._id !== country._id) return;
      void reportError("register.subdivisions", failure);
      s.subdivisions = [];
      s.subdivisionsFailed = true;
    }
  }

  function typeCountry(text: string): void {
    s.countrySearch = text;
    s.country = null;
    s.form.countryId = "";
    s.form.subdivisionId = "";
    s.form.subdivisionRequired = false;
    s.form.subdivisionLabel = "";
    s.subdivisions = [];
    s.subdivisionsFailed = false;
    subdivisionAsk++;
    delete s.errors.country;
    delete s.errors.subdivision;
    if (countryTimer !== null) clearTimeout(countryTimer);
    countryTimer = setTimeout(() => {
      countryTimer = null;
      void searchCountries(text);
    }, COUNTRY_SEARCH_DELAY_MS);
  }

  function chooseCountry(country: Country): void {
    s.country = country;
    s.countrySearch = country.name;
    s.form.countryId = country._id;
    s.form.subdivisionRequired = country.subdivisionRequired;
    s.form.subdivisionLabel = country.subdivisionLabel;
    s.form.subdivisionId = "";
    s.subdivisions = [];
    delete s.errors.country;
    void loadSubdivisions();
  }

  // ---- provider answers and drafts ----

  function applyProviderAnswer(reg: SocialRegistration, opening: boolean): void {
    const reset = opening || s.form.provider !== reg.provider || s.form.provider === null;
    const changed = s.form.provider !== reg.provider;
    const apple = reg.provider === "apple";
    const f = s.form;
    f.provider = reg.provider;
    f.emailRequired = apple && reg.emailRequired;
    f.appleIdentity = apple ? reg.token : "";
    s.privateEmail = apple && reg.isPrivateEmail && !f.emailRequired;
    if (f.emailRequired) {
      if (reset || changed) {
        f.email = "";
        f.verification = "";
      }
    } else {
      f.email = reg.email;
      f.verification = reg.token;
    }
    if (reset || (f.firstName === "" && f.lastName === "")) {
      const none = apple && reg.nameSource === "none";
      f.firstName = none ? "" : transliterateName(reg.firstName);
      f.lastName = none ? "" : transliterateName(reg.lastName);
      s.certificateNote = f.firstName === "" || f.lastName === "";
    }
    if (f.organization === "" && joinable.includes(reg.organization)) f.organization = reg.organization;
    s.spent = null;
    s.askAgain = false;
    if (reset) {
      s.codeSent = false;
      s.step = f.emailRequired ? "email" : "identity";
    } else if (f.emailRequired) {
      s.spent = "code";
      s.codeSent = false;
      s.digits = ["", "", "", "", "", ""];
      s.step = "email";
    }
  }

  function restoreDraft(draft: RegistrationDraft): void {
    s.form = copyForm(draft.draft);
    s.step = draft.step;
    s.certificateNote = draft.certificateLabel;
    s.privateEmail = draft.isPrivateEmail;
    s.codeSent = draft.codeSent;
    if (s.form.countryId !== "") {
      s.country = {
        _id: s.form.countryId,
        name: draft.countryName,
        subdivisionRequired: s.form.subdivisionRequired,
        subdivisionLabel: s.form.subdivisionLabel,
      };
      s.countrySearch = draft.countryName;
      void loadSubdivisions();
    }
  }

  function draft(): RegistrationDraft {
    return {
      draft: copyForm(s.form),
      step: s.step,
      certificateLabel: s.certificateNote,
      isPrivateEmail: s.privateEmail,
      codeSent: s.codeSent,
      countryName: s.country?.name ?? "",
    };
  }

  /** On opening: a kept draft of the same provider, else the provider answer, else a fresh form. */
  function open(): void {
    const reg = sessionState.socialRegistration;
    const kept = sessionState.registrationDraft as RegistrationDraft | null;
    if (reg && kept && kept.draft?.provider === reg.provider) {
      restoreDraft(kept);
      sessionState.registrationDraft = null;
      applyProviderAnswer(reg, false);
    } else if (reg) {
      applyProviderAnswer(reg, true);
    }
    void searchCountries("");
    void loadGrades();
  }

  /** A new provider answer arrived while the screen was open (the ask-again buttons). */
  function providerAnswered(reg: SocialRegistration): void {
    applyProviderAnswer(reg, false);
  }

  async function linkExisting(): Promise<void> {
    if (s.busy !== null || s.providerBusy) return;
    await startRegisterLink(draft());
  }

  // ---- steps ----

  function next(step: Step): Step {
    if (step === "school" && isProvider()) return "review";
    return steps[Math.min(steps.indexOf(step) + 1, steps.length - 1)];
  }

  /** The step before, or null when Back leaves for the sign-in screen. */
  function previous(step: Step): Step | null {
    if (isProvider()) {
      if (step === "review") return "school";
      if (step === "email") return null;
      if (step === "identity" && addressFromProvider()) return null;
    }
    const at = steps.indexOf(step);
    return at <= 0 ? null : steps[at - 1];
  }

  async function backToSignIn(): Promise<void> {
    sessionState.socialRegistration = null;
    sessionState.registrationDraft = null;
    await navigate({ name: "signin" });
  }

  async function back(): Promise<void> {
    const to = previous(s.step);
    s.message = null;
    if (to === null) {
      if (isProvider()) await backToSignIn();
      else await navigate({ name: "signin" });
      return;
    }
    s.step = to;
  }

  function canEdit(step: Step): boolean {
    return !(isProvider() && (step === "email" || step === "account"));
  }

  function edit(step: Step): void {
    if (canEdit(step)) {
      s.message = null;
      s.step = step;
    }
  }

  function setError(field: string, text: string): void {
    s.errors = { ...s.errors, [field]: text };
  }

  function refuse(field: string, text: string): false {
    setError(field, text);
    return false;
  }

  function localCheck(step: Step): boolean {
    const f = s.form;
    s.errors = {};
    if (step === "identity") {
      if (isProvider() && f.organization === "") return refuse("organization", regTexts.chooseOlympiad);
      if (f.sex === "") return refuse("sex", "Required.");
      if (!isBirthDate(f.birth)) return refuse("birth", "Required, as DD/MM/YYYY.");
      if (guardianNeeded()) {
        if (f.guardianEmail.trim() === "") return refuse("guardianEmail", guardianText("pc.err.required"));
        if (!isEmailAddress(f.guardianEmail)) return refuse("guardianEmail", guardianText("pc.err.invalid"));
      }
    } else if (step === "school") {
      if (f.countryId === "") return refuse("country", "Choose your country from the list.");
      if (f.subdivisionRequired && f.subdivisionId === "") {
        return refuse("subdivision", "Choose your " + subdivisionLabel(f.subdivisionLabel).toLowerCase() + " from the list.");
      }
      if (f.grade.trim() === "") return refuse("grade", "Choose your grade.");
    } else if (step === "account" && !isProvider()) {
      if (f.password === "") return refuse("password", "Required.");
      if (f.password !== f.confirmPassword) return refuse("confirmPassword", "The two passwords do not match.");
    }
    return true;
  }

  function checkBody(step: Step): { obj: Record<string, unknown>; fields: string[] } | null {
    const f = s.form;
    if (step === "identity") {
      const obj: Record<string, unknown> = {
        firstName: toRecordLetters(f.firstName), lastName: toRecordLetters(f.lastName), birth: f.birth, sex: f.sex,
      };
      const fields = ["firstName", "lastName", "birth", "sex"];
      if (guardianNeeded()) {
        obj.guardianEmail = f.guardianEmail.trim();
        fields.push("guardianEmail");
      }
      return { obj, fields };
    }
    if (step === "school") {
      const fields = ["school", "grade", "country", "city"];
      if (f.subdivisionRequired) fields.push("subdivision");
      return {
        obj: {
          school: toRecordLetters(f.school), city: toRecordLetters(f.city), grade: f.grade,
          country: f.countryId, subdivision: f.subdivisionId,
        },
        fields,
      };
    }
    if (step === "account") {
      return {
        obj: { email: f.email, password: f.password, confirmPassword: f.confirmPassword, phone: f.phone },
        fields: isProvider() ? ["email", "phone"] : ["email", "password", "confirmPassword", "phone"],
      };
    }
    return null;
  }

  /** The service check of a step; true when it found nothing. */
  async function serviceCheck(step: Step): Promise<boolean> {
    const body = checkBody(step);
    if (!body) return true;
    let answer: unknown;
    try {
      answer = await api("svo", "POST", "/api/user/validation/validate", { body: body });
    } catch (failure) {
      void reportError("register.validate", failure);
      s.message = codeFailureText(failure);
      return false;
    }
    const found = list(answer);
    if (found.length === 0) return true;
    const errors = { ...s.errors };
    for (const e of found) {
      const field = str(e.field);
      if (field !== "" && errors[field] === undefined) errors[field] = str(e.message);
    }
    s.errors = errors;
    return false;
  }

  async function proceed(): Promise<void> {
    if (s.busy !== null || s.providerBusy) return;
    const step = s.step;
    s.message = null;
    if (!localCheck(step)) return;
    s.busy = "check";
    try {
      if (!(await serviceCheck(step))) return;
    } finally {
      s.busy = null;
    }
    s.step = next(step);
  }

  function blurName(field: "firstName" | "lastName" | "city" | "school"): void {
    s.form[field] = toRecordLetters(s.form[field]);
  }

  /** The olympiad chosen by its toggle; the refusal for having none goes with the choice. */
  function chooseOlympiad(slug: string): void {
    s.form.organization = slug;
    if (s.errors.organization !== undefined) {
      const { organization: _dropped, ...rest } = s.errors;
      s.errors = rest;
    }
  }

  function typeGuardian(value: string): void {
    s.form.guardianEmail = value;
    if (s.errors.guardianEmail !== undefined) {
      const { guardianEmail: _dropped, ...rest } = s.errors;
      s.errors = rest;
    }
  }

  // ---- the e-mail code ----

  async function sendCode(): Promise<void> {
    if (s.busy !== null || s.providerBusy || cooldown() > 0) return;
    s.message = null;
    s.errors = {};
    if (s.form.organization === "") return setError("organization", regTexts.chooseOlympiad);
    const email = s.form.email.trim();
    if (!email.includes("@")) return setError("email", regTexts.enterAddress);
    s.busy = "send";
    try {
      await api("svo", "POST", "/api/user/pre-signup/email-confirmation/send-code", { body: { email } });
      startCooldown();
      s.codeSent = true;
      s.spent = null;
      s.digits = ["", "", "", "", "", ""];
    } catch (failure) {
      void reportError("register.send-code", failure);
      s.message = codeFailureText(failure);
    } finally {
      s.busy = null;
    }
  }

  /** Typing or pasting into a code box; answers the box to focus. */
  function typeDigits(index: number, typed: string): number {
    const { boxes, focus } = spreadDigits(s.digits, index, typed);
    s.digits = boxes;
    return focus;
  }

  async function confirmCode(): Promise<void> {
    const code = s.digits.join("");
    if (s.busy !== null || code.length !== 6) return;
    s.message = null;
    s.errors = {};
    s.busy = "confirm";
    try {
      const answer = await api<{ token?: unknown }>("svo", "POST", "/api/user/pre-signup/email-confirmation/confirm", {
        body: { email: s.form.email.trim(), code },
      });
      const token = str(answer?.token);
      if (token === "") {
        setError("code", regTexts.codeMismatch);
        return;
      }
      s.form.verification = token;
      s.spent = null;
      s.askAgain = false;
      s.step = "identity";
    } catch (failure) {
      void reportError("register.confirm", failure);
      setError("code", regTexts.codeMismatch);
    } finally {
      s.busy = null;
    }
  }

  function differentAddress(): void {
    s.form.verification = "";
    s.spent = null;
    s.codeSent = false;
    s.digits = ["", "", "", "", "", ""];
    s.errors = {};
    s.message = null;
  }

  function useEmailCodeInstead(): void {
    const f = s.form;
    f.provider = null;
    f.appleIdentity = "";
    f.verification = "";
    f.password = "";
    f.confirmPassword = "";
    f.emailRequired = false;
    s.privateEmail = false;
    sessionState.socialRegistration = null;
    s.spent = "google";
    s.askAgain = false;
    s.codeSent = false;
    s.digits = ["", "", "", "", "", ""];
    s.errors = {};
    s.message = null;
    s.step = "email";
  }

  // ---- creating the account ----

  function body(): Record<string, unknown> {
    const f = s.form;
    const rl = (v: string) => toRecordLetters(v.trim()).trim();
    const residenceInfo: Record<string, unknown> = {
      school: rl(f.school), grade: f.grade.trim(), country: f.countryId, city: rl(f.city),
    };
    if (f.subdivisionId !== "") residenceInfo.subdivision = f.subdivisionId;
    const contactInfo: Record<string, unknown> = { email: f.email, mailToken: f.verification, phone: f.phone.trim() };
    if (f.provider === "google") contactInfo.isGoogle = true;
    if (f.provider === null) {
      contactInfo.password = f.password;
      contactInfo.confirmPassword = f.confirmPassword;
    }
    const out: Record<string, unknown> = {
      personalInfo: { firstName: rl(f.firstName), lastName: rl(f.lastName), birth: f.birth, sex: f.sex },
      residenceInfo,
      contactInfo,
      refCodeData: { active: "false", refCode: "" },
      _verification: f.verification,
      userType: "student",
      organization: f.organization,
    };
    if (f.provider === "apple") out._appleIdentity = f.appleIdentity;
    if (guardianNeeded()) out.guardian = { email: f.guardianEmail.trim() };
    return out;
  }

  /** After the account exists: the guardian line once the consent status says it was sent. */
  async function consentLine(consent: Promise<unknown> | null, userId: string | null | undefined): Promise<void> {
    if (!consent) return;
    const status = (await consent) as Record<string, unknown> | null;
    if (!status || status.enabled !== true || status.state !== "pending") return;
    const email = str(status.guardianEmail);
    if (email === "") return;
    if (router.currentRoute.value.name !== "picker" || sessionState.view?.svoUserId !== userId) return;
    if (sessionState.notice?.tone === "bad") return;
    const line = guardianText("pc.reg.sent", email);
    sessionState.notice = sessionState.notice ? { tone: "ok", text: sessionState.notice.text + " " + line } : { tone: "ok", text: line };
  }

  function askConsent(needed: boolean): Promise<unknown> | null {
    if (!needed) return null;
    return api("svo", "GET", "/api/user/my/parental-consent").catch(() => null);
  }

  async function create(): Promise<void> {
    if (s.busy !== null || s.providerBusy || !canCreate()) return;
    const f = s.form;
    const provider = f.provider;
    const guardian = guardianNeeded();
    s.message = null;
    s.errors = {};
    s.busy = "create";
    try {
      if (provider !== null && !(await serviceCheck("account"))) return;
      let view;
      try {
        view = await cmd.registerStudent(body(), true);
      } catch (failure) {
        void reportError("register.submit", failure);
        await createFailed(failure, guardian);
        return;
      }
      void cmd.startNotificationsAfterSignIn("register.notify");
      const consent = askConsent(guardian);
      await afterSignIn(view, [], provider);
      await consentLine(consent, view?.svoUserId);
    } finally {
      s.busy = null;
    }
  }

  async function createFailed(failure: unknown, guardian: boolean): Promise<void> {
    const f = s.form;
    const e = isApiError(failure) ? failure : null;
    const code = typeof e?.code === "string" ? e.code : "";
    const is400 = e?.status === 400;
    if (isNetworkFailure(e) && f.provider === null) {
      try {
        await signIn(f.email.trim(), f.password, true);
        void cmd.startNotificationsAfterSignIn("register.notify");
        const consent = askConsent(guardian);
        await consentLine(consent, sessionState.view?.svoUserId);
        return;
      } catch (again) {
        void reportError("register.submit", again);
      }
    }
    if (is400 && ["guardian_email_required", "guardian_email_invalid", "guardian_email_same_as_account"].includes(code)) {
      if (code === "guardian_email_required") f.guardianForcedFor = f.birth;
      const key = code === "guardian_email_required" ? "pc.err.required" : code === "guardian_email_invalid" ? "pc.err.invalid" : "pc.err.same";
      s.step = "identity";
      setError("guardianEmail", guardianText(key));
      return;
    }
    if (code === "subdivision_required" || code === "subdivision_invalid") {
      if (code === "subdivision_invalid") f.subdivisionId = "";
      s.step = "school";
      setError("subdivision", signInCodeText(code) ?? e?.message ?? "");
      return;
    }
    if (f.provider !== null) {
      s.askAgain = true;
      if (isNetworkFailure(e)) {
        s.message = f.provider === "apple" ? signInTexts.reg_apple_lost_answer : regTexts.googleLostAnswer;
        return;
      }
    }
    const said = (e?.serverMessage || e?.message || "").toLowerCase();
    if (is400 && (code === "APPLE_REGISTRATION_EXPIRED" || said.includes("verification code"))) {
      f.verification = "";
      if ((f.provider !== null && addressFromProvider()) || code === "APPLE_REGISTRATION_EXPIRED") {
        s.spent = f.provider === "google" ? "google" : "code";
        s.askAgain = true;
        s.message = f.provider === "google" ? regTexts.googleSpent : signInTexts.reg_apple_spent;
      } else {
        s.spent = "code";
        s.codeSent = false;
        s.digits = ["", "", "", "", "", ""];
        s.step = "email";
      }
      return;
    }
    s.message = codeFailureText(failure);
  }

  function dispose(): void {
    if (ticker !== null) clearInterval(ticker);
    if (countryTimer !== null) clearTimeout(countryTimer);
    ticker = null;
    countryTimer = null;
  }

  return {
    s,
    isProvider, addressFromProvider, guardianNeeded, cooldown, linkOffered, accountAddressForGuardian, canCreate,
    showAskAgain, canEdit, previous,
    open, providerAnswered, linkExisting, back, backToSignIn, edit, proceed, blurName, chooseOlympiad, typeGuardian,
    typeCountry, chooseCountry, loadSubdivisions, loadGrades,
    sendCode, typeDigits, confirmCode, differentAddress, useEmailCodeInstead, create, dispose,
    body,
  };
}

export type Registration = ReturnType<typeof createRegistration>;

const joinable = ["fonmarra", "brevolt", "caskene", "dovrani", "estrelia"];
