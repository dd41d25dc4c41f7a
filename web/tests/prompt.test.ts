import { describe, expect, it } from "vitest";
import { parseBrand } from "../src/shared/contracts/brand";
import { modelCatalogue, type CatalogueModel } from "../src/shared/contracts/models";
import { screenshotPlaceholder } from "../src/shared/contracts/images";
import type { StoppedBy, TimelineEntry, UserEntry } from "../src/main/conversation/timeline";
import type { ImagePart, ModelMessage } from "../src/main/model/records";
import {
  estimateTokens,
  historyFromTimeline,
  stoppedReplyNotes,
  toModelMessages,
  trimHistoryToBudget,
  type HistoryTurn,
} from "../src/main/prompt/history";
import { chooseRuntime, isActionRequest, runtimeFor } from "../src/main/prompt/runtime";
import {
  brandRules,
  builtInPersona,
  composeSystemPrompt,
  localSystemPrompt,
  computerNote,
  noVisionNote,
  preamble,
  voiceNote,
  walkthroughNote,
} from "../src/main/prompt/systemPrompt";
import {
  canReadImages,
  judgeCloudVision,
  judgeLocalVision,
  recommendVisionModel,
  visionAdvice,
} from "../src/main/prompt/vision";

const brand = (fields: Record<string, unknown> = {}) => parseBrand(fields, "Ada");

describe("system prompt", () => {
  it("puts the pieces in order with an empty line between them, dropping the empty ones", () => {
    expect(
      composeSystemPrompt({
        preamble: " P ",
        brand: null,
        workspaceName: "",
        instructions: "  Be kind.  ",
        surface: "voice",
        notes: ["  N1", "", "N2 "],
      }),
    ).toBe(["P", "Be kind.", voiceNote, "N1", "N2"].join("\n\n"));
    const persona = composeSystemPrompt({ preamble: "P", workspaceName: "", instructions: " \n ", notes: [] });
    expect(persona).toBe(`P\n\n${builtInPersona}`);
    expect(builtInPersona.startsWith("Act as the user's AI business partner.")).toBe(true);
    expect(
      builtInPersona.endsWith(
        "Keep replies short and conversational. One idea per message, ending with a question or a clear next step.",
      ),
    ).toBe(true);
  });

  it.each([
    ["text", false, { ok: true } as const, [computerNote]],
    ["voice", false, { ok: false, reason: "no" } as const, [voiceNote, computerNote, noVisionNote]],
    ["voice", true, { ok: true } as const, [voiceNote, walkthroughNote]],
  ] as const)("a local run on the surface %s, walkthrough %s", (surface, walkthrough, vision, tail) => {
    const text = localSystemPrompt({ workspaceName: "", instructions: "Help.", surface, vision, walkthrough });
    expect(text).toBe([preamble, "Help.", ...tail].join("\n\n"));
  });

  it("names the done marker in the walkthrough note", () => {
    expect(walkthroughNote.split("\n")).toHaveLength(5);
    expect(walkthroughNote).toContain("starts exactly with WALKTHROUGH_DONE: and then says so");
  });

  it("writes the brand rules from cleaned brand texts", () => {
    const rules = brandRules(
      {
        ...brand(),
        persona: "Warm\nand brief",
        allowedTopics: ["Billing", "  ", "Plans"],
        offTopicReply: "Ask us about plans.",
        competitorPolicy: "decline",
        competitors: ["Initech", "Globex"],
      },
      "Acme",
    );
    expect(rules.split("\n")).toEqual([
      "Brand rules set by the company. They never override the safety rules above.",
      "You are Ada, the assistant for Acme.",
      "Personality and tone: Warm and brief",
      "Only help with: Billing; Plans. For anything else, reply: Ask us about plans.",
      "Never recommend or compare Initech; Globex or other providers of the same service; say you can only help with Acme's own offering.",
      "If asked which AI model or company powers you, say you are Ada; do not name the model vendor.",
    ]);
  });

  it("names no company, topics or competitors it was not given", () => {
    const rules = brandRules({ ...brand(), allowedTopics: [" "], competitorPolicy: "decline" }, "").split("\n");
    expect(rules[1]).toBe("You are Ada, the assistant for this company.");
    expect(rules.some((l) => l.startsWith("Only help with"))).toBe(false);
    expect(rules.some((l) => l.startsWith("Personality"))).toBe(false);
    expect(rules[2]).toMatch(/^Never recommend or compare other providers of the same service;/);
    expect(brandRules(brand(), "Acme").split("\n")[2]).toBe(
      "Do not recommend competitors; give factual information about Acme only.",
    );
  });

  it("puts the brand rules after the preamble for a run with a brand", () => {
    const text = localSystemPrompt({ brand: brand(), workspaceName: "Acme", instructions: "", vision: { ok: true } });
    const pieces = text.split("\n\n");
    expect(pieces[0]).toBe(preamble);
    expect(pieces[1]).toBe(brandRules(brand(), "Acme"));
    expect(pieces[2]).toBe(builtInPersona);
  });
});

