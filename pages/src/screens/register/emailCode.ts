// The e-mail code: sending it, typing it into the boxes, confirming it, and giving it up for
// another address or for the e-mail code instead of a provider.

import { api, reportError } from "../../client/call";
import { sessionState } from "../../session/store";
import { codeFailureText, str, type RegistrationState } from "./form";
import { spreadDigits } from "./rules";
import { regTexts } from "./texts";

export interface EmailCodeNeeds {
  cooldown: () => number;
  startCooldown: () => void;
  setError: (field: string, text: string) => void;
}

export function createEmailCode(s: RegistrationState, { cooldown, startCooldown, setError }: EmailCodeNeeds) {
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

  return { sendCode, typeDigits, confirmCode, differentAddress, useEmailCodeInstead };
}
