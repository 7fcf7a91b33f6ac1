// The registration form and everything it does: the five steps, the e-mail code, the provider
// answers, the local and service checks, and creating the account. The screen draws it.

import { api, reportError } from "../../client/call";
import { navigate } from "../../router/navigation";
import { sessionState } from "../../session/store";
import { startRegisterLink, type SocialRegistration } from "../../session/signin";
import { buildSettings } from "../../app/buildSettings";
import { guardianText, regTexts } from "./texts";
import {
  cooldownSeconds, isBirthDate, subdivisionLabel, isEmailAddress, needsGuardian, toRecordLetters, today,
  transliterateName, usableForGuardian,
} from "./rules";
import {
  codeFailureText, copyForm, list, registrationState, steps, str, type RegistrationDraft, type Step,
} from "./form";
import { createPlaceLists } from "./places";
import { createEmailCode } from "./emailCode";
import { createAccountCreation } from "./accountCreation";

export {
  codeFailureText, emptyForm, readNamed, steps,
  type Country, type Named, type RegistrationDraft, type RegistrationForm, type Step,
} from "./form";
export { COUNTRY_SEARCH_DELAY_MS } from "./places";

export function createRegistration() {
  const s = registrationState();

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

  const { searchCountries, loadGrades, loadSubdivisions, typeCountry, chooseCountry, stopSearch } = createPlaceLists(s);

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

  const { sendCode, typeDigits, confirmCode, differentAddress, useEmailCodeInstead } = createEmailCode(s, {
    cooldown,
    startCooldown,
    setError,
  });

  // ---- creating the account ----

  const { body, create } = createAccountCreation(s, {
    guardianNeeded,
    addressFromProvider,
    canCreate,
    serviceCheck,
    setError,
  });

  function dispose(): void {
    if (ticker !== null) clearInterval(ticker);
    stopSearch();
    ticker = null;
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