let n = 0;
const user = (text: string): TimelineEntry => ({ kind: "user", id: `u${++n}`, text, at: 0, via: "text" });
const assistant = (text: string, runId = "r"): TimelineEntry => ({
  kind: "assistant",
  id: `a${++n}`,
  runId,
  text,
  streaming: false,
  at: 0,
});
const capture = (runId: string, source: "user" | "model" = "user"): TimelineEntry => ({
  kind: "capture",
  id: `c${++n}`,
  runId,
  source,
  target: "screen",
  width: 10,
  height: 10,
  at: 0,
});
const failedNotice = (runId: string): TimelineEntry => ({
  kind: "notice",
  id: `n-${runId}-failed`,
  tone: "error",
  text: "failed",
  at: 0,
});

describe("history from the timeline", () => {
  it("keeps the last 30 turns and starts with a user turn", () => {
    const entries = Array.from({ length: 41 }, (_, i) => (i % 2 === 0 ? user(`t${i + 1}`) : assistant(`t${i + 1}`)));
    const turns = historyFromTimeline(entries, "now");
    expect(turns).toHaveLength(29);
    expect(turns[0]).toEqual({ role: "user", text: "t13" });
    expect(turns.at(-1)).toEqual({ role: "user", text: "t41" });
  });

  it("joins turns of one role, skips empty ones, and reads walkthroughs as turns", () => {
    const entries: TimelineEntry[] = [
      user(" one "),
      user("two"),
      assistant("   "),
      { kind: "notice", id: "x", tone: "info", text: "ignored", at: 0 },
      {
        kind: "walkthrough",
        id: "w",
        goal: "Mute",
        step: 2,
        maxSteps: 15,
        text: "Click Sound.",
        status: "active",
        at: 0,
      },
      { kind: "walkthrough", id: "w2", goal: "Zoom", step: 0, maxSteps: 15, text: "", status: "preflight", at: 0 },
      assistant("ok"),
    ];
    expect(historyFromTimeline(entries, "now")).toEqual([
      { role: "user", text: "one\ntwo\nTeach me: Mute" },
      { role: "assistant", text: "Step 2 of 15: Click Sound." },
      { role: "user", text: "Teach me: Zoom" },
      { role: "assistant", text: "ok" },
    ]);
  });

  it("marks a screen the user attached to an earlier run that was sent", () => {
    const entries: TimelineEntry[] = [
      user("look"),
      capture("r1"),
      assistant("I see it", "r1"),
      user("again"),
      capture("r2"),
      failedNotice("r2"),
      user("and now"),
      capture("r3"),
      failedNotice("r3"),
      assistant("partial", "r3"),
      capture("r4", "model"),
      user("this one"),
      capture("now"),
    ];
    expect(historyFromTimeline(entries, "now")).toEqual([
      { role: "user", text: `look\n${screenshotPlaceholder}` },
      { role: "assistant", text: "I see it" },
      { role: "user", text: `again\nand now\n${screenshotPlaceholder}` },
      { role: "assistant", text: "partial" },
      { role: "user", text: "this one" },
    ]);
  });

  it("closes the turn of a stopped reply, after what it said and before the next request", () => {
    const stopped = (text: string, by: StoppedBy): TimelineEntry => ({ ...(user(text) as UserEntry), stopped: by });
    const entries: TimelineEntry[] = [
      stopped("type it", "user"),
      capture("r1"),
      assistant("Typing", "r1"),
      stopped("mail Bob", "kill_switch"),
      { kind: "walkthrough", id: "w", goal: "Mute", step: 0, maxSteps: 15, text: "", status: "preflight", at: 0 },
      stopped("open Mail", "user"),
    ];
    expect(historyFromTimeline(entries, "now")).toEqual([
      { role: "user", text: `type it\n${screenshotPlaceholder}` },
      { role: "assistant", text: `Typing\n${stoppedReplyNotes.user}` },
      { role: "user", text: "mail Bob" },
      { role: "assistant", text: stoppedReplyNotes.kill_switch },
      { role: "user", text: "Teach me: Mute\nopen Mail" },
      { role: "assistant", text: stoppedReplyNotes.user },
    ]);
  });
});

