import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LocalRouterSection } from "../src/main/ui/settings/LocalRouter";
import type { RouterStatus } from "../src/shared/coreRecords";
import { FakeCore } from "../test-support/fakeCore";

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore();
  window.__TESSIK_SHELL__ = core.shell("main");
});

afterEach(() => {
  cleanup();
  delete window.__TESSIK_SHELL__;
});

const portTaken = "Port 47831 is already in use. Pick another port in the router settings.";

function routerStatus(overrides: Partial<RouterStatus>): RouterStatus {
  return {
    running: false,
    enabled: false,
    port: 47831,
    anthropicBaseUrl: "http://127.0.0.1:47831",
    openaiBaseUrl: "http://127.0.0.1:47831/v1",
    keyLastFour: null,
    ollamaUrl: "http://localhost:11434",
    connections: [],
    combos: [],
    lastError: null,
    warnings: [],
    ...overrides,
  };
}

async function showRouter(status: RouterStatus) {
  core.reply("local_router_status", status);
  render(<LocalRouterSection />);
  await act(() => core.whenCalled("local_router_status"));
  await act(async () => undefined);
}

const routerSwitch = () => screen.getByRole("switch", { name: "Run the local router" }) as HTMLInputElement;

describe("local router settings", () => {
  // The switch is the setting. A router switched on that could not start
  // (its port taken when Tessik started) still shows on, and says why it
  // does not run.
  it.each([
    ["off", routerStatus({}), false, "Off", null],
    ["running", routerStatus({ running: true, enabled: true, keyLastFour: "abcd" }), true, "Running", null],
    ["on but its port taken", routerStatus({ enabled: true, lastError: portTaken }), true, "Not running", portTaken],
    ["off after a failed start", routerStatus({ lastError: portTaken }), false, "Off", portTaken],
  ])("shows a router %s", async (_name, status, checked, badge, reason) => {
    await showRouter(status);
    expect(routerSwitch().checked).toBe(checked);
    expect(screen.getByText(badge)).toBeTruthy();
    if (reason) expect(screen.getByText("The router is not running").parentElement?.textContent).toContain(reason);
    else expect(screen.queryByText("The router is not running")).toBeNull();
  });

  it("starts a router that is on but not running again, or switches it off", async () => {
    await showRouter(routerStatus({ enabled: true, lastError: portTaken }));
    core.reply("local_router_enable", routerStatus({ running: true, enabled: true }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Try again" }));
      await core.whenCalled("local_router_enable");
    });
    expect(screen.getByText("Running")).toBeTruthy();
    expect(screen.queryByText("The router is not running")).toBeNull();

    core.reply("local_router_disable", routerStatus({}));
    await act(async () => {
      fireEvent.click(routerSwitch());
      await core.whenCalled("local_router_disable");
    });
    expect(routerSwitch().checked).toBe(false);
    expect(core.callsOf("local_router_enable")).toHaveLength(1);
  });
});
