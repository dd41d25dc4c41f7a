// The 38 tools an assistant may call: 10 that run in the cloud service and
// the 28 device tools that the core runs. Each has a risk, the description a
// model sees, and the rule its input must pass.

import { z } from "zod";
import {
  absolutePath,
  dateTime,
  markerLabel,
  memoryExpiry,
  trimmed,
  urlOf,
  userFileContent,
  userFileFolder,
  userFilePath,
} from "./fieldRules";
import type { PermissionKind } from "./permissions";

export type Risk = "read" | "write" | "destructive";
export type ToolLocation = "cloud" | "device";

export type CatalogueEntry = {
  location: ToolLocation;
  risk: Risk;
  description: string;
  input: z.ZodType;
};

const tool = (location: ToolLocation, risk: Risk, description: string, fields: z.ZodRawShape = {}) => ({
  location,
  risk,
  description,
  input: z.strictObject(fields),
});

const httpUrl = urlOf("http", "https");
const script = { script: trimmed(1, 20_000), purpose: trimmed(1, 200) };
const optionalText = (max: number) => z.string().trim().max(max).optional();
const emails = z.array(z.email());

export const toolCatalogue = {
  current_time: tool("cloud", "read", "Returns the current date and time in ISO 8601 (UTC)."),
  search_knowledge: tool(
    "cloud",
    "read",
    "Searches this assistant's knowledge documents and returns numbered passages with their source. Answer only from the returned passages and cite them as [n]. If it returns no passages, say the answer is not in the documents; do not guess or answer from memory.",
    { query: trimmed(1, 200) },
  ),
  open_url: tool("device", "write", "Opens an http or https URL in the user's default browser on their Mac.", {
    url: httpUrl,
  }),
  open_app: tool("device", "write", 'Opens a macOS application by its name, for example "Calendar".', {
    name: trimmed(1, 100).regex(/^[\p{L}\p{Nd} ._-]+$/u, "Invalid application name"),
  }),
  list_directory: tool(
    "device",
    "read",
    "Lists files and folders in a directory on the Mac. Only folders the user allowed are accessible.",
    { path: absolutePath },
  ),
  read_text_file: tool(
    "device",
    "read",
    "Reads a UTF-8 text file (up to 1 MB) on the Mac. Only folders the user allowed are accessible.",
    { path: absolutePath },
  ),
  write_text_file: tool(
    "device",
    "destructive",
    "Creates or overwrites a UTF-8 text file on the Mac. Only folders the user allowed are accessible.",
    { path: absolutePath, content: z.string().max(1_000_000) },
  ),
  run_shortcut: tool("device", "write", "Runs a macOS Shortcut by its exact name.", { name: trimmed(1, 200) }),
  fetch_url: tool(
    "cloud",
    "read",
    "Fetches a public http(s) web page and returns its readable text (first 16 KB). Use for reading articles or documentation.",
    { url: httpUrl },
  ),
  remember: tool(
    "cloud",
    "write",
    "Saves a durable fact about the user or workspace for future conversations, for example a preference or a recurring deadline.",
    {
      content: trimmed(1, 2000),
      scope: z.enum(["user", "workspace"]).default("user"),
      expiresAt: memoryExpiry.optional(),
    },
  ),
  forget: tool(
    "cloud",
    "write",
    "Archives saved memories whose text contains every word of the query (whole words, any case), when the user asks to forget something. They can be restored for 30 days.",
    { query: trimmed(1, 500) },
  ),
  recall: tool("cloud", "read", "Searches saved memories for facts relevant to a query.", { query: trimmed(1, 500) }),
  handoff_to_human: tool(
    "cloud",
    "write",
    "Passes this conversation to a person at the company when the visitor asks for one or the question needs a human. Give a short summary of what the visitor needs.",
    { summary: trimmed(1, 2000) },
  ),
  save_file: tool(
    "cloud",
    "write",
    "Saves a file in the user's Tessik files, replacing a file at the same path. Use it to deliver work: a complete self-contained HTML landing page (inline CSS and scripts, images and fonts embedded as data: URLs, because the preview loads nothing from other sites; no build step), product content or copy as Markdown, data as CSV or JSON. Path is project-folder/file-name, e.g. budget-planner/index.html. The user can open and preview it in their Files.",
    { path: userFilePath, content: userFileContent },
  ),
  list_files: tool("cloud", "read", "Lists the user's saved Tessik files, optionally inside one project folder.", {
    folder: userFileFolder.optional(),
  }),
  read_file: tool("cloud", "read", "Reads one of the user's saved Tessik files, e.g. to revise a landing page.", {
    path: userFilePath,
  }),
  run_applescript: tool(
    "device",
    "destructive",
    "Runs an AppleScript on the Mac. The full script is shown to the user for approval before it executes. Prefer a dedicated tool when one exists.",
    script,
  ),
  run_jxa: tool(
    "device",
    "destructive",
    "Runs JavaScript for Automation (JXA) on the Mac. The full script is shown to the user for approval before it executes.",
    script,
  ),
  take_screenshot: tool(
    "device",
    "read",
    "Captures the screen or the frontmost window so the model can look at it. Requires Screen Recording permission.",
    { target: z.enum(["screen", "frontmost_window"]).default("frontmost_window") },
  ),
  point_on_screen: tool(
    "device",
    "read",
    "Shows a marker with a short label on the user's screen at a place in the most recent screenshot. x and y are pixels in that screenshot, origin top-left. It only draws: it never clicks or types. The marker clears by itself after a few seconds. Take a screenshot first, then say in words where the place is as well.",
    { x: z.number().min(0).max(16_384), y: z.number().min(0).max(16_384), label: markerLabel },
  ),
  read_clipboard: tool("device", "read", "Returns the current text on the clipboard (up to 100 KB)."),
  write_clipboard: tool("device", "write", "Replaces the clipboard contents with the given text.", {
    text: z.string().max(100_000),
  }),
  list_running_apps: tool("device", "read", "Lists the applications currently running on the Mac, frontmost first."),
  list_windows: tool("device", "read", "Lists open windows (app, title, position, size).", { app: optionalText(100) }),
  focus_app: tool("device", "write", "Brings an application to the front.", { name: trimmed(1, 100) }),
  quit_app: tool(
    "device",
    "write",
    "Quits an application gracefully (unsaved work prompts stay visible to the user).",
    { name: trimmed(1, 100) },
  ),
  ui_describe: tool(
    "device",
    "read",
    "Reads the accessibility tree of the frontmost window: buttons, fields, menus and their labels. Requires Accessibility permission.",
    { maxDepth: z.int().min(1).max(12).default(6) },
  ),
  ui_click: tool(
    "device",
    "write",
    "Clicks a UI element in the frontmost app identified by its accessibility label or role (from ui_describe).",
    { label: trimmed(1, 200).optional(), role: optionalText(60), index: z.int().min(0).max(500).default(0) },
  ),
  ui_type: tool("device", "write", "Types text into the focused control, optionally pressing Enter afterwards.", {
    text: z.string().max(10_000),
    pressEnter: z.boolean().default(false),
  }),
  press_keys: tool("device", "write", 'Presses a keyboard shortcut, for example "cmd+shift+4" or "cmd+s".', {
    shortcut: trimmed(1, 60).regex(/^[A-Za-z0-9+]+$/, "Invalid shortcut"),
  }),
  system_setting: tool(
    "device",
    "write",
    "Adjusts a system setting: volume (0-100), brightness (0-100), dark mode, do-not-disturb, or sleeps the display.",
    {
      setting: z.enum(["volume", "brightness", "dark_mode", "do_not_disturb", "display_sleep"]),
      value: z.union([z.number().min(0).max(100), z.boolean()]).optional(),
    },
  ),
  calendar_list_events: tool(
    "device",
    "read",
    "Lists calendar events between two ISO date-times (default: next 24 hours).",
    { from: dateTime.optional(), to: dateTime.optional(), calendar: optionalText(100) },
  ),
  calendar_create_event: tool("device", "write", "Creates a calendar event.", {
    title: trimmed(1, 200),
    start: dateTime,
    end: dateTime,
    calendar: optionalText(100),
    notes: z.string().max(2000).optional(),
    location: z.string().max(200).optional(),
  }),
  reminders_create: tool("device", "write", "Creates a reminder in the Reminders app, optionally due at a date-time.", {
    title: trimmed(1, 200),
    due: dateTime.optional(),
    list: optionalText(100),
    notes: z.string().max(2000).optional(),
  }),
  notes_create: tool("device", "write", "Creates a note in the Notes app.", {
    title: trimmed(1, 200),
    body: z.string().max(20_000),
    folder: optionalText(100),
  }),
  mail_send: tool(
    "device",
    "destructive",
    "Sends an email from the Mail app. Always shown to the user for approval first.",
    {
      to: emails.min(1).max(20),
      subject: trimmed(1, 300),
      body: z.string().max(50_000),
      cc: emails.max(20).optional(),
    },
  ),
  messages_send: tool(
    "device",
    "destructive",
    "Sends an iMessage/SMS via the Messages app. Always shown to the user for approval first.",
    { to: trimmed(3, 100), text: trimmed(1, 5000) },
  ),
  spotlight_search: tool(
    "device",
    "read",
    "Searches files on the Mac with Spotlight and returns matching paths (within allowed folders).",
    { query: trimmed(1, 200), limit: z.int().min(1).max(50).default(20) },
  ),
} satisfies Record<string, CatalogueEntry>;

