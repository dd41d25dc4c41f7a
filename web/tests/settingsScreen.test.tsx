import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ActionsSection, PermissionsSection, RuntimeSection } from "../src/main/ui/settings/Settings";
import { DeviceAgentSection } from "../src/main/ui/settings/DeviceAgent";
import { computerStatus } from "../test-support/coreStatus";
import { FakeCore } from "../test-support/fakeCore";
import { showOnMainPage } from "../test-support/mainScreen";

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore();
  window.__TESSIK_SHELL__ = core.shell("main");
});

afterEach(() => {
  cleanup();
  delete window.__TESSIK_SHELL__;
});

const shown = async (section: React.ReactNode) => (await showOnMainPage(section)).controller;

describe("settings screen", () => {
  it("never offers Allow for a destructive tool, and shows a stored allow as Ask", async () => {
    core.reply("tool_policy_get", { rules: { write_text_file: "allow", read_text_file: "deny" }, killSwitch: false });
    await shown(<ActionsSection />);
    const destructive = screen.getByLabelText("Rule for write_text_file") as HTMLSelectElement;
    expect([...destructive.options].map((o) => o.text)).toEqual(["Ask", "Deny"]);
    expect(destructive.value).toBe("ask");
    expect((screen.getByLabelText("Rule for read_text_file") as HTMLSelectElement).value).toBe("deny");
    expect((screen.getByLabelText("Rule for open_app") as HTMLSelectElement).value).toBe("ask");
  });

  it("marks the tools that cannot work on this computer, with the reason", async () => {
    core
      .reply("tool_policy_get", { rules: {}, killSwitch: false })
      .reply("status", computerStatus({ unavailableTools: { run_shortcut: "needs /usr/bin/shortcuts (the macOS Shortcuts app)" } }));
    await shown(<ActionsSection />);
    const row = (tool: string) => screen.getByLabelText(`Rule for ${tool}`).closest("li") as HTMLElement;
    expect(within(row("run_shortcut")).getByText("Not available on this computer")).toBeTruthy();
    expect(within(row("run_shortcut")).getByText("It needs /usr/bin/shortcuts (the macOS Shortcuts app).")).toBeTruthy();
    expect(within(row("open_app")).queryByText("Not available on this computer")).toBeNull();
  });

  // A list of rules that were not read would show every action as having
  // none: denied tools as Allow.
  it("shows why the rules file was not read instead of rules it does not have", async () => {
    const policyFile = { path: "/c/policy.json", unread: "cannot read policy: Permission denied (os error 13)", unknownTools: [] };
    core.reply("tool_policy_get", { rules: {}, killSwitch: true, policyFile });
    await shown(<ActionsSection />);
    expect(screen.queryByLabelText("Rule for read_clipboard")).toBeNull();
    expect(screen.getByText(policyFile.unread)).toBeTruthy();
    expect(screen.getByText(policyFile.path)).toBeTruthy();
  });

  it("names the rules for tools this version does not know, and shows the others", async () => {
    const note = 'unknown tool "read_clipbaord" in policy at line 4 column 21';
    core.reply("tool_policy_get", {
      rules: { open_app: "deny" },
      killSwitch: false,
      policyFile: { path: "/c/policy.json", unread: null, unknownTools: [note] },
    });
    await shown(<ActionsSection />);
    expect(screen.getByText(note)).toBeTruthy();
    expect((screen.getByLabelText("Rule for open_app") as HTMLSelectElement).value).toBe("deny");
  });

  it("shows the not-available line when the policy cannot be read", async () => {
    await shown(<ActionsSection />);
    expect(screen.getByText("Actions on this computer are unavailable in this build.")).toBeTruthy();
  });

  it("offers Open settings for a denied permission and Allow for the others, each with its number of actions", async () => {
    core.reply("permissions_status", [
      { kind: "accessibility", state: "granted" },
      { kind: "screen_recording", state: "denied" },
      { kind: "microphone", state: "undetermined" },
    ]);
    await shown(<PermissionsSection />);
    await act(async () => {
      await core.whenCalled("permissions_status");
    });
    const rows = screen.getAllByRole("listitem");
    const row = (kind: string) => rows.find((r) => r.textContent?.startsWith(kind))!;
    expect(within(row("accessibility")).getByText("Granted")).toBeTruthy();
    expect(within(row("screen recording")).getByRole("button").textContent).toBe("Open settings");
    expect(within(row("microphone")).getByRole("button").textContent).toBe("Allow");
    expect(within(row("reminders")).getByRole("button").textContent).toBe("Allow");
    expect(row("screen recording").textContent).toContain("screen recording (1 action)");
    expect(row("accessibility").textContent).toContain("accessibility (5 actions)");
  });
});

