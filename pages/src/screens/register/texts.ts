// Fixed texts of the registration: the guardian texts (shared with the parental-consent card
// of the desk) and the sentences of the steps.

export const guardianTexts = {
  "pc.reg.title": "Parent or guardian",
  "pc.reg.body":
    "You are under 16, so a parent or guardian needs to agree to your account. We will email them a link to confirm. You can use your account while you wait.",
  "pc.reg.field": "Parent or guardian's email",
  "pc.reg.caption": "We only use it to ask for their consent and to contact them about this account.",
  "pc.reg.summary": "Parent or guardian",
  "pc.reg.sent": "We emailed {email}. Ask your parent or guardian to open the link.",
  "pc.reg.parent_hint": "If you are a parent or guardian filling in this form, you can use your own email.",
  "pc.reg.use_same": "Use the same email ({email})",
  "pc.err.required": "Enter your parent or guardian's email.",
  "pc.err.invalid": "Enter a valid email address.",
  "pc.err.same": "For students under 13, your parent or guardian's email must be different from your own.",
} as const satisfies Record<string, string>;

export type GuardianKey = keyof typeof guardianTexts;

/** The text with {email} replaced; an empty or missing value leaves the placeholder. */
export function guardianText(key: GuardianKey, email?: string | null): string {
  const text: string = guardianTexts[key];
  return email ? text.split("{email}").join(email) : text;
}

export const stepHeadings = {
  email: "Create an account",
  identity: "About you",
  school: "Where you study",
  account: "Your account",
  review: "Check and create",
} as const;

export const regTexts = {
  codeSentHeading: "Confirm your email",
  spentGoogle:
    "Your Google sign-in could not be used to finish creating the account. Ask for a code at this address instead; everything else you typed is kept.",
  spentCode:
    "The code you confirmed earlier has been spent — creating the account did not finish. Ask for a new code; everything else you typed is kept.",
  willSendCode: "We will send a code to check the address is yours.",
  whichOlympiad: "Which olympiad is this account for?",
  chooseOlympiad: "Choose an olympiad to continue.",
  enterAddress: "Enter the email address you want the account on.",
  codeMismatch: "That code did not match. Codes expire after fifteen minutes.",
  tooManyCodes: "Too many codes have been asked for at this address. Wait about fifteen minutes and try again.",
  googleLostAnswer:
    "The answer did not come back. Your account may already have been created — sign in with Google again to find out; everything you typed is kept.",
  googleSpent:
    "Your Google sign-in has expired, so the account was not created. Sign in with Google again to continue — everything you typed is kept — or use an email code instead.",
  identityLead: "This is what goes on your certificates, so it should match your documents.",
  schoolLead: "Your school decides which rounds you are offered.",
  accountLead: "The phone number is how the olympiad reaches you on exam day.",
  reviewLead: "Everything below goes on your record. Edit anything that is wrong before you create the account.",
  nameCaption: "Names are kept in capital English letters, as they appear on your certificates. You cannot change them yourself later. ",
  schoolCaption:
    "City and school are kept in capital English letters. A spelling the olympiad does not already have is added to a list every olympiad shares, so it is worth getting right.",
  listFailed: "The list did not load. ",
  gradesFailed: "The list of grades did not load. ",
  resetLinkSwitch: "The olympiad may email me a link to reset my password.",
  creating: "Creating your account… this can take half a minute",
  creatingLine: "The account is created in every olympiad at once, so this call is slow on purpose. Do not close the window.",
  useCodeInstead: "Use an email code instead",
} as const;
