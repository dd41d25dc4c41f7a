// Dictation styles, the dictation settings and their defaults, and which
// style an application gets.

import { z } from "zod";
import { trimmed } from "./fieldRules";

export const dictationStyles = ["auto", "formal", "casual", "raw"] as const;
export type DictationStyle = (typeof dictationStyles)[number];

export type SttProvider = "local" | "cloud";

export type DictationSettings = {
  enabled: boolean;
  holdHotkey: string;
  commandHotkey: string;
  sttProvider: SttProvider;
  localModel: string;
  cleanup: boolean;
  defaultStyle: DictationStyle;
  whisperMode: boolean;
  privacyMode: boolean;
  historyDays: number;
};

// What the pages use until the core's dictation settings have arrived.
export const defaultDictationSettings: DictationSettings = {
  enabled: true,
  holdHotkey: "Control+Alt+Space",
  commandHotkey: "Control+Alt+Shift+Space",
  sttProvider: "local",
  localModel: "qwen3:4b-instruct",
  cleanup: true,
  defaultStyle: "auto",
  whisperMode: false,
  privacyMode: false,
  historyDays: 30,
};

export type VocabularyTerm = { phrase: string; replacement: string | null };
export type VocabularySnippet = { phrase: string; text: string };
export type DictationVocabulary = { terms: VocabularyTerm[]; snippets: VocabularySnippet[] };

export const emptyVocabulary: DictationVocabulary = { terms: [], snippets: [] };

// An application key: a bundle identifier, a desktop application's
// lower-cased X11 class, or a web application's host name.
export const appKey = z
  .string()
  .trim()
  .toLowerCase()
  .min(1)
  .max(200)
  .regex(/^[a-z0-9][a-z0-9._-]*$/, "Use a bundle id or host name.");

export const dictationVocabulary = z.strictObject({
  terms: z
    .array(z.strictObject({ phrase: trimmed(1, 80), replacement: trimmed(1, 80).nullable().default(null) }))
    .max(200)
    .default([]),
  snippets: z
    .array(z.strictObject({ phrase: trimmed(1, 80), text: z.string().min(1).max(2000) }))
    .max(200)
    .default([]),
});

// Mail is formal, chat is casual, terminals and editors get the words as
// spoken. Linux applications are known by their lower-cased X11 class.
export const builtInAppStyles: Readonly<Record<string, DictationStyle>> = {
  "com.apple.mail": "formal",
  "com.microsoft.outlook": "formal",
  "mail.google.com": "formal",
  "outlook.office.com": "formal",
  "com.tinyspeck.slackmacgap": "casual",
  "net.whatsapp.whatsapp": "casual",
  "desktop.whatsapp": "casual",
  "web.whatsapp.com": "casual",
  "com.apple.mobilesms": "casual",
  "com.hnc.discord": "casual",
  "com.apple.terminal": "raw",
  "com.googlecode.iterm2": "raw",
  "com.microsoft.vscode": "raw",
  "com.todesktop.230313mzl4w4u92": "raw",
  "dev.zed.zed": "raw",
  // Linux.
  thunderbird: "formal",
  evolution: "formal",
  geary: "formal",
  slack: "casual",
  discord: "casual",
  signal: "casual",
  telegramdesktop: "casual",
  "gnome-terminal-server": "raw",
  "gnome-terminal": "raw",
  "org.gnome.console": "raw",
  konsole: "raw",
  "xfce4-terminal": "raw",
  xterm: "raw",
  kitty: "raw",
  alacritty: "raw",
  tilix: "raw",
  terminator: "raw",
  code: "raw",
  "code-oss": "raw",
  vscodium: "raw",
  zed: "raw",
};

// The style for an application: the workspace's own override first, then
// the built-in table, else the fallback (the settings' default style).
export function styleForApp(
  key: string | null | undefined,
  overrides: Readonly<Record<string, DictationStyle>> | null | undefined,
  fallback: DictationStyle,
): DictationStyle {
  if (!key) return fallback;
  const lower = key.toLowerCase();
  const own = overrides && Object.hasOwn(overrides, lower) ? overrides[lower] : undefined;
  if (own) return own;
  return Object.hasOwn(builtInAppStyles, lower) ? builtInAppStyles[lower] : fallback;
}