describe("device agent settings", () => {
  const unpaired = { paired: false, apiUrl: null, deviceId: null, workspaceId: null, running: false, allowedFolders: [] };

  // The reason a pairing failed is a sentence beside the button that
  // starts the next one, whether asking for the code failed or the code
  // did not last.
  it.each([
    ["an address that cannot be reached", "network error: Connection refused", "Cannot reach https://pair.example.com. Check the server address and your connection."],
    ["a refusal of the cloud", "API returned 500: busy", "Could not get a pairing code: API returned 500: busy."],
    ["a device name that is refused", "device name must be 1-100 characters", "Could not get a pairing code: device name must be 1-100 characters."],
  ])("says why by the button: %s", async (_, failure, sentence) => {
    core.reply("status", unpaired).fail("start_pairing", failure);
    await shown(<DeviceAgentSection apiUrl="https://pair.example.com" />);
    await act(async () => {
      fireEvent.click(await screen.findByRole("button", { name: "Get pairing code" }));
      await core.whenCalled("start_pairing");
    });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(sentence);
    expect(alert.closest("form")).toBe(screen.getByRole("button", { name: "Get pairing code" }).closest("form"));
  });

  it("says why a pairing with its code shown did not finish, by the button again", async () => {
    core.reply("status", unpaired).reply("start_pairing", { userCode: "ABCD2345", expiresAt: Date.now() + 600_000 });
    await shown(<DeviceAgentSection apiUrl="https://pair.example.com" />);
    await act(async () => {
      fireEvent.click(await screen.findByRole("button", { name: "Get pairing code" }));
      await core.whenCalled("start_pairing");
    });
    await screen.findByLabelText("Pairing code");
    await act(async () => {
      core.emitTo("main", "pairing-failed", "pairing code expired; start again");
      await core.delivered();
    });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Pairing did not finish: pairing code expired; start again.");
    expect(alert.closest("form")).toBe(screen.getByRole("button", { name: "Get pairing code" }).closest("form"));
  });

  it("shows only a failed activity entry in the danger colour", async () => {
    core
      .reply("status", { paired: true, apiUrl: "https://api.example.com", deviceId: "d1", workspaceId: "w1", running: true, allowedFolders: [] })
      .reply("approvals", [])
      .reply("activity", [
        { atMs: 3, kind: "tool", tool: "open_app", ok: false, detail: "blocked by policy" },
        { atMs: 2, kind: "tool", tool: "list_windows", ok: true, detail: "3 windows" },
        { atMs: 1, kind: "note", detail: "Teach me started" },
      ]);
    await shown(<DeviceAgentSection apiUrl="https://api.example.com" />);
    await act(async () => {
      await core.whenCalled("activity");
    });
    const entry = (text: string) => screen.getByText(text, { exact: false }).closest("li")!;
    expect(entry("blocked by policy").className).toContain("text-danger");
    expect(entry("3 windows").className).not.toContain("text-danger");
    expect(entry("Teach me started").className).not.toContain("text-danger");
  });
});

describe("the local model picker", () => {
  // [Ollama's state, the model picked, what the section says of it, whether it offers the pull]
  it.each([
    ["running without it", true, "qwen3:8b", "qwen3:8b is not pulled in Ollama yet", true],
    ["running with it", true, "qwen3:4b", null, false],
    ["not running", false, "qwen3:8b", null, false],
  ])("with Ollama %s (running: %s), picking %s says whether it is pulled", async (_, running, picked, said, offered) => {
    const { controller } = await showOnMainPage(<RuntimeSection />, {
      listOllama: async () => ({ running, models: running ? [{ name: "qwen3:4b", sizeBytes: 1 }] : [] }),
      capabilities: async () => ({ capabilities: ["completion", "tools"] }),
    });
    await act(async () => {
      fireEvent.change(screen.getByLabelText("Local model"), { target: { value: picked } });
    });
    expect(controller.snapshot().prefs.localModel).toBe(picked);
    const status = screen.queryByRole("status");
    if (said) expect(status?.textContent).toMatch(new RegExp(`^${said}`));
    else expect(status).toBeNull();
    expect(screen.queryByRole("button", { name: `Pull ${picked}` }) !== null).toBe(offered);
  });
});
