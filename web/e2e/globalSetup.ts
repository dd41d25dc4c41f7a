// Builds the pages once for the whole end-to-end run, with the test
// harness page beside the five real ones, into a folder of its own.

import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    pagesDir: string;
  }
}

export default async function setup(project: TestProject) {
  const web = resolve(import.meta.dirname, "..");
  const outDir = await mkdtemp(join(tmpdir(), "tessik-pages-"));
  // The test runner says "test"; the pages are tested as they ship.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  await build({
    mode: "production",
    root: web,
    configFile: join(web, "vite.config.ts"),
    logLevel: "warn",
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: { input: { harness: join(web, "e2e/harness/harness.html") } },
    },
  }).finally(() => {
    process.env.NODE_ENV = nodeEnv;
  });
  project.provide("pagesDir", outDir);
  return async () => {
    await rm(outDir, { recursive: true, force: true });
  };
}
