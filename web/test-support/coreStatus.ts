// The core's `status` reply as the pages' tests script it.

// What the shell's pages see of a computer that is not paired.
export const unpairedStatus = {
  paired: false,
  apiUrl: null,
  deviceId: null,
  workspaceId: null,
  running: false,
  allowedFolders: [],
};

// An unpaired computer with what it offers: by default a tray, the panel's
// shortcut free, and every tool able to work.
export function computerStatus(computer: {
  trayHost?: boolean;
  assistantShortcut?: string | null;
  unavailableTools?: Record<string, string>;
}) {
  return { ...unpairedStatus, trayHost: true, assistantShortcut: "Ctrl+Alt+Space", unavailableTools: {}, ...computer };
}
