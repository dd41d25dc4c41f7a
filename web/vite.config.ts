/// <reference types="vitest/config" />
import { resolve } from "node:path";
import { gzipSync } from "node:zlib";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

// The main page's initial JavaScript (its entry and every chunk it imports
// statically), gzipped, is reported by each build and may not pass 250 KB;
// screens that are not needed at start are loaded when first shown.
const initialLimitBytes = 250 * 1024;

function initialSizeCheck(): Plugin {
  return {
    name: "tessik-initial-size",
    apply: "build",
    generateBundle(_options, bundle) {
      const chunks = new Map(
        Object.values(bundle).flatMap((item) => (item.type === "chunk" ? [[item.fileName, item] as const] : [])),
      );
      const entry = [...chunks.values()].find((chunk) => chunk.isEntry && chunk.name === "main");
      if (!entry) return;
      const seen = new Set<string>();
      const visit = (fileName: string) => {
        if (seen.has(fileName)) return;
        seen.add(fileName);
        for (const imported of chunks.get(fileName)?.imports ?? []) visit(imported);
      };
      visit(entry.fileName);
      const bytes = [...seen].reduce((sum, name) => sum + gzipSync(chunks.get(name)?.code ?? "").length, 0);
      const text = `main page initial JavaScript: ${(bytes / 1024).toFixed(1)} KB gzipped (limit 250 KB)`;
      if (bytes > initialLimitBytes) this.error(text);
      this.info(text);
    },
  };
}

// One page per window; the shell serves dist/ from its compiled-in bundle
// under app://localhost/, so asset paths are absolute from the root.
const page = (name: string) => resolve(import.meta.dirname, name);

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), initialSizeCheck()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The pages may not run inline scripts (content-security policy), so
    // nothing is inlined as a data: module either.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        // zod's sources carry comments that Rollup cannot place; harmless.
        if (warning.code === "INVALID_ANNOTATION" && warning.id?.includes("/node_modules/zod/")) return;
        warn(warning);
      },
      input: {
        main: page("index.html"),
        hud: page("hud.html"),
        assistant: page("assistant.html"),
        pointer: page("pointer.html"),
        walkthrough: page("walkthrough.html"),
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.{ts,tsx}"],
    // Benchmarks run apart from the tests: `npm run bench`.
    benchmark: { include: ["bench/**/*.bench.ts"] },
  },
});
