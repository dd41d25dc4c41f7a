// What an input tool's approval card says before the person approves: what
// the call will do, in words, and which window receives it. The arguments
// themselves stay on the card below. What came from elsewhere (the text,
// a label, the window's name) is a part of its own, shown with its marks
// and isolated from our words (shared/ShownText.tsx).

import type { InputTarget } from "../../shared/coreRecords";
import type { SentencePart } from "../../shared/ShownText";
import { windowParts } from "../../shared/WindowName";

export const inputTools = ["ui_type", "press_keys", "ui_click"] as const;

export function isInputTool(tool: string): boolean {
  return (inputTools as readonly string[]).includes(tool);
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

// The longest typed text the card's sentence quotes; a longer one is shown
// whole in a box of its own below the sentence (`longText`).
export const shownChars = 160;

// The text of a ui_type call that is too long to quote in the sentence.
export function longText(tool: string, given: unknown): string | null {
  const text = tool === "ui_type" ? named(tool, given).text : undefined;
  return typeof text === "string" && [...text].length > shownChars ? text : null;
}

// What the call will do, without where; null for a tool that gives no input.
export function inputAction(tool: string, given: unknown): SentencePart[] | null {
  const args = named(tool, given);
  if (tool === "ui_type") {
    const text = typeof args.text === "string" ? args.text : "";
    const long = longText(tool, given);
    const typed: SentencePart[] =
      long === null
        ? ["Types “", { shown: text }, "”"]
        : [`Types the text below (${[...long].length.toLocaleString("en")} characters)`];
    return [...typed, args.pressEnter === true ? ", then presses Return" : ""];
  }
  if (tool === "press_keys") return [`Presses ${shortcutWords(String(args.shortcut ?? ""))}`];
  if (tool === "ui_click") {
    const role = typeof args.role === "string" ? args.role.trim().replace(/^ax/i, "").toLowerCase() : "";
    const label = typeof args.label === "string" ? args.label.trim() : "";
    const index = typeof args.index === "number" && args.index > 0 ? ` (match ${args.index + 1})` : "";
    return [
      "Clicks the ",
      { shown: role || "element" },
      ...(label ? [" labelled “", { shown: label }, "”"] : []),
      index,
    ];
  }
  return null;
}

// Where the input goes, as the end of the card's sentence.
export function targetWords(tool: string, target: InputTarget | null): SentencePart[] {
  if (!target) return ["No application window would receive it now."];
  const where = [tool === "ui_type" ? "into " : "in ", ...windowParts(target)];
  return target.broughtForward
    ? [...where, ", which is brought to the front first (Tessik's own window has the focus)."]
    : [...where, "."];
}
