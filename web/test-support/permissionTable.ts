// The command permission sets of the desktop application, read from its
// C++ table (desktop/context/command_permission_sets.cpp) and applied the same way:
// the fake core refuses exactly what the shell refuses.

import { cppNameList } from "./repoSources";

const file = "desktop/context/command_permission_sets.cpp";

export const coreCommandNames = cppNameList(file, "kCoreCommands");
const assistantOnly = new Set(cppNameList(file, "kAssistantOnly"));
const mainAndAssistant = new Set(cppNameList(file, "kMainAndAssistant"));
const eventCommands = new Set(cppNameList(file, "kEventCommands"));
const mainShellCommands = new Set(cppNameList(file, "kMainShellCommands"));
const coreCommands = new Set(coreCommandNames);

export const shellCommandNames = [...eventCommands, ...mainShellCommands];

export const windowLabels = ["main", "hud", "assistant", "pointer", "walkthrough"] as const;
export type WindowLabel = (typeof windowLabels)[number];

export type PermissionSet = "main" | "assistant" | "companion";

export function permissionSet(label: string): PermissionSet | null {
  if (label === "main") return "main";
  if (label === "assistant") return "assistant";
  if (label === "hud" || label === "pointer" || label === "walkthrough") return "companion";
  return null;
}

// True when the window may call the command (a core command by its name, a
// shell command by its "plugin:" key); unknown names are never allowed.
export function allowed(label: string, command: string): boolean {
  const set = permissionSet(label);
  if (!set) return false;
  if (eventCommands.has(command)) return true;
  switch (set) {
    case "main":
      return mainShellCommands.has(command) || (coreCommands.has(command) && !assistantOnly.has(command));
    case "assistant":
      return assistantOnly.has(command) || mainAndAssistant.has(command);
    case "companion":
      return false;
  }
}
