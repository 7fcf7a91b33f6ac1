// The shared table of fixed texts. Texts keep their curly apostrophes and quotes as written.

export const textTable = {
  "ogc.report.file.action": "Report this file",
  "ogc.report.member.action": "Report {name}",
  "ogc.report.file.title": "Report this file",
  "ogc.report.member.title": "Report {name}",
  "ogc.report.file.body": "Tell the olympiad team what is wrong with “{file}”. Your teammates are not told who reported it.",
  "ogc.report.member.body": "Tell the olympiad team what happened. {name} is not told who reported them.",
  "ogc.report.reason.inappropriate": "Inappropriate or offensive",
  "ogc.report.reason.bullying": "Bullying or harassment",
  "ogc.report.reason.personal_info": "Shares someone’s personal information",
  "ogc.report.reason.not_challenge_work": "Not work for this challenge",
  "ogc.report.reason.impersonation": "Pretending to be someone else",
  "ogc.report.reason.other": "Something else",
  "ogc.report.note.label": "Add details (optional)",
  "ogc.report.note.placeholder": "What happened?",
  "ogc.report.file.hides": "After you report it, this file is hidden for you.",
  "ogc.report.member.hides": "After you report {name}, their files are hidden for you. You stay in the same group.",
  "ogc.report.safety": "If you feel unsafe, talk to your teacher or a parent now.",
  "ogc.report.send": "Send report",
  "ogc.report.sent": "Report sent. The olympiad team will review it within 24 hours.",
  "ogc.report.duplicate": "You already reported this. The olympiad team will review it within 24 hours.",
  "ogc.report.hidden.file": "Hidden after your report",
  "ogc.report.hidden.show": "Show",
  "ogc.report.reported": "Reported",
  "ogc.report.error.limit": "You have sent a lot of reports today. Try again tomorrow, or ask your teacher for help.",
  "ogc.report.error.gone": "This file or member is no longer in the group.",
  "ogc.report.error.generic": "That request wasn’t accepted. Please update the app or try again.",
  "ogc.rules.title": "Before you upload",
  "ogc.rules.b1": "Your teammates, your teacher and the olympiad team can see the files you upload.",
  "ogc.rules.b2": "Upload only your group’s own work for this challenge.",
  "ogc.rules.b3": "Do not upload anything offensive or hurtful, or anything private about other people, such as their photos or contact details, without their permission.",
  "ogc.rules.b4": "You can report a file or a teammate from the challenge screen. Breaking these rules can get a file removed or a member taken out of the group.",
  "ogc.rules.b5": "Stay safe online: never put your home address, phone number or passwords in an upload, and show yourself in a photo or video only when the challenge asks for it.",
  "ogc.rules.terms": "Terms of Use",
  "ogc.rules.agree": "I agree",
  "push.news.label": "Olympiad news and offers",
  "push.news.consent.desktop": "Show desktop notifications about new corvantis, events and offers from Selvane. They may include promotions. Off unless you turn it on. They still appear in your Notifications list.",
  "push.news.age": "News and offers are not available for students under 16. Messages about your exams are not affected.",
  "common.cancel": "Cancel",
  "arena.ai.title": "This arena uses AI",
  "arena.ai.b.what": "{guardian} is an AI character, not a person. Its replies are written by Claude, an AI model made by Anthropic.",
  "arena.ai.b.where.eu": "What you type in this arena is sent to Amazon Web Services (Amazon Bedrock), which runs the model for us in the European Union.",
  "arena.ai.b.where.global": "What you type in this arena is sent to Amazon Web Services (Amazon Bedrock), which runs the model for us. It may be processed in any AWS region worldwide, including the United States.",
  "arena.ai.b.sent": "We send only your messages in this arena, never your name, email address or student ID. Don’t type personal details.",
  "arena.ai.b.kept": "Amazon may keep your messages for a short time only to detect abuse. It does not share them with Anthropic or use them to train AI models.",
  "arena.ai.b.saved": "Your conversation is saved with your arena entry so the Grand Final team can check results and look into reports.",
  "arena.ai.b.wrong": "AI replies can be wrong or strange. If a reply is offensive or upsetting, report it with the flag under the reply.",
  "arena.ai.b.withdraw": "You can withdraw your agreement at any time from the AI label at the top of the arena. Without it you can’t chat in AI arenas.",
  "arena.ai.privacy": "Privacy Policy",
  "arena.ai.agree": "I agree",
  "arena.ai.notnow": "Not now",
  "arena.ai.agreed": "You agreed on {date}.",
  "arena.ai.withdraw": "Withdraw my agreement",
  "arena.ai.withdraw.title": "Withdraw your agreement?",
  "arena.ai.withdraw.body": "You won’t be able to chat in AI arenas until you agree again. If an arena is running, its timer keeps going and you can still send your final answer.",
  "arena.ai.withdraw.confirm": "Withdraw",
  "arena.ai.intro.notice": "Before you start, read how this arena uses AI.",
  "arena.ai.read": "Read how this arena uses AI",
  "arena.ai.composer.off": "You withdrew your agreement to the AI terms, so chatting is off.",
  "arena.ai.parent": "A parent or guardian must confirm your account before you can chat in AI arenas.",
  "arena.ai.parent.open": "Ask a parent to confirm",
  "arena.ai.unavailable": "AI arenas are not available right now. Please try again later.",
  "arena.ai.pill": "AI",
  "arena.ai.caption": "{guardian} · AI",
  "arena.ai.a11y": "AI reply from {guardian}",
  "arena.report.action": "Report this reply",
  "arena.report.title": "Report this reply",
  "arena.report.body": "Tell the Grand Final team what is wrong with this AI reply.",
  "arena.report.reason.offensive": "Offensive or rude",
  "arena.report.reason.harmful": "Harmful or unsafe",
  "arena.report.reason.not_for_students": "Not suitable for students",
  "arena.report.reason.personal_info": "Asks for or shares personal information",
  "arena.report.reason.other": "Something else",
  "arena.report.timer": "Your timer keeps running while you report.",
  "arena.report.sent": "Report sent. The Grand Final team will review it within 24 hours.",
  "arena.report.duplicate": "You already reported this reply. The Grand Final team will review it within 24 hours.",
  "arena.report.error.limit": "You have sent a lot of reports today. Try again tomorrow.",
  "arena.report.error.gone": "This reply can’t be reported.",
  "arena.report.error.generic": "The report couldn’t be sent. Please try again.",
} as const satisfies Record<string, string>;

export type TextKey = keyof typeof textTable;

const placeholders = ["name", "file", "guardian", "date"] as const;

/** The key's text with {name}, {file}, {guardian} and {date} filled; a placeholder without a
 *  value stays as it stands. */
export function fillText(
  key: TextKey,
  values: Partial<Record<(typeof placeholders)[number], string | null | undefined>> = {},
): string {
  let text: string = textTable[key];
  for (const p of placeholders) {
    const v = values[p];
    if (v !== undefined && v !== null) text = text.split(`{${p}}`).join(v);
  }
  return text;
}
