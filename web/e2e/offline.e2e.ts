import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe } from "vitest";
import { voiceStatus } from "../test-support/voiceStatus";
import { expect, test } from "./fixture";

// Screens are kept as pictures for a person to look over, not compared.
const shots = join(import.meta.dirname, "..", "..", "build", "web-screens");
async function snap(page: Page, name: string): Promise<void> {
  await mkdir(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

const setUp = { prefs: { offline: true, setupDone: true } };

// What the core says, in this computer's words, when voice lacks Silero.
const noSilero = "The voice-activity model (Silero) is not downloaded yet: download it in Settings > Voice";

describe("the main window without what it needs", () => {
  test("a message being typed is still there after a trip to Settings", async ({ app }) => {
    app.ollama.models = [{ name: "qwen3:4b" }];
    const { page } = await app.open("main", setUp);
    await page.getByLabel("Message").fill("Book the dentist for Tuesday");
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => page.getByLabel("Message").inputValue()).toBe("Book the dentist for Tuesday");
    await snap(page, "draft-kept-across-settings");
  });

  test("voice without its speech models says which one and where to get it: home, panel, dictation strip", async ({ app }) => {
    app.ollama.models = [{ name: "qwen3:4b" }];
    app.core
      .reply("voice_status", {
        ...voiceStatus({}, "idle"),
        modelsReady: false,
        missing: ["silero-vad"],
        totalModelBytes: 2_327_524 + 768_047_185,
        installedModelBytes: 2_327_524,
      })
      .fail("voice_start", "model silero-vad is not downloaded")
      .handle("assistant_push_to_talk", (args) => {
        if (args.pressed) app.core.emit("voice:error", { message: noSilero });
        return null;
      });
    const main = await app.open("main", setUp);
    await main.page.getByRole("button", { name: "Start listening" }).click();
    await expect.poll(() => main.page.getByLabel("Voice").textContent()).toContain(noSilero);
    await snap(main.page, "voice-no-models-home");

    const panel = await app.open("assistant");
    await expect.poll(() => panel.page.textContent("body")).toContain("How can I help you today?");
    await panel.page.getByRole("button", { name: "Hold to talk" }).hover();
    await panel.page.mouse.down();
    await panel.page.mouse.up();
    await expect.poll(() => panel.page.getByRole("alert").textContent()).toBe(noSilero);
    await snap(panel.page, "voice-no-models-panel");

    const hud = await app.open("hud");
    await app.core.whenListening("dictation:state", "hud");
    app.core.emit("dictation:state", { id: "d-1", mode: "dictate", state: "error", message: noSilero });
    await expect.poll(() => hud.page.textContent("body")).toContain(noSilero);
    await snap(hud.page, "voice-no-models-dictation-strip");

    await main.page.getByRole("button", { name: "Set up the speech models" }).click();
    await expect.poll(() => main.page.getByLabel("Speech models").textContent()).toContain("2 MB already installed");
    await snap(main.page, "voice-no-models-settings");
  });

  test("a model Ollama has not pulled: the picker says so, and a message to it fails with a sentence", async ({ app }) => {
    // Ollama answers 404 for the model it does not have, and the browser logs it.
    app.allowProblems(/status of 404/);
    app.ollama.models = [{ name: "qwen3:4b" }];
    app.ollama.queueChat({
      status: 404,
      errorBody: {
        error: { message: 'model "qwen3:8b" not found, try pulling it first', type: "api_error", param: null, code: null },
      },
    });
    const { page } = await app.open("main", setUp);
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByLabel("Local model", { exact: true }).selectOption("qwen3:8b");
    await expect.poll(() => page.getByRole("status").first().textContent()).toContain("qwen3:8b is not pulled in Ollama yet");
    expect(await page.getByRole("button", { name: "Pull qwen3:8b" }).count()).toBe(1);
    await snap(page, "model-not-pulled-settings");
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByLabel("Message").fill("Hello");
    await page.getByRole("button", { name: "Send" }).click();
    await expect
      .poll(() => page.getByLabel("Conversation").textContent())
      .toContain("Ollama does not have the model qwen3:8b: it is not pulled yet. Pull it in Settings > Runtime");
    expect(await page.getByLabel("Conversation").textContent()).not.toContain("{");
    await snap(page, "model-not-pulled-chat");
  });
});
