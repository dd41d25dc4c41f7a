// The pages restate four tables of the core: each tool's risk, what the
// gate decides for a rule and a risk, which characters typing refuses, and
// the key names of a shortcut. Each test here reads the core's C++ source
// and holds the pages' copy against it, so a change on either side alone
// fails.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { deviceToolNames, toolCatalogue, type Risk } from "../src/shared/contracts/tools";
import type { Decision } from "../src/shared/coreRecords";
import { effectiveRule, gateTool } from "../src/main/runs/toolGate";
import { holdsControl, keyWords, modifierWords, shortcutWords } from "../src/main/ui/inputSummary";
import { visibleText } from "../src/shared/ShownText";
import { repoRoot } from "../test-support/repoSources";

function cppSource(path: string): string {
  return readFileSync(resolve(repoRoot, path), "utf8");
}

// ALM, LRM and RLM, the embeddings and overrides, and the isolates.
function bidiControl(c: number): boolean {
  return c === 0x061c || c === 0x200e || c === 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The braced body that follows `head` in `text`, up to its matching brace.
function bracedAfter(text: string, head: string | RegExp, where: string): string {
  const found = typeof head === "string" ? text.indexOf(head) : text.search(head);
  if (found < 0) throw new Error(`${where}: ${String(head)} not found`);
  const open = text.indexOf("{", found);
  let depth = 0;
  for (let i = open; i < text.length; i += 1) {
    if (text[i] === "{") depth += 1;
    else if (text[i] === "}" && --depth === 0) return text.slice(open + 1, i);
  }
  throw new Error(`${where}: ${String(head)} is not closed`);
}

const withoutComments = (text: string) => text.replace(/\/\/.*$/gm, "");

const riskOf = (cpp: string): Risk => cpp.toLowerCase() as Risk;

// `constexpr std::array<ToolEntry, N> kTools{{ {"name", Risk::X, ...}, ... }}`
function coreToolRisks(): Record<string, Risk> {
  const path = "agent/src/tools/tool_table.cpp";
  const text = withoutComments(cppSource(path));
  const size = /std::array<ToolEntry, (\d+)> kTools\{/.exec(text);
  if (!size) throw new Error(`${path} has no table kTools`);
  const rows = [...bracedAfter(text, size[0], path).matchAll(/\{\s*"([a-z_]+)",\s*Risk::(Read|Write|Destructive)\s*,/g)];
  if (rows.length !== Number(size[1])) throw new Error(`${path}: read ${rows.length} of the ${size[1]} tools`);
  return Object.fromEntries(rows.map(([, name, risk]) => [name, riskOf(risk)]));
}

// The cases of the core's test of `ToolPolicy::decide`, each checked there
// against the real function: rule (none for no rule), risk, decision.
function coreDecisions(): { rule: Decision | "none"; risk: Risk; decision: Decision }[] {
  const path = "agent/tests/tool_policy/tool_policy_test.cpp";
  const text = withoutComments(cppSource(path));
  const cases = bracedAfter(bracedAfter(text, "TEST(ToolPolicy, Decide)", path), "cases[] =", path);
  const decision = (cpp: string) => cpp.replace("Decision::", "").toLowerCase() as Decision;
  return [
    ...cases.matchAll(/\{\s*(std::nullopt|Decision::\w+),\s*Risk::(\w+),\s*(Decision::\w+)\s*\}/g),
  ].map(([, rule, risk, result]) => ({
    rule: rule === "std::nullopt" ? "none" : decision(rule),
    risk: riskOf(risk),
    decision: decision(result),
  }));
}

// The body of `constexpr bool name(char32_t c) { return ...; }` as a
// function of a code point.
function corePredicate(text: string, name: string, path: string): (c: number) => boolean {
  const body = bracedAfter(text, new RegExp(`constexpr bool ${name}\\(char32_t c\\)`), path);
  const expression = /^\s*return ([\s\S]*);\s*$/.exec(body)?.[1];
  if (!expression) throw new Error(`${path}: ${name} is not one return statement`);
  const escapes: Record<string, number> = { n: 0x0a, v: 0x0b, f: 0x0c, r: 0x0d, t: 0x09 };
  const js = expression.replace(/U'\\([nvfrt])'/g, (_, e: string) => String(escapes[e]));
  if (!/^[c\s0-9xXa-fA-F<>=|&()!]*$/.test(js)) throw new Error(`${path}: ${name} is more than comparisons of c: ${js}`);
  return new Function("c", `return ${js};`) as (c: number) => boolean;
}

type KeyName = { name: string; key: string };

// `kKeyNames` of the shortcut reader, with the names it reads apart from
// the table, and the modifier names of `parse_modifier`.
function coreKeyNames(): { keys: KeyName[]; modifiers: KeyName[] } {
  const path = "agent/src/tools/input.cpp";
  const text = withoutComments(cppSource(path));
  const size = /std::array<Name, (\d+)> kKeyNames = \{/.exec(text);
  if (!size) throw new Error(`${path} has no table kKeyNames`);
  const rows = [...bracedAfter(text, size[0], path).matchAll(/\{\s*"([a-z0-9]+)",\s*NamedKey::(\w+)\s*\}/g)];
  if (rows.length !== Number(size[1])) throw new Error(`${path}: read ${rows.length} of the ${size[1]} key names`);
  const parseKey = bracedAfter(text, "std::optional<platform::Key> parse_key(", path);
  const apart = [...parseKey.matchAll(/if \(part == "([a-z0-9]+)"\) return NamedKey::(\w+);/g)];
  const parseModifier = bracedAfter(text, "std::optional<Modifier> parse_modifier(", path);
  const modifiers = [...parseModifier.matchAll(/if \(([^)]*)\) return Modifier::(\w+);/g)].flatMap(([, test, key]) =>
    [...test.matchAll(/part == "([a-z]+)"/g)].map(([, name]) => ({ name, key })),
  );
  if (modifiers.length === 0) throw new Error(`${path}: parse_modifier names no modifier`);
  return { keys: [...rows, ...apart].map(([, name, key]) => ({ name, key })), modifiers };
}

// Names of one core key show as one word; names of different keys as
// different words, except where `alike` lists keys this computer presses
// as one.
function expectWordsFollowKeys(names: KeyName[], word: (name: string) => string, alike: string[][] = []) {
  const same = (a: string, b: string) => a === b || alike.some((group) => group.includes(a) && group.includes(b));
  for (const a of names)
    for (const b of names) {
      const words = [word(a.name), word(b.name)];
      if (same(a.key, b.key)) expect(words[0], `${a.name} and ${b.name} are both ${a.key}`).toBe(words[1]);
      else expect(words[0], `${a.name} is ${a.key}, ${b.name} is ${b.key}`).not.toBe(words[1]);
    }
}

describe("the pages' copies of the core's tables", () => {
  it("give every tool of this computer the risk the core's tool table gives it", () => {
    const pages = Object.fromEntries(deviceToolNames.map((name) => [name, toolCatalogue[name].risk]));
    expect(pages).toEqual(coreToolRisks());
  });

  it("gate a tool as the core decides for its rule and risk", () => {
    const decisions = coreDecisions();
    expect(new Set(decisions.map((d) => `${d.rule} ${d.risk}`)).size).toBe(12);
    const gateOf: Record<Decision, string> = { allow: "run", ask: "ask", deny: "deny" };
    for (const { rule, risk, decision } of decisions) {
      const tool = deviceToolNames.find((name) => toolCatalogue[name].risk === risk)!;
      const policy = { rules: rule === "none" ? {} : { [tool]: rule }, killSwitch: false };
      expect(gateTool(policy, tool), `${rule} rule, ${risk} tool`).toBe(gateOf[decision]);
      expect(effectiveRule(policy, tool), `${rule} rule, ${risk} tool`).toBe(decision);
    }
  });

  it("refuse to type, and show on the card, exactly the characters the core will not type", () => {
    const path = "agent/src/support/text.h";
    const text = withoutComments(cppSource(path));
    const control = corePredicate(text, "is_control_char", path);
    const breaks = corePredicate(text, "breaks_line", path);
    // The core's rule as its typing applies it (first_control_or_break).
    expect(cppSource("agent/src/support/text.cpp")).toMatch(/if \(is_control_char\(c\) \|\| breaks_line\(c\)\) return/);
    const differ: string[] = [];
    for (let c = 0; c <= 0xffff; c += 1) {
      if (c >= 0xd800 && c <= 0xdfff) continue;
      const character = String.fromCodePoint(c);
      const refused = control(c) || breaks(c);
      // A card also marks the characters that set a direction, which typing
      // takes: they could reorder the card's own sentence.
      const marked = refused || bidiControl(c);
      if (holdsControl(character) !== refused || (visibleText(character) !== character) !== marked)
        differ.push(`U+${c.toString(16).toUpperCase().padStart(4, "0")}`);
    }
    expect(differ).toEqual([]);
  });

  it("name a shortcut's keys as the core reads them", () => {
    const { keys, modifiers } = coreKeyNames();
    expectWordsFollowKeys(keys, (name) => shortcutWords(`ctrl+${name}`));
    // Command is pressed as Control on this computer.
    expectWordsFollowKeys(modifiers, (name) => shortcutWords(`${name}+a`), [["Command", "Control"]]);
    // The pages have words only for names the core reads.
    const names = (list: KeyName[]) => new Set(list.map((k) => k.name));
    expect(Object.keys(keyWords).filter((name) => !names(keys).has(name))).toEqual([]);
    expect(Object.keys(modifierWords).filter((name) => !names(modifiers).has(name))).toEqual([]);
  });
});
