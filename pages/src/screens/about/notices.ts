// The notices the About screen must show: the recording software's (FFmpeg, LGPL 2.1) and the
// sign-in button's font licence (SIL OFL 1.1), each with the short form shown first.

import lgpl from "./LGPL-2.1.txt?raw";
import ofl from "./OFL-1.1.txt?raw";

const ffmpegNoticeHead = `# FFmpeg notice

Corvantis records exams with FFmpeg, run as a separate program (the sidecar) next to the app. The sidecar is an LGPL 2.1 build of FFmpeg: it is configured without any GPL or non-free component, and FFmpeg's source code is available under the same licence.

## Source

FFmpeg, the project's own source release, used under the GNU Lesser General Public License, version 2.1. The release, its archive checksum and each component compiled or linked into the sidecar are listed here by the sidecar build.

## Licence texts

### GNU Lesser General Public License, version 2.1

`;

export const ffmpegNotice = ffmpegNoticeHead + lgpl.trimEnd() + "\n";

export const fontLicence =
  "Google Sans. This Font Software is licensed under the SIL Open Font License, Version 1.1.\n\n" +
  "This license is copied below, and is also available with a FAQ at: https://openfontlicense.org\n\n" +
  ofl.trimEnd() +
  "\n";

const sectionCuts = ["\n## Shipped files", "\n## Licence texts"];

/** The notice without its title line, cut before its first section of shipped files or licences. */
export function shortNotice(full: string): string {
  const body = full.replace(/^[^\n]*\n/, "").replace(/^\n+/, "");
  const cuts = sectionCuts.map((c) => body.indexOf(c)).filter((i) => i >= 0);
  return (cuts.length ? body.slice(0, Math.min(...cuts)) : body).trimEnd();
}

/** The first two paragraphs (paragraphs are separated by blank lines). */
export function firstParagraphs(text: string, count = 2): string {
  return text.split(/\n\s*\n/).slice(0, count).join("\n\n").trim();
}
