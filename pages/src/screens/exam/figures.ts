// Pictures of the paper, fetched by the core: a question's figure or a challenge's reference.

import { call, reportError } from "../../client/call";
import { obj, text } from "./clock";

const cache = new Map<string, string>();

/** The picture address of an upload record ({fileName, entityType, entityId}), or null. A failure
 * is reported under `scope`; a try made again on its own passes null and reports nothing. */
export async function loadUpload(upload: unknown, scope: string | null): Promise<string | null> {
  const u = obj(upload);
  const fileName = text(u?.fileName);
  if (!u || !fileName) return null;
  const entityType = text(u.entityType) ?? "";
  const entityId = text(u.entityId) ?? "";
  const key = `${entityType}:${entityId}:${fileName}`;
  const hit = cache.get(key);
  if (hit) return hit;
  try {
    const address = await call("exam_image", { fileName, entityType, entityId });
    if (typeof address === "string" && address.startsWith("data:image/")) {
      cache.set(key, address);
      return address;
    }
    return null;
  } catch (failure) {
    if (scope !== null) void reportError(scope, `${key}: ${String(obj(failure)?.message ?? failure)}`);
    return null;
  }
}
