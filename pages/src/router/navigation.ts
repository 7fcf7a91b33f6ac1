// The router and navigation: hash history, the permission gate, the navigation helper and the
// permission re-check. The route table is added by index.ts, which imports every screen; the
// screens import this file, so they do not import themselves through the table.

import {
  createRouter,
  createWebHashHistory,
  NavigationFailureType,
  type NavigationFailure,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type RouteRecordRaw,
} from "vue-router";
import { listen, reportError } from "../client/call";
import { inShell } from "../shell/host";
import { forgetPermissionCheck, permissionsSatisfied } from "../session/permissions";

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [],
});

let stubbedRoutes: () => string[] = () => [];

/** Adds the route table, with the question which of its routes are still drawn by NotBuilt. */
export function installRoutes(table: RouteRecordRaw[], stubbed: () => string[]): void {
  for (const route of table) router.addRoute(route);
  stubbedRoutes = stubbed;
}

/** Routes that open whatever the permissions say. */
export function isPermissionFree(route: Pick<RouteLocationNormalized, "name" | "meta">): boolean {
  return route.name === "permissions" || route.name === "settings" || route.meta.win === "exam";
}

router.beforeEach(async (to) => {
  if (isPermissionFree(to)) return true;
  if (await permissionsSatisfied()) return true;
  return { name: "permissions", query: { back: to.fullPath } };
});

router.onError((error, to) => {
  void reportError("router", `navigating to ${to.fullPath}: ${String(error)}`);
});

router.afterEach((to, _from, failure) => {
  if (!failure && to.name === "not-found") void reportError("router", `no route for ${to.fullPath}`);
});

const failureTypes: [number, string][] = [
  [NavigationFailureType.aborted, "aborted"],
  [NavigationFailureType.cancelled, "cancelled"],
  [NavigationFailureType.duplicated, "duplicated"],
];

/** Pushes a route; true when it happened or was the current route already. */
export async function navigate(location: RouteLocationRaw): Promise<boolean> {
  const asked = JSON.stringify(location);
  try {
    const failure = await router.push(location);
    if (!failure) {
      const now = router.currentRoute.value;
      const wanted = router.resolve(location);
      if (now.redirectedFrom && now.fullPath !== wanted.fullPath) {
        void reportError(
          "router",
          `navigation to ${asked} did not happen: type=redirected from=${now.redirectedFrom.fullPath} to=${now.fullPath}`,
        );
        return false;
      }
      return true;
    }
    const f: NavigationFailure = failure;
    const has = (t: number) => (f.type & t) !== 0;
    if (has(NavigationFailureType.duplicated)) return true;
    const type = failureTypes.find(([t]) => has(t))?.[1] ?? String(f.type);
    void reportError(
      "router",
      `navigation to ${asked} did not happen: type=${type} from=${f.from.fullPath} to=${f.to.fullPath}`,
    );
    return false;
  } catch (error) {
    void reportError("router", `navigation to ${asked} threw: ${String(error)}`);
    return false;
  }
}

/** The router knows the name. */
export function hasRoute(name: string): boolean {
  return router.hasRoute(name);
}

/** The name is a route of the table that has its screen. */
export function isBuilt(name: string): boolean {
  return name !== "not-found" && router.hasRoute(name) && !stubbedRoutes().includes(name);
}

let recheckInstalled = false;

/** In the shell, every "app:focused" forgets the kept answer and re-checks the current route. */
export async function installPermissionRecheck(): Promise<void> {
  if (!inShell() || recheckInstalled) return;
  recheckInstalled = true;
  try {
    await listen("app:focused", async () => {
      forgetPermissionCheck();
      const current = router.currentRoute.value;
      if (isPermissionFree(current)) return;
      if (!(await permissionsSatisfied())) {
        await router.replace({ name: "permissions", query: { back: current.fullPath } });
      }
    });
  } catch (failure) {
    recheckInstalled = false;
    void reportError("permissions", failure);
  }
}
