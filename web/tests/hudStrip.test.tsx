// The heads-up strip when a dictation cannot begin: the core sends "error"
// with no dictation id and the sentence that says why; the strip shows it
// whole and announces it.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { HudStrip } from "../src/hud/HudStrip";
import { FakeCore } from "../test-support/fakeCore";

describe("the heads-up strip", () => {
  let core: FakeCore;
  beforeEach(() => {
    core = new FakeCore();
    window.__TESSIK_SHELL__ = core.shell("hud");
  });
  afterEach(() => {
    cleanup();
    delete window.__TESSIK_SHELL__;
  });

  async function emit(payload: unknown) {
    await act(async () => {
      core.emitTo("hud", "dictation:state", payload);
      await core.delivered();
    });
  }

  it("announces why a press could not begin, after an earlier dictation too", async () => {
    render(<HudStrip />);
    await act(() => core.whenListening("dictation:state", "hud"));
    const why = "No microphone is available: connect one, or choose it as the input in your sound settings.";
    for (const earlier of [null, { id: "d-1", mode: "dictate", state: "done" }]) {
      if (earlier) await emit(earlier);
      await emit({ id: "", mode: "dictate", state: "error", message: why });
      const alert = screen.getByRole("alert");
      expect(alert.textContent).toBe(why);
      expect(alert.querySelector("p")?.title).toBe(why);
    }
    // The next dictation takes the strip back.
    await emit({ id: "d-2", mode: "command", state: "listening" });
    expect(screen.getByRole("status").textContent).toBe("Say how to change the selection…");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
