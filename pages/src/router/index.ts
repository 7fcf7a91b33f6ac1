// The router with its route table, and the diagnostics the page logs at start. Screens import
// navigation.ts; the page's start and the tests import this file, which adds the table.

import { reportError } from "../client/call";
import { hasRoute, installRoutes, isBuilt, router } from "./navigation";
import { buildRoutes, stubbedRoutes, unreachedNotes } from "./routes";

export {
  hasRoute, installPermissionRecheck, isBuilt, isPermissionFree, navigate, router,
} from "./navigation";

installRoutes(buildRoutes(), stubbedRoutes);

const gfRoutes = ["gf", "gf-season", "gf-challenges", "gf-awards", "gf-arena"];

/** The start-of-page diagnostics: stubbed routes, unreached code and the route self-test. */
export function logRouterDiagnostics(): void {
  const stubbed = stubbedRoutes();
  if (stubbed.length > 0) {
    void reportError("unbuilt", `${stubbed.length} destination(s) still stubbed: ${stubbed.join(", ")}`);
  }
  for (const note of unreachedNotes) void reportError("unreached", note);
  if (!isBuilt("exams")) void reportError("router", "isBuilt says a built route is not built");
  if (isBuilt("a-name-nobody-wrote")) {
    void reportError("router", "isBuilt says an unknown name is built — every guarded control will draw");
  }
  for (const name of gfRoutes) {
    if (!hasRoute(name)) void reportError("router", `the Grand Final section is missing its ${name} route`);
  }
  for (const r of router.getRoutes()) {
    const name = typeof r.name === "string" ? r.name : "";
    if (name.startsWith("gf") && r.meta.section !== "gf") {
      void reportError("router", `${name} is a Grand Final route with no section marker`);
    }
  }
}
