// The sentences of signing in, registering and linking a Google or Apple identity, and the
// sentence for every error code the sign-in and link calls answer. Apostrophes and quotes are
// kept exactly as written: some are straight, some curly.

import { isApiError } from "../../client/failure";
import { errorText } from "../../errors/errorText";

export type Provider = "google" | "apple";

export const signInTexts = {
  signin_apple: "Continue with Apple",
  signin_google: "Continue with Google",
  signin_apple_waiting: "Finish signing in with Apple in your browser, then come back here.",
  signin_google_waiting: "Finish signing in with Google in your browser, then come back here.",
  signin_apple_unavailable: "Sign in with Apple is not available right now. Use another way to sign in.",
  signin_google_unavailable: "Sign in with Google is not available right now. Use another way to sign in.",
  signin_account_unavailable: "This account cannot sign in here. Please contact support.",
  signin_suspended: "Sign-in is temporarily unavailable. Please try again later.",
  signin_unexpected: "Something went wrong. Please try again.",
  signin_apple_iphone_hint:
    "Signed up with Apple on an iPhone or iPad? Use “Forgot password?” to set a password for signing in here.",
  signin_or: "or",
  auth_existing_title: "You already have an account",
  auth_existing_password: "Sign in with password",
  auth_forgot: "Forgot password?",
  auth_cancel: "Cancel",
  auth_link_dismiss: "Don't link",
  link_confirm_add: "Add",
  // registration
  reg_name_certificate: "Name printed on your certificates (required for the olympiad)",
  reg_phone: "Phone (optional)",
  reg_have_account: "I already have an account — link it",
  reg_apple_caption: "Your Apple Account will sign you in.",
  reg_google_caption: "Your Google account will sign you in.",
  reg_apple_spent:
    "Your Apple sign-in has expired, so the account was not created. Continue with Apple again to finish — everything you typed is kept.",
  reg_apple_lost_answer:
    "The answer did not come back. Your account may already have been created — continue with Apple again to find out; everything you typed is kept.",
  reg_apple_no_email:
    "Your Apple Account doesn't share an email address. Enter your email address and we'll send you a 6-digit code to confirm it.",
  // sign-in methods of the account screen
  methods_title: "Sign-in methods",
  methods_password: "Password",
  methods_password_set: "Set",
  methods_password_not_set: "Not set",
  methods_password_set_link: "Email me a link to set a password",
  methods_apple: "Apple",
  methods_google: "Google",
  methods_linked_private: "Linked · private Apple address",
  methods_linked: "Linked",
  methods_not_linked: "Not linked",
  methods_remove: "Remove",
  methods_keep: "Keep",
  methods_remove_apple_title: "Remove Sign in with Apple?",
  methods_remove_apple_body:
    "You will no longer be able to sign in with this Apple Account, and you will be signed out on your other devices. You can still sign in with your other methods.",
  methods_remove_apple_private:
    "Your account email is a private Apple address. After you remove Sign in with Apple, emails to it may stop reaching you. Change your account email first, under Profile on your olympiad's website.",
  methods_remove_google_title: "Remove Sign in with Google?",
  methods_remove_google_body:
    "You will no longer be able to sign in with this Google account, and you will be signed out on your other devices. You can still sign in with your other methods.",
  methods_last_method: "This is your only way to sign in, so it can't be removed.",
  methods_load_failed: "Your sign-in methods could not be loaded.",
  methods_retry: "Try again",
} as const satisfies Record<string, string>;

export function providerName(provider: Provider | string | null | undefined): "Apple" | "Google" {
  return provider === "google" ? "Google" : "Apple";
}

export function unavailableText(provider: Provider): string {
  return provider === "google" ? signInTexts.signin_google_unavailable : signInTexts.signin_apple_unavailable;
}

export function waitingText(provider: Provider): string {
  return provider === "google" ? signInTexts.signin_google_waiting : signInTexts.signin_apple_waiting;
}

export function linkedText(provider: Provider | string): string {
  return "Sign in with " + providerName(provider) + " is now linked to your account.";
}

export function linkPromptText(provider: Provider | string): string {
  return "Sign in to the account you want to add Sign in with " + providerName(provider) + " to.";
}

export function existingAccountText(email: string, provider: Provider | string): string {
  return email + " already has an account. Sign in to it once to add Sign in with " + providerName(provider) + ".";
}

export function linkConfirmTitle(provider: Provider | string): string {
  return "Add Sign in with " + providerName(provider) + " to this account?";
}

export function linkConfirmBody(
  provider: Provider | string,
  providerEmail: string | null | undefined,
  accountEmail: string | null | undefined,
): string {
  const name = providerName(provider);
  const who = providerEmail ? providerEmail : provider === "google" ? "your Google account" : "your Apple Account";
  return (
    "Sign in with " + name + " (" + who + ") will be added to " + (accountEmail ?? "") +
    ". From then on, Continue with " + name + " signs in to this account."
  );
}

