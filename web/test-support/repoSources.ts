// Reads what the pages' tests share with the desktop application from its
// C++ sources, so the fakes can never drift from the real thing: the
// command permission sets, the content-security policy and the script the
// shell injects into every page. Node only (tests, fakes, e2e fixture).

import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

function source(path: string): string {
  return readFileSync(resolve(repoRoot, path), "utf8");
}

// The names of a `constexpr std::array<std::string_view, N> kName{...}`.
export function cppNameList(path: string, name: string): string[] {
  const text = source(path);
  const found = new RegExp(`std::array<std::string_view, (\\d+)> ${name}\\{([\\s\\S]*?)\\};`).exec(text);
  if (!found) throw new Error(`${path} has no name list ${name}`);
  const names = [...found[2].matchAll(/"([^"]*)"/g)].map((m) => m[1]);
  if (names.length !== Number(found[1])) throw new Error(`${path}: ${name} should hold ${found[1]} names`);
  return names;
}

// The body of a C++ raw string literal R"tag(...)tag" in a file.
export function cppRawString(path: string, tag: string): string {
  const text = source(path);
  const start = text.indexOf(`R"${tag}(`);
  const end = text.indexOf(`)${tag}"`, start);
  if (start < 0 || end < 0) throw new Error(`${path} has no raw string ${tag}`);
  return text.slice(start + tag.length + 3, end);
}

// The policy the shell sends with every page.
export function contentSecurityPolicy(): string {
  return cppRawString("desktop/context/app_config.cpp", "csp");
}

// `window.__TESSIK_SHELL__` as the shell injects it.
export function pageInterfaceScript(): string {
  return cppRawString("desktop/shell/page_interface.cpp", "js");
}

export type WindowConfig = { label: string; page: string; title: string; width: number; height: number };

// The five windows: label, page, title and size in points.
export function windowConfigs(): WindowConfig[] {
  const text = source("desktop/context/app_config.cpp");
  const windows = [
    ...text.matchAll(
      /\{\.label = "([^"]+)",\s*\.page = "([^"]+)",\s*\.title = "([^"]+)",\s*\.width = (\d+),\s*\.height = (\d+)/g,
    ),
  ].map(([, label, page, title, width, height]) => ({
    label,
    page,
    title,
    width: Number(width),
    height: Number(height),
  }));
  if (windows.length !== 5) throw new Error("desktop/context/app_config.cpp should list five windows");
  return windows;
}

// The rows of the desktop's words table (`kTable` in desktop/words/words.cpp):
// each row's two texts, adjacent literals joined.
export function cppWordsTable(): { from: string; to: string }[] {
  const text = source("desktop/words/words.cpp");
  const found = /std::array<Replacement, (\d+)> kTable\{\{([\s\S]*?)\n\}\};/.exec(text);
  if (!found) throw new Error("desktop/words/words.cpp has no table kTable");
  const body = found[2]
    .split("\n")
    .filter((line) => !line.trim().startsWith("//"))
    .join("\n");
  const literals = String.raw`((?:"(?:[^"\\]|\\.)*"\s*)+)`;
  const joined = (pieces: string) =>
    [...pieces.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1].replace(/\\(.)/g, "$1")).join("");
  const rows = [...body.matchAll(new RegExp(String.raw`\{\s*${literals},\s*${literals}\}`, "g"))].map((m) => ({
    from: joined(m[1]),
    to: joined(m[2]),
  }));
  if (rows.length !== Number(found[1])) throw new Error(`desktop/words/words.cpp: kTable should hold ${found[1]} rows`);
  return rows;
}
