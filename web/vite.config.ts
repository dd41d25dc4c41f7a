/// <reference types="vitest/config" />
import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// One page per window; the shell serves dist/ from its compiled-in bundle
// under app://localhost/, so asset paths are absolute from the root.
const page = (name: string) => resolve(import.meta.dirname, name);

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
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
  },
});