/** The sentence for an error code of the sign-in and link calls, or null for a code not listed. */
export function signInCodeText(code: string, provider: Provider | string = "apple"): string | null {
  const name = providerName(provider);
  switch (code) {
    case "APPLE_NOT_AVAILABLE":
      return signInTexts.signin_apple_unavailable;
    case "INVALID_REQUEST":
      return "This sign-in request is not valid. Please try again.";
    case "AUTH_ATTEMPT_EXPIRED":
      return "This sign-in attempt has expired. Please try again.";
    case "AUTH_ATTEMPT_UNVERIFIED":
      return "This sign-in attempt could not be verified. Please try again.";
    case "APPLE_TOKEN_INVALID":
      return "This Apple sign-in could not be verified. Please try again.";
    case "GOOGLE_TOKEN_INVALID":
      return "This Google sign-in could not be verified. Please try again.";
    case "ACCOUNT_UNAVAILABLE":
      return signInTexts.signin_account_unavailable;
    case "SIGNIN_SUSPENDED":
      return signInTexts.signin_suspended;
    case "LINK_TOKEN_INVALID":
      return "This request has expired. Continue with " + name + " again to link your account.";
    case "PROXY_SESSION":
      return "Not available while signed in as another user.";
    case "APPLE_ID_IN_USE":
      return "This Apple Account is already used by another account. Continue with Apple to sign in to that account.";
    case "ACCOUNT_HAS_OTHER_APPLE_ID":
      return "Your account is already linked to a different Apple Account. Remove it under Sign-in methods first.";
    case "GOOGLE_ACCOUNT_IN_USE":
      return "This Google account is already used by another account. Continue with Google to sign in to that account.";
    case "ACCOUNT_HAS_OTHER_GOOGLE_ACCOUNT":
      return "Your account is already linked to a different Google account. Remove it under Sign-in methods first.";
    case "LAST_SIGN_IN_METHOD":
      return "You can't remove your only way to sign in. Add a password or another sign-in method first.";
    case "NOT_LINKED":
      return "Sign in with " + name + " is not linked to this account.";
    case "ACCOUNT_DELETION_SCHEDULED":
      return "Your account is scheduled for deletion. Sign in again to cancel the deletion, then try again.";
    case "ACCOUNT_DELETION_IN_PROGRESS":
      return "This account is being deleted.";
    case "APPLE_REGISTRATION_EXPIRED":
      return signInTexts.reg_apple_spent;
    case "REGISTRATION_IDENTITY_MISMATCH":
      return "This registration does not match the verified Apple Account.";
    case "ACCOUNT_NOT_FOUND":
      return "Please sign in again.";
    case "subdivision_required":
      return "Choose your state from the list.";
    case "subdivision_invalid":
      return "That state is not available for your country. Choose another.";
    case "subdivision_locked":
      return "Your state is already set. Only the olympiad team can change it.";
    case "subdivision_not_applicable":
      return "Your country does not use states.";
    case "use_main_account":
      return signInTexts.signin_unexpected;
  }
  return null;
}

/** The sentence for a failure of a sign-in or link call: the code's own sentence, else the
 *  general rule, never an empty line. */
export function providerErrorText(failure: unknown, provider: Provider | string = "apple"): string {
  if (isApiError(failure) && typeof failure.code === "string") {
    const text = signInCodeText(failure.code, provider);
    if (text !== null) return text;
  }
  const text = errorText(failure);
  return text === "" || text === "Something went wrong." ? signInTexts.signin_unexpected : text;
}

/** A refusal with status 403 and no code: the account is not a student's. */
export function isNotAStudent(failure: unknown): boolean {
  return isApiError(failure) && failure.status === 403 && (failure.code === undefined || failure.code === null || failure.code === "");
}

/** The deletion outcome sentence of the sign-in screen's "Deletion scheduled" dialog. */
export function deletionDoneText(purgeDate: string | null | undefined, emailSentTo: string | null | undefined): string {
  const date = formatPurgeDate(purgeDate);
  const sent = emailSentTo ? " We sent the details to " + emailSentTo + "." : "";
  return (
    "Your account will be deleted on " + date + "." + sent +
    " Changed your mind? Sign in again before " + date + " and your account stays."
  );
}

const months = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];

/** A YYYY-MM-DD date as "1 March 2027"; anything else as it is, a missing one empty. */
export function formatPurgeDate(value: string | null | undefined): string {
  if (typeof value !== "string") return "";
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!m) return value;
  const month = Number(m[2]);
  if (month < 1 || month > 12) return value;
  return `${Number(m[3])} ${months[month - 1]} ${m[1]}`;
}
