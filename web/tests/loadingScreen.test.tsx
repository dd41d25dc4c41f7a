import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Loading } from "../src/main/ui/Loading";

describe("the main page's loading screen", () => {
  it("is drawn by index.html exactly as the page draws it", () => {
    const html = readFileSync(resolve(import.meta.dirname, "../index.html"), "utf8");
    const root = /<div id="root">([\s\S]*?)<\/div>\s*<\/body>/.exec(html)?.[1];
    // React adds a preload hint for the picture when it renders to text.
    const drawn = renderToStaticMarkup(<Loading />).replace(/^<link rel="preload"[^>]*>/, "");
    expect(root).toBe(drawn);
  });
});
