import { describe, expect, it } from "vitest";
import {
  acceptCleanup,
  applyLineCommands,
  applyTerms,
  basicCleanup,
  cleanupMessage,
  cleanupPrompt,
  dominantScript,
  editMessage,
  expandSnippets,
  finishSentence,
  startsLikeAssistant,
  stripReplyWrapper,
  wordOverlap,
} from "../src/main/dictation/textRules";

describe("deterministic clean-up", () => {
  it.each([
    ["um so i think we should should go", "auto", "So i think we should go."],
    ["we should we should go", "auto", "We should we should go."],
    ["cat file.txt um", "raw", "Cat file. txt um"],
    ["Umm, hello,world  uhm .", "auto", "Hello, world."],
    ["hmm", "auto", ""],
    ["first\n\nsecond", "casual", "First second."],
    ["The the THE cat", "formal", "The cat."],
    ["summer is here", "auto", "Summer is here."],
    ["is it done?", "auto", "Is it done?"],
    [", . leading", "auto", "Leading."],
  ] as const)("%j in style %s gives %j", (text, style, expected) => {
    expect(basicCleanup(text, style)).toBe(expected);
  });
});

describe("finishing an accepted clean-up", () => {
  it.each([
    ["what time is it", "auto", "What time is it?"],
    ["whatever works", "auto", "Whatever works."],
    ["see you at example/path", "auto", "See you at example/path"],
    ["mail me at a@b.c", "auto", "Mail me at a@b.c"],
    ["«quoted»", "auto", "«quoted»"],
    ["line one\nline two", "formal", "Line one\nline two"],
    ["  done already  ", "casual", "Done already."],
    ["  ls -la  ", "raw", "ls -la"],
    ["", "auto", ""],
  ] as const)("%j in style %s gives %j", (text, style, expected) => {
    expect(finishSentence(text, style)).toBe(expected);
  });
});

describe("assistant openers", () => {
  it.each([
    ["Sure! Here it is", true],
    ["Certainly.", true],
    ["I'm sorry, no", true],
    ["Sorry, I was late", true],
    ["sorry I was late", false],
    ["Surely not", false],
    ["here's the plan", true],
    ["Okay, here we go", true],
    ["Hello there", false],
  ] as const)("%j opens like an assistant: %s", (text, expected) => {
    expect(startsLikeAssistant(text)).toBe(expected);
  });
});

describe("stripping what models wrap around an answer", () => {
  it.each([
    ["<think>\nhmm\n</think>\nHello.", "Hello."],
    ["<output>Hello.</output>", "Hello."],
    ["Here is the cleaned text: Hello there.", "Hello there."],
    ["here's cleaned-up version\nHello.", "Hello."],
    ["Cleaned text:  Hello.", "Hello."],
    ['"Hello."', "Hello."],
    ["“Hello.”", "Hello."],
    ["Sure! Here is the cleaned text: x", "Sure! Here is the cleaned text: x"],
  ])("%j becomes %j", (reply, expected) => {
    expect(stripReplyWrapper(reply)).toBe(expected);
  });
});

describe("accepting a model's clean-up", () => {
  const hundred = "a".repeat(100);
  it.each([
    ["empty answer", "hello there", "  ", false],
    ["assistant opener", "please send the file", "Sure! Please send the file.", false],
    ["opener the user said too", "sure send the file", "Sure, send the file.", true],
    ["other script", "namaste kaise ho", "नमस्ते कैसे हो", false],
    ["no script letters at all", "123 456", "१२३", true],
    ["low overlap with three words", "send the report today", "bake some fresh bread", false],
    ["two words without overlap", "send it", "bake bread", true],
    ["201 of 100 is too long", hundred, "b".repeat(201), false],
    ["200 of 100 is fine", hundred, "a".repeat(200), true],
    ["24 of 100 is too short", hundred, "a".repeat(24), false],
    ["25 of 100 is fine", hundred, "a".repeat(25), true],
    ["40 chars to one word", "a".repeat(40), "a", true],
  ])("%s", (_name, input, output, expected) => {
    expect(acceptCleanup(input, output)).toBe(expected);
  });

  it("finds the dominant script with ties going to the earlier script", () => {
    expect(dominantScript("ab")).toBe("Latin");
    expect(dominantScript("aя")).toBe("Latin");
    expect(dominantScript("яя a")).toBe("Cyrillic");
    expect(dominantScript("12 !")).toBeNull();
  });

  it("counts every output word occurrence for the overlap", () => {
    expect(wordOverlap("send the file", "send send bake")).toBeCloseTo(2 / 3);
    expect(wordOverlap("x", "1 2")).toBe(1);
    expect(wordOverlap("Café", "cafe\u0301")).toBe(1);
  });
});

