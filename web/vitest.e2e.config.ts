import { defineConfig } from "vitest/config";

// The end-to-end run: real pages in Debian's Chromium (see e2e/fixture.ts).
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/globalSetup.ts"],
    // One browser at a time: the machine's cores are shared.
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // A page's answer on a machine shared with other builds can take more
    // than the default second.
    expect: { poll: { timeout: 15_000 } },
  },
});
