// The approval cards as Chromium lays them out: a long typed text is read
// whole inside its card, wrapped and scrolling there, and what the call
// does stays in its words whatever the text holds.

import { describe } from "vitest";
import { defaultDictationSettings } from "../src/shared/contracts/dictation";
import { chatFrames } from "../test-support/fakeOllama";
import { expect, test, type App } from "./fixture";

async function pendingCall(app: App, name: string, args: unknown) {
  app.ollama.models = [{ name: "qwen3:4b" }];
  app.core
    .reply("dictation_settings_get", { settings: defaultDictationSettings, hotkeyError: null })
    .reply("tool_policy_get", { rules: {}, killSwitch: false });
  app.ollama.queueChat(chatFrames({ toolCalls: [{ id: "call_1", name, arguments: JSON.stringify(args) }] }));
  const main = await app.open("main", { prefs: { offline: true, setupDone: true } });
  await expect.poll(() => main.page.getByLabel("Message").count()).toBe(1);
  await main.page.getByLabel("Message").fill("Go");
  await main.page.getByRole("button", { name: "Send" }).click();
  const card = main.page.getByRole("article", { name: `Tool ${name}` });
  await expect.poll(() => card.count()).toBe(1);
  return { main, card };
}

describe("approval cards in the browser", () => {
  test("a long typed text with an override: whole, wrapped and scrolling in the card, the sentence in order", async ({ app }) => {
    app.core.reply("input_target", { window: 0x3a00007, app: "XTerm", title: "bash", broughtForward: false, key: "k" });
    const text = `${"echo safe; ".repeat(272)}\u202erm -rf ~/w`;
    const { card } = await pendingCall(app, "ui_type", { text, pressEnter: true });
    const said = card.getByLabel("What this call does");
    await expect.poll(() => said.textContent()).toContain("XTerm");
    expect(await said.textContent()).toBe(
      "Types the text below (3,003 characters), then presses Return into XTerm — “bash” (window 0x3a00007).",
    );
    const box = card.getByRole("region", { name: "Text to type" });
    const layout = await box.evaluate((el) => ({
      wide: el.scrollWidth - el.clientWidth,
      tall: el.scrollHeight - el.clientHeight,
      inCard: el.getBoundingClientRect().right <= el.closest("article")!.getBoundingClientRect().right,
      text: el.textContent,
    }));
    expect(layout.wide).toBe(0);
    expect(layout.tall).toBeGreaterThan(0);
    expect(layout.inCard).toBe(true);
    expect(layout.text).toBe(text.replace("\u202e", "[U+202E]"));
    // Approve follows the box, in view of it.
    const approve = card.getByRole("button", { name: "Approve" });
    const [boxBottom, approveTop] = [
      await box.evaluate((el) => el.getBoundingClientRect().bottom),
      await approve.evaluate((el) => el.getBoundingClientRect().top),
    ];
    expect(approveTop).toBeGreaterThanOrEqual(boxBottom);
    expect(approveTop - boxBottom).toBeLessThan(200);
  });

  test("a write: the whole path, wrapped in the card, and the refusal before Approve", async ({ app }) => {
    const path = `/home/ana/${"Work/".repeat(30)}out.txt`;
    app.core.reply("tool_write_preview", {
      path,
      contentBytes: 5,
      replacesBytes: null,
      refusal: "path is outside the folders allowed on this Mac",
    });
    const { card } = await pendingCall(app, "write_text_file", { path, content: "hello" });
    const said = card.getByLabel("What this call does");
    await expect.poll(() => said.textContent()).toBe(`Asks to write “hello” (5 characters) to ${path}.`);
    const fits = await said.evaluate((el) => el.scrollWidth <= el.clientWidth);
    expect(fits).toBe(true);
    expect(await card.textContent()).toContain(
      "This call will be refused before anything is written: the file is outside the folders you allow Tessik to use.",
    );
  });
});