describe("dictionary and line commands", () => {
  it.each([
    [[{ phrase: "cube a net is", replacement: "Kubernetes" }], "deploy to cube  a net is now", "deploy to Kubernetes now"],
    [[{ phrase: "cube a net is", replacement: "Kubernetes" }], "deploy to cube a netis", "deploy to cube a netis"],
    [[{ phrase: "iPhone", replacement: null }], "my iphone", "my iPhone"],
    [[{ phrase: "iPhone", replacement: null }], "my iphones", "my iphones"],
    [[{ phrase: "c++", replacement: "C++" }], "i like c++ a lot", "i like C++ a lot"],
    [[{ phrase: "ai", replacement: "$& AI" }], "the ai", "the $& AI"],
    [
      [
        { phrase: "net", replacement: "NET" },
        { phrase: "dot net", replacement: ".NET" },
      ],
      "use dot net",
      "use .NET",
    ],
  ])("applies terms %j to %j", (terms, text, expected) => {
    expect(applyTerms(text, terms)).toBe(expected);
  });

  it("expands snippets longest first and takes one period after them", () => {
    const snippets = [
      { phrase: "my link", text: "LINK" },
      { phrase: "my calendar link", text: "https://cal.example/me" },
    ];
    expect(expandSnippets("here is my calendar link.", snippets)).toBe("here is https://cal.example/me");
    expect(expandSnippets("My Link.. ok", snippets)).toBe("LINK. ok");
  });

  it.each([
    ["first new paragraph, second", "first\n\nsecond"],
    ["one. New line two", "one\ntwo"],
    ["a renew line b", "a renew line b"],
    ["new line", ""],
  ])("line commands turn %j into %j", (text, expected) => {
    expect(applyLineCommands(text)).toBe(expected);
  });

  it("leaves only a space of a line command on the deterministic path", () => {
    expect(basicCleanup(applyLineCommands("first new paragraph, second"), "auto")).toBe("First second.");
  });
});

describe("prompts for the local model", () => {
  it("names the style, the app and each spelling once", () => {
    const prompt = cleanupPrompt("casual", "x".repeat(90), [
      { phrase: "cube a net is", replacement: "Kubernetes" },
      { phrase: "kube", replacement: "Kubernetes" },
      { phrase: "iPhone", replacement: null },
    ]);
    const lines = prompt.split("\n");
    expect(lines[0]).toBe("You turn raw speech-to-text into the text the speaker meant to type.");
    expect(lines[11]).toBe("");
    expect(lines[12]).toMatch(/^Style: This is going into a chat message/);
    expect(lines[13]).toBe(`Target app: ${"x".repeat(80)}.`);
    expect(lines[14]).toBe("Spell these names and terms exactly like this when they occur: Kubernetes, iPhone.");
  });

  it("leaves out the app and terms lines when there are none", () => {
    expect(cleanupPrompt("auto", "", []).split("\n")).toHaveLength(13);
  });

  it("wraps the data in tags and asks for no thinking", () => {
    expect(cleanupMessage("hi")).toBe("<transcript>\nhi\n</transcript>\n/no_think");
    expect(editMessage("shorter", "long text")).toBe(
      "<instruction>\nshorter\n</instruction>\n<selection>\nlong text\n</selection>\n/no_think",
    );
  });
});