export type ToolName = keyof typeof toolCatalogue;

export const toolNames = Object.keys(toolCatalogue) as ToolName[];

export const deviceToolNames = toolNames.filter((name) => toolCatalogue[name].location === "device");

// The privacy permissions each tool needs; a tool without a row needs none.
export const toolPermissions: Partial<Record<ToolName, readonly PermissionKind[]>> = {
  run_applescript: ["automation"],
  run_jxa: ["automation"],
  take_screenshot: ["screen_recording"],
  list_windows: ["accessibility"],
  ui_describe: ["accessibility"],
  ui_click: ["accessibility"],
  ui_type: ["accessibility"],
  press_keys: ["accessibility"],
  // system_setting needs none here: it changes settings through this
  // desktop's own services, not by scripting other applications.
  calendar_list_events: ["calendars", "automation"],
  calendar_create_event: ["calendars", "automation"],
  reminders_create: ["reminders", "automation"],
  notes_create: ["automation"],
  mail_send: ["automation"],
  messages_send: ["automation"],
};

export function isCatalogueTool(name: unknown): name is ToolName {
  return typeof name === "string" && Object.hasOwn(toolCatalogue, name);
}

// Callers ask `isCatalogueTool` first.
export function catalogueTool(name: ToolName): CatalogueEntry {
  return toolCatalogue[name];
}

export type RuleFailure = { path: PropertyKey[]; message: string };

export type Validated<T> = { ok: true; value: T } | { ok: false; failures: RuleFailure[] };

// Checks a value against a rule: the validated value (texts trimmed,
// defaults filled) or every failure with its message and field path.
export function validate<T>(rule: z.ZodType<T>, value: unknown): Validated<T> {
  const parsed = rule.safeParse(value);
  if (parsed.success) return { ok: true, value: parsed.data };
  return { ok: false, failures: parsed.error.issues.map((issue) => ({ path: issue.path, message: issue.message })) };
}

export function validateToolInput(name: ToolName, value: unknown): Validated<Record<string, unknown>> {
  return validate(toolCatalogue[name].input as z.ZodType<Record<string, unknown>>, value);
}

// The input rule as the JSON Schema a model is given: the form a caller
// may send, so a field with a default is not required; no "$schema".
export function toolInputSchema(name: ToolName): Record<string, unknown> {
  const { $schema: _dialect, ...schema } = z.toJSONSchema(toolCatalogue[name].input, { io: "input" }) as Record<
    string,
    unknown
  >;
  return schema;
}
