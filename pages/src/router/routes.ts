// The route table of the single-page application. Screens that are not written yet are drawn
// by NotBuilt; a feature replaces its route's component when its screen arrives.

import type { Component } from "vue";
import type { RouteRecordRaw } from "vue-router";
import NotBuilt from "../app/NotBuilt.vue";
import { freshPerParams } from "./fresh";
import SignIn from "../screens/signin/SignIn.vue";
import Landing from "../screens/signin/Landing.vue";
import ResetPassword from "../screens/signin/ResetPassword.vue";
import NotAStudent from "../screens/signin/NotAStudent.vue";
import Register from "../screens/register/Register.vue";
import Picker from "../screens/picker/Picker.vue";
import Restoring from "../screens/picker/Restoring.vue";
import ChooseState from "../screens/state/ChooseState.vue";
import Permissions from "../screens/permissions/Permissions.vue";
import Settings from "../screens/settings/Settings.vue";
import About from "../screens/about/About.vue";
import MyExams from "../screens/exams/MyExams.vue";
import AddExam from "../screens/exams/AddExam.vue";
import Results from "../screens/results/Results.vue";
import Certificates from "../screens/results/Certificates.vue";
import Calendar from "../screens/results/Calendar.vue";
import Materials from "../screens/results/Materials.vue";
import Practice from "../screens/results/Practice.vue";
import Checkout from "../screens/checkout/Checkout.vue";
import Notifications from "../screens/notifications/Notifications.vue";
import Announcements from "../screens/notifications/Announcements.vue";
import Account from "../screens/account/Account.vue";
import Devices from "../screens/account/Devices.vue";
import DeleteAccount from "../screens/account/DeleteAccount.vue";
import OgcChallenge from "../screens/ogc/OgcChallenge.vue";
import OgcActivity from "../screens/ogc/OgcActivity.vue";
import OgcInstructions from "../screens/ogc/OgcInstructions.vue";
import OgcStep from "../screens/ogc/OgcStep.vue";
import OgcConsent from "../screens/ogc/OgcConsent.vue";
import Readiness from "../screens/exam/Readiness.vue";
import Terms from "../screens/exam/Terms.vue";
import ExamRoom from "../screens/exam/ExamRoom.vue";
import Aftermath from "../screens/exam/Aftermath.vue";
import Survey from "../screens/exam/Survey.vue";
import Pair from "../screens/exam/Pair.vue";
import JoinCam from "../screens/exam/JoinCam.vue";
import PermissionRefused from "../screens/exam/PermissionRefused.vue";
import DeskDuringExam from "../screens/exam/DeskDuringExam.vue";
import GrandFinal from "../screens/gf/GrandFinal.vue";
import GfSeason from "../screens/gf/GfSeason.vue";
import GfChallenges from "../screens/gf/GfChallenges.vue";
import GfAwards from "../screens/gf/GfAwards.vue";
import GfArena from "../screens/gf/GfArena.vue";

export type WindowKind = "bare" | "main" | "exam" | "checkout";

declare module "vue-router" {
  interface RouteMeta {
    win?: WindowKind;
    nav?: string;
    section?: "gf";
    sidebar?: boolean;
    title?: string;
    built?: boolean;
  }
}

type Row = [name: string, path: string, win: WindowKind, nav: string | undefined, title: string];

const T = "Corvantis";

