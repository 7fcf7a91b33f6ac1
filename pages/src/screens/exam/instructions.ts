// The exam's instruction pictures, shown once before set-up.

import { call } from "../../client/call";

const range = (n: number, make: (i: number) => string) => Array.from({ length: n }, (_, i) => make(i + 1));

export function instructionList(brand: unknown, session: unknown, category: unknown): string[] {
  const own = (session as { instructionImages?: unknown } | null)?.instructionImages;
  if (Array.isArray(own) && own.length > 0 && own.every((p) => typeof p === "string" && p !== "")) return own as string[];
  switch (brand) {
    case "caskene":
      return range(17, (n) => `/instructions/caskene/2027-2/${n}.png`);
    case "estrelia":
      return range(20, (n) => `/instructions/estrelia/2027-2/${n}.png`);
    case "brevolt":
      if (category === "Challenges") return range(11, (n) => `/instructions/brevolt/codementum/${String(n).padStart(2, "0")}.png`);
      if (category === "Arena Battles") return range(14, (n) => `/instructions/brevolt/coco/${n}.png`);
      return range(12, (n) => `/instructions/brevolt/${n}.png`);
  }
  return [];
}

const cache = new Map<string, string>();

export async function loadInstructionImage(path: string): Promise<string | null> {
  const hit = cache.get(path);
  if (hit) return hit;
  let address: unknown = null;
  try {
    if (path.startsWith("/instructions/")) {
      address = await call("instruction_image", { path });
    } else if (path.includes("/api/file/s3/fetch/file")) {
      const q = new URL(path, "https://x.invalid").searchParams;
      const fileName = q.get("fileName") ?? "";
      if (!fileName) return null;
      address = await call("exam_image", { fileName, entityType: q.get("entityType") ?? "", entityId: q.get("entityId") ?? "" });
    }
  } catch {
    return null;
  }
  if (typeof address !== "string" || address === "") return null;
  cache.set(path, address);
  return address;
}
