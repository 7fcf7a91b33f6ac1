// The exam's display label as the exams list shows it, for the exam window's headings.

import { examDisplayLabel } from "../exams/model";

/** The label of the exam record's category and language for a brand, or null. */
export function examLabel(brand: unknown, examRecord: Record<string, any> | null): string | null {
  if (!examRecord) return null;
  return examDisplayLabel(brand, examRecord.category, examRecord.language);
}
