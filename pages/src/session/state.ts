// What every screen knows about the signed-in student: the store's reactive state and its shapes.

import { reactive } from "vue";
import type { SessionStatus } from "../client/commands";
import type { Provider } from "../screens/signin/texts";

export interface PendingLink {
  provider: Provider;
  origin: "existing-account" | "register";
  linkToken: string;
  expiresAt: number;
  accountEmail: string | null;
  providerEmail: string | null;
}

export interface ExistingAccount {
  provider: Provider;
  email: string;
  signInOptions: string[];
}

export interface SocialRegistration {
  provider: Provider;
  email: string;
  isPrivateEmail: boolean;
  emailRequired: boolean;
  firstName: string;
  lastName: string;
  nameSource: string;
  token: string;
  organization: string;
  linkToken: string | null;
  linkExpiresAt: string | null;
  linkReceivedAt: number | null;
}

export interface LinkConfirmQuestion {
  provider: Provider;
  providerEmail: string | null;
  accountEmail: string;
}

export interface SessionNotice {
  tone: "ok" | "bad";
  text: string;
}

export interface DeletionDone {
  purgeDate: string | null;
  emailSentTo: string | null;
}

export interface Country {
  tz?: string;
  [key: string]: unknown;
}

export interface DeletionNotice {
  status: "cancelled";
  cancelledAt: string;
  message: string;
}

export interface Notice {
  tone: string;
  text: string;
}

export interface SessionState {
  view: SessionStatus | null;
  opening: boolean;
  problem: string | null;
  retry: boolean;
  country: Country | null;
  subdivision: Record<string, unknown> | null;
  socialRegistration: SocialRegistration | null;
  registrationDraft: unknown;
  pendingLink: PendingLink | null;
  existingAccount: ExistingAccount | null;
  linkConfirm: LinkConfirmQuestion | null;
  prefillUsername: string | null;
  notice: Notice | null;
  deletionNotice: DeletionNotice | null;
  deletionDone: DeletionDone | null;
}

export function freshState(): SessionState {
  return {
    view: null,
    opening: false,
    problem: null,
    retry: false,
    country: null,
    subdivision: null,
    socialRegistration: null,
    registrationDraft: null,
    pendingLink: null,
    existingAccount: null,
    linkConfirm: null,
    prefillUsername: null,
    notice: null,
    deletionNotice: null,
    deletionDone: null,
  };
}

export const sessionState = reactive<SessionState>(freshState());