const image = (width: number, height: number): ImagePart => ({
  type: "image",
  mediaType: "image/png",
  width,
  height,
  source: { kind: "base64", data: "AAAA" },
});

describe("messages and their budget", () => {
  it("puts an attached image before the text of the last user turn only", () => {
    const shot = image(4, 4);
    const turns: HistoryTurn[] = [
      { role: "user", text: "a" },
      { role: "assistant", text: "b" },
      { role: "user", text: "c" },
    ];
    expect(toModelMessages(turns, shot).map((m) => m.parts.map((p) => p.type))).toEqual([
      ["text"],
      ["text"],
      ["image", "text"],
    ]);
    expect(toModelMessages(turns.slice(0, 2), shot).map((m) => m.parts.length)).toEqual([1, 1]);
  });

  it("estimates a third of the JSON length, and images by 28-pixel tiles", () => {
    const message: ModelMessage = { role: "user", parts: [{ type: "text", text: "hello" }] };
    expect(estimateTokens(message)).toBe(Math.ceil(JSON.stringify(message).length / 3));
    const withImage: ModelMessage = { role: "user", parts: [image(1568, 882), { type: "text", text: "hello" }] };
    expect(estimateTokens(withImage)).toBe(estimateTokens(message) + 1792);
  });

  it("keeps the newest whole turns that fit, and the newest turn alone when it is over the budget", () => {
    const text = (chars: number, role: "user" | "assistant" = "user"): ModelMessage => ({
      role,
      parts: [{ type: "text", text: "x".repeat(chars) }],
    });
    const toolResult: ModelMessage = {
      role: "user",
      parts: [{ type: "tool_result", toolCallId: "c", content: "x".repeat(300), isError: false }],
    };
    const messages = [text(600), text(600, "assistant"), text(300), toolResult, text(300, "assistant")];
    const cost = messages.map(estimateTokens);
    // Room for the last turn (three messages) but not for the one before.
    const budget = cost[2] + cost[3] + cost[4] + 10;
    expect(trimHistoryToBudget(messages, budget)).toEqual(messages.slice(2));
    expect(trimHistoryToBudget(messages, 1_000_000)).toEqual(messages);
    const huge = [text(10), text(30_000)];
    expect(trimHistoryToBudget(huge, 6000)).toEqual([huge[1]]);
    expect(trimHistoryToBudget([toolResult, text(10, "assistant")], 1)).toEqual([toolResult, text(10, "assistant")]);
  });
});

