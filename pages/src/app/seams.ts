// The points where features built on top of the foundation plug in. Each starts as "nothing to
// do" and is set once by its feature's module when that module loads.

export interface ChallengeMenuItem {
  _id: string;
  name: string;
  icon?: unknown;
  windowEnd?: string | null;
  role?: string;
}

export interface ChallengeMenu {
  items: ChallengeMenuItem[];
  /** Server time minus the local clock when the menu was read, in ms. */
  offset: number;
}

export const seams = {
  /** Repairs a survey left pending by an earlier exam (run after boot lands). */
  repairPendingSurvey: async (): Promise<void> => {},
  /** Forgets the account-deletion progress kept by the deletion screens. */
  forgetDeletionProgress: (): void => {},
  /** Whether the exam window's help pause is on. */
  examHelpPaused: (): boolean => false,
  /** Re-aligns the exam clock with the core. */
  realignExamClock: (): void => {},
  /** Sends one proctoring line of the exam window (action, application id, details). */
  sendExamLine: async (
    _action: string,
    _applicationId: string | null,
    _details: Record<string, unknown>,
  ): Promise<void> => {},
  /** Reads the group-challenge menu of a brand for the sidebar; null when there is none. */
  loadChallengeMenu: null as null | ((brand: string) => Promise<ChallengeMenu>),
  /** The sidebar glyph of a challenge's icon name. */
  challengeIcon: (_icon: unknown, _platform: string): string => "trophy",
};
