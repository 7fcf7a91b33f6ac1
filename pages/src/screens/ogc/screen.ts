// What every upload-aware challenge screen does besides drawing: the upload list read once on
// mount, the progress watcher, a reload when the window gains focus, and the upload clean-up on
// every new view of the challenge.

import { onBeforeUnmount, onMounted, watch } from "vue";
import { reportError } from "../../client/call";
import { getHost, inShell } from "../../shell/host";
import type { ChallengeLoader } from "./loader";
import { cleanUpUploads, readUploads, watchUploads, type UploadRow } from "./uploads";

export interface UploadScreenOptions {
  /** Watch "ogc:progress" and read the list on mount (every screen but the instructions). */
  uploads: boolean;
  /** Runs once when an upload turns terminal, after the challenge reload has been asked for. */
  onTerminal?: (row: UploadRow) => void;
  /** Runs after the list read on mount. */
  onListed?: () => void;
}

export function useUploadScreen(loader: ChallengeLoader, options: UploadScreenOptions): void {
  let stopWatch: (() => void) | null = null;
  let stopFocus: (() => void) | null = null;
  onMounted(() => {
    if (options.uploads) {
      stopWatch = watchUploads((row) => {
        void loader.surface.reload();
        options.onTerminal?.(row);
      });
      readUploads().then(
        () => options.onListed?.(),
        (failure) => void reportError("ogc.uploads", failure),
      );
    }
    if (inShell()) {
      try {
        stopFocus = getHost().onFocusChanged((focused) => {
          if (focused) void loader.surface.reload();
        });
      } catch (failure) {
        void reportError("ogc", failure);
      }
    }
  });
  onBeforeUnmount(() => {
    stopWatch?.();
    stopFocus?.();
  });
  // Every fresh view of the challenge settles the rows it made stale.
  watch(
    () => loader.surface.data,
    (view) => {
      if (view) void cleanUpUploads(view, loader.serverNow());
    },
  );
}