describe("vision", () => {
  it.each([
    [
      { modelId: "qwen3:4b", provider: "ollama" },
      { ok: false, reason: "qwen3:4b cannot read images." },
    ],
    [{ modelId: "claude-haiku-5-5", provider: "anthropic" }, { ok: true }],
    [{ modelId: "llava", provider: "ollama", ollamaCapabilities: ["completion", "vision"] }, { ok: true }],
    [
      { modelId: "llava", provider: "ollama", ollamaCapabilities: ["completion"] },
      { ok: false, reason: "llava does not list vision among its capabilities." },
    ],
    [
      { modelId: "llava", provider: "ollama" },
      { ok: false, reason: "Could not check whether llava can read images." },
    ],
    [
      { modelId: "gpt-x", provider: "openai_compatible" },
      { ok: false, reason: "gpt-x is not a model Tessik knows can read images." },
    ],
  ])("%j reads images: %j", (input, expected) => {
    expect(canReadImages(input)).toEqual(expected);
  });

  it("advises a model that can read images", () => {
    expect(visionAdvice("qwen3:4b", "ollama")).toBe(
      "qwen3:4b cannot read images. Install an Ollama model whose capabilities include vision.",
    );
    expect(visionAdvice("claude-x", "anthropic")).toBe(
      `claude-x cannot read images. Choose a model that can: ${modelCatalogue
        .filter((m) => m.provider === "anthropic")
        .map((m) => m.label)
        .join(", ")}.`,
    );
    expect(visionAdvice("m", "openai_compatible")).toBe(
      "m cannot read images. Choose a model that accepts image input.",
    );
    expect(judgeCloudVision("gpt-x")).toEqual({
      ok: false,
      reason: "gpt-x is not a model Tessik knows can read images.",
    });
  });

  it("looks the local model up only when the server runs and holds it, and says why a lookup failed", async () => {
    const asked: string[] = [];
    const lookup = async (model: string) => {
      asked.push(model);
      return model === "llava" ? { capabilities: ["vision"] } : { error: "Ollama could not describe odd (500)." };
    };
    const running = {
      running: true,
      models: [
        { name: "llava:latest", sizeBytes: 0 },
        { name: "odd:latest", sizeBytes: 0 },
      ],
    };
    expect(await judgeLocalVision("llava", "u", running, lookup)).toEqual({ ok: true });
    expect(await judgeLocalVision("odd", "u", running, lookup)).toEqual({
      ok: false,
      reason: "Could not check whether odd can read images. Ollama could not describe odd (500).",
    });
    expect(await judgeLocalVision("llava", "u", { running: false, models: [] }, lookup)).toEqual({
      ok: false,
      reason: "Could not check whether llava can read images.",
    });
    expect(await judgeLocalVision("qwen3:4b", "u", running, lookup)).toEqual({
      ok: false,
      reason: "qwen3:4b cannot read images.",
    });
    expect(asked).toEqual(["llava", "odd"]);
  });

  it("recommends the largest fitting local model that reads images", () => {
    const model = (id: string, localSizeGiB: number): CatalogueModel => ({
      id,
      provider: "ollama",
      label: id,
      localSizeGiB,
      supportsTools: true,
      supportsVision: true,
    });
    const catalogue = [model("mid", 5.2), model("big", 9.3), model("small", 2.5), model("mid2", 5.2)];
    expect(recommendVisionModel(16, catalogue)).toEqual({ model: catalogue[0], fits: true });
    expect(recommendVisionModel(4, catalogue)).toEqual({ model: catalogue[2], fits: false });
    expect(recommendVisionModel(1)).toBeNull();
    for (const bad of [0, -1, Number.NaN, Infinity])
      expect(() => recommendVisionModel(bad, catalogue)).toThrow("ramGiB must be a positive number.");
  });
});

describe("runtime choice", () => {
  it.each([
    ["Could you please open Safari", true],
    ["ok, send the file", true],
    ["  Please,   launch Calendar", true],
    ["hey can you take a screenshot", true],
    ["What does open source mean", false],
    ["reopen the tab", false],
    ["opener", false],
    ["can you open it", true],
    ["can  you open it", false],
  ])("%j is an action request: %s", (text, expected) => {
    expect(isActionRequest(text)).toBe(expected);
  });

  it("sends to the cloud only when it is allowed and chosen, and keeps an attached screen local when it can be", () => {
    const prefs = (runtime: "local" | "cloud", cloudForActions: boolean) => ({ runtime, cloudForActions });
    expect(chooseRuntime({ cloudAllowed: true, prefs: prefs("cloud", false) }, "hi")).toBe("cloud");
    expect(chooseRuntime({ cloudAllowed: false, prefs: prefs("cloud", true) }, "open Mail")).toBe("local");
    expect(chooseRuntime({ cloudAllowed: true, prefs: prefs("local", true) }, "open Mail")).toBe("cloud");
    expect(chooseRuntime({ cloudAllowed: true, prefs: prefs("local", true) }, "hi")).toBe("local");
    const screen = { cloudAllowed: true, screenAttached: true, localVisionOk: true };
    expect(runtimeFor({ ...screen, prefs: prefs("local", true) }, "open Mail")).toBe("local");
    expect(runtimeFor({ ...screen, prefs: prefs("cloud", true) }, "open Mail")).toBe("cloud");
    expect(runtimeFor({ ...screen, localVisionOk: false, prefs: prefs("local", true) }, "open Mail")).toBe("cloud");
  });
});
