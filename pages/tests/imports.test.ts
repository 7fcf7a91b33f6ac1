// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, posix, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

// No module of the pages imports itself through others: a circle makes the order the modules
// run in depend on which one a page or a test happens to import first, and it hides which of
// them is the lower one. A type-only import counts (it is still an arrow between the two); a
// lazy import() does not, since it loads after both modules ran.

const SRC = join(dirname(fileURLToPath(import.meta.url)), "..", "src");

/** The specifiers a file imports or re-exports from, statically; a .vue file's scripts only. */
function specifiers(path: string, source: string): string[] {
  const scripts = path.endsWith(".vue")
    ? [...source.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1])
    : [source];
  const out: string[] = [];
  for (const script of scripts) {
    const file = ts.createSourceFile(path, script, ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
    for (const statement of file.statements) {
      const from =
        ts.isImportDeclaration(statement) || ts.isExportDeclaration(statement) ? statement.moduleSpecifier : undefined;
      if (from && ts.isStringLiteral(from)) out.push(from.text);
    }
  }
  return out;
}

/** The file a relative specifier names among `files`, as the bundler resolves it; null for a package. */
function resolveIn(files: Set<string>, from: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = posix.normalize(posix.join(posix.dirname(from), specifier.split("?")[0]));
  for (const candidate of [base, `${base}.ts`, `${base}.vue`, `${base}/index.ts`]) {
    if (files.has(candidate)) return candidate;
  }
  return null;
}

/** Every circle of imports among the files (path -> text), each once, as a walk back to its start. */
function importCircles(sources: Map<string, string>): string[] {
  const names = new Set(sources.keys());
  const arrows = new Map<string, string[]>();
  for (const [path, source] of sources) {
    const to = specifiers(path, source)
      .map((s) => resolveIn(names, path, s))
      .filter((t): t is string => t !== null);
    arrows.set(path, [...new Set(to)].sort());
  }
  const circles = new Map<string, string>();
  const done = new Set<string>();
  const onPath: string[] = [];
  const visit = (path: string): void => {
    onPath.push(path);
    for (const next of arrows.get(path) ?? []) {
      const at = onPath.indexOf(next);
      if (at >= 0) {
        const circle = onPath.slice(at);
        const key = [...circle].sort().join("\n");
        if (!circles.has(key)) circles.set(key, [...circle, next].join(" -> "));
      } else if (!done.has(next)) {
        visit(next);
      }
    }
    onPath.pop();
    done.add(path);
  };
  for (const path of [...names].sort()) if (!done.has(path)) visit(path);
  return [...circles.values()];
}

function sourcesUnder(root: string): Map<string, string> {
  const out = new Map<string, string>();
  const walk = (dir: string): void => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.(ts|vue)$/.test(name)) out.set(relative(root, path).split(sep).join("/"), readFileSync(path, "utf8"));
    }
  };
  walk(root);
  return out;
}

describe("imports", () => {
  it.each<[string, Record<string, string>, string[]]>([
    ["a chain", { "a.ts": 'import { b } from "./b";', "b.ts": "export const b = 1;" }, []],
    [
      "two files, one of them type-only",
      { "a.ts": 'import { b } from "./b";', "b.ts": 'import type { A } from "./a";\nexport const b = 1;' },
      ["a.ts -> b.ts -> a.ts"],
    ],
    [
      "through a folder's index and a re-export",
      {
        "x/index.ts": 'export { y } from "./y";',
        "x/y.ts": 'import { z } from "../z";\nexport const y = z;',
        "z.ts": 'import { y } from "./x";\nexport const z = 1;',
      },
      ["x/index.ts -> x/y.ts -> z.ts -> x/index.ts"],
    ],
    [
      "a component's script",
      {
        "A.vue": '<template><p/></template>\n<script setup lang="ts">\nimport { s } from "./s";\n</script>',
        "s.ts": 'import A from "./A.vue";\nexport const s = A;',
      },
      ["A.vue -> s.ts -> A.vue"],
    ],
    [
      "a lazy import and a package",
      { "a.ts": 'import { ref } from "vue";\nimport { b } from "./b";', "b.ts": 'export const b = () => import("./a");' },
      [],
    ],
  ])("finds the circles of %s", (_, files, circles) => {
    expect(importCircles(new Map(Object.entries(files)))).toEqual(circles);
  });

  // Reading and parsing every file takes a while on a busy machine; the bound is not a measure.
  it("no file under src imports itself through others", { timeout: 120_000 }, () => {
    const sources = sourcesUnder(SRC);
    expect(sources.size).toBeGreaterThan(100);
    expect(importCircles(sources)).toEqual([]);
  });
});
