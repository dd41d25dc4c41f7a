// What an input tool's approval card says before the person approves: what
// the call will do, in words, and which window receives it. The arguments
// themselves stay on the card below.

import type { InputTarget } from "../../shared/coreRecords";

export const inputTools = ["ui_type", "press_keys", "ui_click"] as const;

export function isInputTool(tool: string): boolean {
  return (inputTools as readonly string[]).includes(tool);
}

// A typed text as it will be typed, each control character and line break
// made visible (a line break as ↵, a tab as ⇥, any other as its code): the
// core refuses such a text, and the person sees why.
export function visibleText(text: string): string {
  let out = "";
  for (const c of text) {
    const code = c.codePointAt(0) ?? 0;
    if (/[\n\v\f\r\u0085\u2028\u2029]/.test(c)) out += "\u21b5";
    else if (c === "\t") out += "\u21e5";
    else if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
      out += `[U+${code.toString(16).toUpperCase().padStart(4, "0")}]`;
    else out += c;
  }
  return out;
}

// Whether typing would refuse the text: a control character or a line break.
export function holdsControl(text: string): boolean {
  return /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/.test(text);
}

export const modifierWords: Record<string, string> = {
  cmd: "Ctrl",
  command: "Ctrl",
  meta: "Ctrl",
  super: "Ctrl",
  ctrl: "Ctrl",
  control: "Ctrl",
  alt: "Alt",
  opt: "Alt",
  option: "Alt",
  shift: "Shift",
};

export const keyWords: Record<string, string> = {
  enter: "Return",
  return: "Return",
  esc: "Esc",
  escape: "Esc",
  backspace: "Backspace",
  delete: "Backspace",
  del: "Delete",
  forwarddelete: "Delete",
  uparrow: "Up",
  downarrow: "Down",
  leftarrow: "Left",
  rightarrow: "Right",
  pageup: "Page Up",
  pagedown: "Page Down",
};

// A shortcut in this computer's keys: cmd+shift+t is Ctrl+Shift+T.
export function shortcutWords(shortcut: string): string {
  const parts = shortcut.trim().toLowerCase().split("+");
  const key = parts.pop() ?? "";
  const shownKey = keyWords[key] ?? (key.length === 1 ? key.toUpperCase() : key.charAt(0).toUpperCase() + key.slice(1));
  const modifiers = [...new Set(parts.map((part) => modifierWords[part] ?? part))];
  return [...modifiers, shownKey].join("+");
}

// The tools' arguments may come as an array of their values, in order.
const argumentOrder: Record<string, string[]> = {
  ui_type: ["text", "pressEnter"],
  press_keys: ["shortcut"],
  ui_click: ["label", "role", "index"],
};

function named(tool: string, given: unknown): Record<string, unknown> {
  if (Array.isArray(given))
    return Object.fromEntries((argumentOrder[tool] ?? []).map((key, i) => [key, given[i]] as const));
  return typeof given === "object" && given !== null ? (given as Record<string, unknown>) : {};
}

// How much of a typed text the card's sentence shows.
export const shownChars = 160;

// What the call will do, without where; null for a tool that gives no input.
export function inputAction(tool: string, given: unknown): string | null {
  const args = named(tool, given);
  if (tool === "ui_type") {
    const text = typeof args.text === "string" ? args.text : "";
    const chars = [...text];
    // A long text is begun here (Approve stays in view) and given whole in
    // the arguments below.
    const shown =
      chars.length > shownChars
        ? `${visibleText(chars.slice(0, shownChars).join(""))}…” (${chars.length.toLocaleString("en")} characters in all`
        : `${visibleText(text)}”`;
    const closed = chars.length > shownChars ? ")" : "";
    return `Types “${shown}${closed}${args.pressEnter === true ? ", then presses Return" : ""}`;
  }
  if (tool === "press_keys") return `Presses ${shortcutWords(String(args.shortcut ?? ""))}`;
  if (tool === "ui_click") {
    const role = typeof args.role === "string" ? args.role.trim().replace(/^ax/i, "").toLowerCase() : "";
    const label = typeof args.label === "string" ? args.label.trim() : "";
    const index = typeof args.index === "number" && args.index > 0 ? ` (match ${args.index + 1})` : "";
    const what = role || "element";
    return `Clicks the ${what}${label ? ` labelled “${label}”` : ""}${index}`;
  }
  return null;
}

// The window as a person knows it: its application and title.
export function windowWords(target: InputTarget): string {
  if (!target.app) return `the window “${target.title}”`;
  if (!target.title) return target.app;
  return `${target.app} — “${target.title}”`;
}

// Where the input goes, as the end of the card's sentence.
export function targetWords(tool: string, target: InputTarget | null): string {
  if (!target) return "No application window would receive it now.";
  const where = `${tool === "ui_type" ? "into" : "in"} ${windowWords(target)}`;
  return target.broughtForward
    ? `${where}, which is brought to the front first (Tessik's own window has the focus).`
    : `${where}.`;
}
