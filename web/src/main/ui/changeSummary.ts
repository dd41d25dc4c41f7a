// What the approval card of a tool that changes something on this computer
// says above Approve, for the tools whose card was their arguments alone:
// one sentence from the arguments, each text that came from the call shown
// with its marks and isolated (shared/ShownText.tsx). The tools that type,
// press or click (inputSummary.ts) and those that write a file or the
// clipboard (writeSummary.ts) have cards of their own; the scripts show
// their script.

import type { SentencePart } from "../../shared/ShownText";

type Args = Record<string, unknown>;

// The tools' arguments may come as an array of their values, in order.
const argumentOrder: Record<string, string[]> = {
  open_url: ["url"],
  open_app: ["name"],
  run_shortcut: ["name"],
  focus_app: ["name"],
  quit_app: ["name"],
  system_setting: ["setting", "value"],
  calendar_create_event: ["title", "start", "end", "calendar", "notes", "location"],
  reminders_create: ["title", "due", "list", "notes"],
  notes_create: ["title", "body", "folder"],
  mail_send: ["to", "subject", "body", "cc"],
  messages_send: ["to", "text"],
};

const text = (value: unknown): string | null =>
  typeof value === "string" ? value : typeof value === "number" || typeof value === "boolean" ? String(value) : null;

// “a text”, the text cut to its first 160 characters with its length told.
function quoted(value: unknown): SentencePart[] {
  const whole = text(value) ?? "";
  const chars = [...whole];
  if (chars.length <= 160) return ["“", { shown: whole }, "”"];
  return ["“", { shown: chars.slice(0, 160).join("") }, `…” (${chars.length.toLocaleString("en")} characters in all)`];
}

// " label “value”" when the value is given.
function optional(label: string, value: unknown): SentencePart[] {
  return text(value) ? [` ${label} `, ...quoted(value)] : [];
}

function names(value: unknown): SentencePart[] {
  const list = Array.isArray(value) ? value.map(text).filter((v): v is string => v !== null) : [];
  return list.flatMap((name, i) => [i === 0 ? "" : ", ", { shown: name }]);
}

const sentences: Record<string, (a: Args) => SentencePart[]> = {
  open_url: (a) => ["Opens ", { shown: text(a.url) ?? "" }, " in your web browser."],
  open_app: (a) => ["Opens the application ", ...quoted(a.name), "."],
  run_shortcut: (a) => ["Runs the shortcut ", ...quoted(a.name), "."],
  focus_app: (a) => ["Brings ", ...quoted(a.name), " to the front."],
  quit_app: (a) => ["Quits ", ...quoted(a.name), " (its windows are asked to close)."],
  system_setting: (a) =>
    a.value === undefined || a.value === null
      ? ["Reads the setting ", ...quoted(a.setting), "."]
      : ["Sets ", ...quoted(a.setting), " to ", ...quoted(a.value), "."],
  calendar_create_event: (a) => [
    "Adds the event ",
    ...quoted(a.title),
    " from ",
    { shown: text(a.start) ?? "" },
    " to ",
    { shown: text(a.end) ?? "" },
    ...optional("to the calendar", a.calendar),
    ...optional("at", a.location),
    ".",
  ],
  reminders_create: (a) => [
    "Adds the reminder ",
    ...quoted(a.title),
    ...(text(a.due) ? [" due ", { shown: text(a.due) ?? "" }] : []),
    ...optional("to the list", a.list),
    ".",
  ],
  notes_create: (a) => ["Creates the note ", ...quoted(a.title), ...optional("in the folder", a.folder), ": ", ...quoted(a.body), "."],
  mail_send: (a) => [
    "Sends an e-mail to ",
    ...names(a.to),
    ...(Array.isArray(a.cc) && a.cc.length > 0 ? [" (copy to ", ...names(a.cc), ")"] : []),
    " with the subject ",
    ...quoted(a.subject),
    ": ",
    ...quoted(a.body),
    ".",
  ],
  messages_send: (a) => ["Sends a message to ", { shown: text(a.to) ?? "" }, ": ", ...quoted(a.text), "."],
};

// The sentence, or null for a tool that has none here.
export function changeWords(tool: string, given: unknown): SentencePart[] | null {
  const sentence = sentences[tool];
  if (!sentence) return null;
  const args: Args = Array.isArray(given)
    ? Object.fromEntries((argumentOrder[tool] ?? []).map((key, i) => [key, given[i]] as const))
    : typeof given === "object" && given !== null
      ? (given as Args)
      : {};
  return sentence(args);
}