// name, path, window kind, sidebar entry, title
const rows: Row[] = [
  ["signin", "/signin", "bare", undefined, T],
  ["restoring", "/restoring", "bare", undefined, T],
  ["permissions", "/permissions", "bare", "none", "Permissions — Corvantis"],
  ["picker", "/picker", "bare", undefined, T],
  ["exams", "/exams", "main", "exams", T],
  ["results", "/results", "main", "results", T],
  ["ogc", "/group-challenges/:challengeId", "main", "ogc", T],
  ["ogc-step", "/group-challenges/:challengeId/step/:stepId", "main", "ogc", T],
  ["ogc-activity", "/group-challenges/:challengeId/activity", "main", "ogc", T],
  ["ogc-consent", "/group-challenges/:challengeId/consent", "main", "ogc", T],
  ["ogc-instructions", "/group-challenges/:challengeId/instructions", "main", "ogc", T],
  ["certificates", "/certificates", "main", "certificates", T],
  ["calendar", "/calendar", "main", "calendar", T],
  ["materials", "/materials", "main", "materials", T],
  ["announcements", "/announcements", "main", "announcements", T],
  ["notifications", "/notifications", "main", "notifications", T],
  ["devices", "/devices", "main", "devices", T],
  ["account", "/account", "main", "account", T],
  ["delete-account", "/account/delete", "main", "account", "Delete account — Corvantis"],
  ["about", "/about", "main", "about", T],
  ["settings", "/settings", "main", "settings", "Settings — Corvantis"],
  ["desk-during", "/desk-during", "main", "none", T],
  ["readiness", "/exam/readiness", "exam", undefined, "Before you begin — Corvantis"],
  ["landing", "/welcome", "bare", "none", T],
  ["register", "/register", "bare", "none", "Create an account — Corvantis"],
  ["reset-password", "/reset-password", "bare", "none", "Reset your password — Corvantis"],
  ["choose-state", "/choose-state", "bare", "none", "Choose your state — Corvantis"],
  ["not-a-student", "/not-a-student", "bare", "none", "Students only — Corvantis"],
  ["add-exam", "/exams/add", "main", "exams", "Add an exam — Corvantis"],
  ["joincam", "/joincam", "main", "joincam", "Join as a camera — Corvantis"],
  ["practice", "/practice", "main", "practice", "Brevolt practice — Corvantis"],
  ["pair", "/exam/pair", "exam", "none", "Pair a phone — Corvantis"],
  ["permission", "/exam/permission", "exam", "none", "Permission refused — Corvantis"],
  ["terms", "/exam/rules", "exam", undefined, "Before you start — Corvantis"],
  ["room", "/exam/room", "exam", undefined, "Exam — Corvantis"],
  ["survey", "/exam/survey", "exam", "none", "About this exam — Corvantis"],
  ["aftermath", "/exam/aftermath", "exam", undefined, "Exam — Corvantis"],
  ["gf", "/gf", "main", "gf", "Grand Final — Corvantis"],
  ["gf-season", "/gf/season/:seasonId", "main", "gf-season", "Grand Final — Corvantis"],
  ["gf-challenges", "/gf/season/:seasonId/challenges", "main", "gf-challenges", "Challenges — Corvantis"],
  ["gf-awards", "/gf/season/:seasonId/awards", "main", "gf-awards", "Certificates — Corvantis"],
  ["gf-arena", "/gf/season/:seasonId/arena/:arenaId", "main", "none", "Challenge — Corvantis"],
  ["checkout", "/checkout", "checkout", undefined, "Payment — Corvantis"],
];

/** The screen of each route; every route not listed here is still drawn by NotBuilt. */
export const screens: Record<string, Component> = {
  signin: SignIn,
  restoring: Restoring,
  picker: Picker,
  landing: Landing,
  register: Register,
  "reset-password": ResetPassword,
  "choose-state": ChooseState,
  "not-a-student": NotAStudent,
  permissions: Permissions,
  settings: Settings,
  about: About,
  exams: MyExams,
  "add-exam": AddExam,
  results: Results,
  certificates: Certificates,
  calendar: Calendar,
  materials: Materials,
  practice: Practice,
  checkout: Checkout,
  notifications: Notifications,
  announcements: Announcements,
  account: Account,
  devices: Devices,
  "delete-account": DeleteAccount,
  ogc: OgcChallenge,
  "ogc-step": OgcStep,
  "ogc-consent": OgcConsent,
  "ogc-activity": OgcActivity,
  "ogc-instructions": OgcInstructions,
  readiness: Readiness,
  terms: Terms,
  room: ExamRoom,
  aftermath: Aftermath,
  survey: Survey,
  pair: Pair,
  joincam: JoinCam,
  permission: PermissionRefused,
  "desk-during": DeskDuringExam,
  gf: GrandFinal,
  "gf-season": freshPerParams(GfSeason, ["seasonId"]),
  "gf-challenges": freshPerParams(GfChallenges, ["seasonId"]),
  "gf-awards": freshPerParams(GfAwards, ["seasonId"]),
  "gf-arena": freshPerParams(GfArena, ["seasonId", "arenaId"]),
};

export function buildRoutes(): RouteRecordRaw[] {
  const table: RouteRecordRaw[] = [{ path: "/", redirect: { name: "restoring" } }];
  for (const [name, path, win, nav, title] of rows) {
    const meta: RouteRecordRaw["meta"] = { win, title };
    if (nav !== undefined) meta.nav = nav;
    if (name === "desk-during") meta.sidebar = false;
    if (name.startsWith("gf")) meta.section = "gf";
    const route: RouteRecordRaw = {
      name,
      path,
      component: screens[name] ?? NotBuilt,
      meta,
      props: name === "practice" ? (r) => ({ application: r.query.application ?? null }) : path.includes(":"),
    };
    table.push(route);
  }
  table.push({ path: "/grandfinal", redirect: { name: "gf" } });
  table.push({
    name: "not-found",
    path: "/:pathMatch(.*)*",
    component: NotBuilt,
    meta: { win: "main", nav: "none", title: T, built: false },
  });
  return table;
}

/** Routes registered but still drawn by NotBuilt. */
export function stubbedRoutes(): string[] {
  return rows.map((r) => r[0]).filter((name) => !screens[name]);
}

/** Notes on code that no screen reaches yet, logged at page start. */
export const unreachedNotes: string[] = [];
