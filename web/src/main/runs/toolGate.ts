// The page's own gate on the local model's tool calls, decided from its
// copy of the tool policy before anything reaches the core (which checks
// again): run now, wait for the user's approval card, or refuse.

import {
  catalogueTool,
  deviceToolNames,
  isCatalogueTool,
  toolCatalogue,
  toolInputSchema,
  type ToolName,
} from "../../shared/contracts/tools";
import type { Decision, ToolPolicy } from "../../shared/coreRecords";
import type { ToolSpec } from "../model/records";
import type { VisionCheck } from "../prompt/vision";

export type Gate = "run" | "ask" | "deny";

// Why the gate refuses, in the words a person reads.
export const killSwitchMessage = "All Mac actions are paused by the kill switch.";
export const blockedByPolicyMessage = "This action is blocked by your tool policy.";

export { deviceToolNames };

// The tools for the user's own files, carried out through the core's file
// commands; offered while the kill switch is off.
export const userFileTools = ["save_file", "list_files", "read_file"] as const satisfies readonly ToolName[];

// What runs, what asks and what is refused: by the tool's rule and risk.
const gateTable: Record<Decision | "none", Record<"read" | "write" | "destructive", Gate>> = {
  deny: { read: "deny", write: "deny", destructive: "deny" },
  allow: { read: "run", write: "run", destructive: "ask" },
  ask: { read: "ask", write: "ask", destructive: "ask" },
  none: { read: "run", write: "ask", destructive: "ask" },
};

export function gateTool(policy: ToolPolicy, tool: string): Gate {
  if (policy.killSwitch || !isCatalogueTool(tool)) return "deny";
  return gateTable[ruleOf(policy, tool) ?? "none"][catalogueTool(tool).risk];
}

// Whether the core's own gate refuses a call of this tool too (the kill
// switch, a deny rule, a tool outside the catalogue): such a refusal of the
// page's is kept in the core's audit log. The page's own file tools are not
// the core's.
export function coreRefuses(policy: ToolPolicy, tool: string): boolean {
  if (policy.killSwitch) return true;
  if ((userFileTools as readonly string[]).includes(tool)) return false;
  return !isCatalogueTool(tool) || ruleOf(policy, tool) === "deny";
}

// The rule the settings show: a destructive tool always asks, and a tool
// without a rule is allowed when it only reads.
export function effectiveRule(policy: ToolPolicy, tool: ToolName): Decision {
  const rule = ruleOf(policy, tool);
  const risk = catalogueTool(tool).risk;
  if (rule === "allow" && risk === "destructive") return "ask";
  return rule ?? (risk === "read" ? "allow" : "ask");
}

function ruleOf(policy: ToolPolicy, tool: string): Decision | null {
  const rule = Object.hasOwn(policy.rules, tool) ? policy.rules[tool] : undefined;
  return rule === "allow" || rule === "ask" || rule === "deny" ? rule : null;
}

// The tools offered to the local model, in catalogue order; none of those
// that cannot work on this computer.
export function offeredTools(
  policy: ToolPolicy,
  vision: VisionCheck,
  walkthrough = false,
  unavailable: Readonly<Record<string, string>> = {},
): ToolName[] {
  if (walkthrough) return vision.ok && gateTool(policy, "point_on_screen") === "run" ? ["point_on_screen"] : [];
  const offered: ToolName[] = deviceToolNames.filter(
    (name) => gateTool(policy, name) !== "deny" && !Object.hasOwn(unavailable, name),
  );
  if (!policy.killSwitch) offered.push(...userFileTools);
  return vision.ok ? offered : offered.filter((name) => name !== "take_screenshot" && name !== "point_on_screen");
}

// Why one of this computer's tools is not offered, in words for the card
// (`unavailable`: why no tool is, when the policy could not be read); null
// for a tool that is not this computer's, or offered.
export function notOfferedCause(
  policy: ToolPolicy,
  vision: VisionCheck,
  tool: string,
  unavailable: string | null = null,
): string | null {
  const own = (deviceToolNames as readonly string[]).includes(tool) || (userFileTools as readonly string[]).includes(tool);
  if (!own) return null;
  if (unavailable) return unavailable;
  if (policy.killSwitch) return killSwitchMessage;
  if (gateTool(policy, tool) === "deny") return blockedByPolicyMessage;
  if (!vision.ok && (tool === "take_screenshot" || tool === "point_on_screen")) return vision.reason;
  return null;
}

// The local model acts on this computer and repeats what it reads to the
// person, so its tool descriptions speak of this computer and its keys; the
// catalogue keeps the wording the cloud shares.
export const localDescriptions: Partial<Record<ToolName, string>> = {
  open_url: "Opens an http or https URL in the user's default browser on this computer.",
  open_app: 'Opens an application on this computer by its name, for example "Calendar".',
  list_directory:
    "Lists files and folders in a directory on this computer. Only folders the user allowed are accessible.",
  read_text_file: "Reads a UTF-8 text file (up to 1 MB) on this computer. Only folders the user allowed are accessible.",
  write_text_file:
    "Creates or overwrites a UTF-8 text file on this computer. Only folders the user allowed are accessible.",
  list_running_apps: "Lists the applications currently running on this computer, frontmost first.",
  press_keys: 'Presses a keyboard shortcut, for example "ctrl+s" or "ctrl+shift+t".',
  spotlight_search: "Searches files on this computer by name and returns matching paths (within allowed folders).",
};

export function toolSpecs(names: readonly ToolName[]): ToolSpec[] {
  return names.map((name) => ({
    name,
    description: localDescriptions[name] ?? toolCatalogue[name].description,
    inputSchema: toolInputSchema(name),
  }));
}
