// Essay rules that need no store: the essay language, word counts and the accepted band, and the
// texts of the topic screen in the four essay languages.

import { obj, text } from "./clock";

export type EssayLanguage = "en" | "de" | "es" | "fr";

export function essayLanguage(language: unknown): EssayLanguage {
  const l = obj(language);
  const raw = text(l?.name) ?? text(l?.code) ?? text(language) ?? "";
  const plain = raw.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase().trim();
  const starts = (...p: string[]) => p.some((x) => plain.startsWith(x));
  if (starts("es", "spa", "esp")) return "es";
  if (starts("fr", "fre", "fra")) return "fr";
  if (starts("de", "ger", "deu")) return "de";
  return "en";
}

// Words are the runs between Unicode white space. JavaScript's \s is another set: it leaves out
// U+0085 (next line) and takes in U+FEFF (the byte-order mark, which draws no blank).
export function wordCount(value: string): number {
  return value.split(/\p{White_Space}+/u).filter((w) => w !== "").length;
}

export type Band = "within" | "tolerance" | "outside";

export interface Range {
  min: number | null;
  max: number | null;
}

export function readRange(q: { minWordCount?: unknown; maxWordCount?: unknown }): Range {
  const bound = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null);
  return { min: bound(q.minWordCount), max: bound(q.maxWordCount) };
}

export const hasRange = (r: Range) => r.min !== null || r.max !== null;

export function wordBand(count: number, r: Range): Band {
  if ((r.min === null || count >= r.min) && (r.max === null || count <= r.max)) return "within";
  const low = r.min === null ? null : Math.ceil((r.min * 90) / 100);
  const high = r.max === null ? null : Math.floor((r.max * 110) / 100);
  if ((low === null || count >= low) && (high === null || count <= high)) return "tolerance";
  return "outside";
}

export const essayWords: Record<EssayLanguage, { one: string; many: string; min: string; max: string; topic: string }> = {
  en: { one: "word", many: "words", min: "Min", max: "Max", topic: "Topic" },
  de: { one: "Wort", many: "Wörter", min: "Min.", max: "Max.", topic: "Thema" },
  es: { one: "palabra", many: "palabras", min: "Mín.", max: "Máx.", topic: "Tema" },
  fr: { one: "mot", many: "mots", min: "Min.", max: "Max.", topic: "Sujet" },
};

export function countLine(count: number, r: Range, lang: EssayLanguage): { text: string; danger: boolean } {
  const w = essayWords[lang];
  let s = `${count} ${count === 1 ? w.one : w.many}`;
  const band = wordBand(count, r);
  if (hasRange(r)) {
    s += " · " + (band === "within" ? "inside the target" : band === "tolerance" ? "inside the accepted range" : "outside the accepted range");
  }
  return { text: s, danger: hasRange(r) && band === "outside" };
}

export function rangeLine(r: Range, lang: EssayLanguage): string {
  const w = essayWords[lang];
  const parts: string[] = [];
  if (r.min !== null) parts.push(`${w.min} ${r.min} ${w.many}`);
  if (r.max !== null) parts.push(`${w.max} ${r.max} ${w.many}`);
  return parts.join(" · ");
}

export const DEDUCTION = 5;
export const rangeWarning = (band: Band): string | null =>
  band === "outside"
    ? `Outside the accepted range: ${DEDUCTION} points will be deducted.`
    : band === "tolerance"
      ? "Slightly outside the target, still inside the accepted range."
      : null;

export function endWarning(count: number, r: Range): string[] {
  let first = `Your essay contains ${count} words.`;
  if (r.min !== null && r.max !== null) first += ` The required word count is ${r.min}–${r.max} words.`;
  else if (r.min !== null) first += ` The required word count is at least ${r.min} words.`;
  else if (r.max !== null) first += ` The required word count is at most ${r.max} words.`;
  return [first, `${DEDUCTION} points will be deducted if your essay is outside the accepted range.`, "You may continue writing or end the exam now."];
}

const NUMBER_WORDS: Record<EssayLanguage, string[]> = {
  en: ["two", "three", "four", "five"],
  de: ["zwei", "drei", "vier", "fünf"],
  es: ["dos", "tres", "cuatro", "cinco"],
  fr: ["deux", "trois", "quatre", "cinq"],
};

export function topicIntro(lang: EssayLanguage, topicsOnPaper: number, toWrite: number): string {
  if (toWrite > 1) {
    return ` Choose ${toWrite} topics to answer in this exam. Your choice is saved when you start writing and cannot be changed afterwards.`;
  }
  const n = topicsOnPaper >= 2 && topicsOnPaper <= 5 ? NUMBER_WORDS[lang][topicsOnPaper - 2] : String(topicsOnPaper);
  switch (lang) {
    case "de":
      return `Wähle für deinen Aufsatz eines der ${n} folgenden Themen. Dein gewähltes Thema wird gespeichert, sobald du mit dem Schreiben beginnst, und kann danach nicht mehr geändert werden.`;
    case "es":
      return `Elige uno de los ${n} temas siguientes para tu redacción. El tema elegido se guardará en cuanto empieces a escribir y no podrá cambiarse después.`;
    case "fr":
      return `Choisis l'un des ${n} sujets ci-dessous pour ta rédaction. Le sujet choisi sera enregistré dès que tu commenceras à écrire et ne pourra plus être modifié ensuite.`;
    default:
      return `Select one of the ${n} topics below for your essay. Your selected topic will be saved once you begin writing your essay and cannot be changed afterward.`;
  }
}

export const ACCENTS: Record<EssayLanguage, string[]> = {
  es: ["á", "é", "í", "ó", "ú", "ü", "ñ", "¿", "¡"],
  fr: ["é", "è", "ê", "ë", "à", "â", "ç", "î", "ï", "ô", "ù", "û", "œ", "«", "»"],
  de: ["ä", "ö", "ü", "ß", "Ä", "Ö", "Ü"],
  en: [],
};

const INSERTIONS: Record<string, "paste" | "drop" | "yank"> = {
  insertFromPaste: "paste",
  insertFromPasteAsQuotation: "paste",
  insertFromDrop: "drop",
  insertFromYank: "yank",
};

export const insertionKind = (inputType: string) => INSERTIONS[inputType] ?? null;

const normalise = (s: string) => s.replace(/\r\n?/g, "\n");

/** An inserted text is allowed only when it is the essay's own copied text. */
export function insertionAllowed(inserted: string | null, copied: string | null): boolean {
  if (!inserted || !copied) return false;
  const a = normalise(inserted);
  const b = normalise(copied);
  return a !== "" && b !== "" && a === b;
}
