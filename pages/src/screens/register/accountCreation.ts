// Creating the account: the record sent, the failures the service answers with and where
// each one takes the student back to, and the guardian's consent line once it exists.

import { api, reportError } from "../../client/call";
import * as cmd from "../../client/commands";
import { isApiError, isNetworkFailure } from "../../client/failure";
import { router } from "../../router/navigation";
import { sessionState } from "../../session/store";
import { afterSignIn, signIn } from "../../session/signin";
import { signInCodeText, signInTexts } from "../signin/texts";
import { codeFailureText, str, type RegistrationState } from "./form";
import { toRecordLetters } from "./rules";
import { guardianText, regTexts } from "./texts";

export interface AccountCreationNeeds {
  guardianNeeded: () => boolean;
  addressFromProvider: () => boolean;
  canCreate: () => boolean;
  serviceCheck: (step: "account") => Promise<boolean>;
  setError: (field: string, text: string) => void;
}

export function createAccountCreation(
  s: RegistrationState,
  { guardianNeeded, addressFromProvider, canCreate, serviceCheck, setError }: AccountCreationNeeds,
) {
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
      void cmd.startNotificationsAfterSignIn("register.notify", sessionState.view?.organization ?? null);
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
        void cmd.startNotificationsAfterSignIn("register.notify", sessionState.view?.organization ?? null);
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

  return { body, create };
}
