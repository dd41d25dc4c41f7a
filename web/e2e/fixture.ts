// The end-to-end fixture: Debian's Chromium driven by playwright-core, the
// built pages served with the shell's content-security policy, a fake core
// behind the shell's real injected page interface, and a fake cloud.
//
//   import { expect, test } from "./fixture";
//   test("…", async ({ app }) => {
//     app.core.reply("status", { … });          // script the core
//     app.cloud.addUser({ … });                 // and the cloud
//     const main = await app.open("main");      // index.html as the main window
//     await expect.poll(() => main.page.textContent("body")).toContain("…");
//   });
//
// Each test gets a fresh browser context (empty storage), core and cloud.
// `app.open(label)` loads that window's page; `{ path }` loads another page
// (the test harness, e2e/harness) as that window. Time-based behaviour uses
// `app.clock` (Playwright's clock: install it before opening a window, then
// `runFor`); `window.setOnline(false)` makes the page see no network
// without cutting loopback. After each test the fixture fails the test when
// a page logged an error, threw, broke the content-security policy, or
// shows, logs or stores a secret the cloud handed out. `app.ollama` is a
// fake Ollama server on `localhost` for the local assistant.

import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Clock, type Page } from "playwright-core";
import { expect, inject, test as base } from "vitest";
import { unpairedStatus } from "../test-support/coreStatus";
import { FakeCore } from "../test-support/fakeCore";
import { startFakeCloud, type FakeCloud } from "../test-support/fakeCloud";
import { startFakeOllama, type FakeOllama } from "../test-support/fakeOllama";
import { windowConfigs } from "../test-support/repoSources";
import { pageInterfaceScript } from "../test-support/repoSources";
import { serveStatic, type StaticServer } from "../test-support/staticServer";
import type { WindowLabel } from "../test-support/permissionTable";

export { expect };

export const chromiumPath = "/usr/bin/chromium";

export async function launchChromium(): Promise<{ browser: Browser; close(): Promise<void> }> {
  // A fresh profile for every browser.
  const profile = await mkdtemp(join(tmpdir(), "tessik-chromium-"));
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    env: { ...process.env, HOME: profile },
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export type AppWindow = {
  label: WindowLabel;
  page: Page;
  // What the page sees as navigator.onLine; fires "online" or "offline".
  setOnline(online: boolean): Promise<void>;
};

export type OpenOptions = {
  // Another page than the window's own, e.g. "/e2e/harness/harness.html".
  path?: string;
  // navigator.onLine when the page starts.
  online?: boolean;
  // Preferences the main page starts with (over the fake Ollama's address).
  prefs?: Record<string, unknown>;
};

export type App = {
  core: FakeCore;
  cloud: FakeCloud;
  // A local model server, on `localhost` like the real one.
  ollama: FakeOllama;
  context: BrowserContext;
  clock: Clock;
  // The origin the pages are served from.
  origin: string;
  open(label: WindowLabel, options?: OpenOptions): Promise<AppWindow>;
  // Errors the pages logged or threw so far.
  problems: string[];
  // Problems matching this are expected by the test.
  allowProblems(pattern: RegExp): void;
};

export { unpairedStatus } from "../test-support/coreStatus";

// The page end of the shell's script message handler, then the shell's own
// injected script.
const messageHandlerShim = `(() => {
  const post = window.__tessikCore;
  window.webkit = { messageHandlers: { tessik: { postMessage: (message) => post({ call: message }) } } };
  post({ loaded: true });
})();`;

const onlineShim = (online: boolean) => `(() => {
  let online = ${online ? "true" : "false"};
  Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => online });
  window.__tessikSetOnline = (value) => {
    online = value;
    window.dispatchEvent(new Event(value ? "online" : "offline"));
  };
})();`;

export const test = base
  .extend("chromium", { scope: "worker" }, async ({}, { onCleanup }) => {
    const launched = await launchChromium();
    onCleanup(() => launched.close());
    return launched.browser;
  })
  .extend("pages", { scope: "worker" }, async ({}, { onCleanup }): Promise<StaticServer> => {
    const server = await serveStatic(inject("pagesDir"));
    onCleanup(() => server.close());
    return server;
  })
  .extend("app", async ({ chromium: browser, pages }, { onCleanup }): Promise<App> => {
    const core = new FakeCore().reply("status", unpairedStatus);
    const cloud = await startFakeCloud({ origins: [pages.origin] });
    const ollama = await startFakeOllama();
    const context = await browser.newContext();
    const problems: string[] = [];
    const logged: string[] = [];
    const allowed: RegExp[] = [];
    const opened: Page[] = [];
    const windows = windowConfigs();
    const shellScript = pageInterfaceScript();

    const app: App = {
      core,
      cloud,
      ollama,
      context,
      clock: context.clock,
      origin: pages.origin,
      problems,
      allowProblems: (pattern) => void allowed.push(pattern),
      async open(label, options = {}) {
        const config = windows.find((w) => w.label === label);
        if (!config) throw new Error(`no window ${label}`);
        const page = await context.newPage();
        opened.push(page);
        await page.setViewportSize({ width: config.width, height: config.height });
        page.on("console", (message) => {
          logged.push(message.text());
          if (message.type() === "error") problems.push(`${label} console: ${message.text()}`);
        });
        page.on("pageerror", (error) => problems.push(`${label} threw: ${error.message}`));
        const end = {
          deliver: (callback: number, record: unknown) =>
            page
              .evaluate(([id, event]) => (window as unknown as ShellDeliver).__TESSIK_SHELL__.deliver(id, event), [
                callback,
                record,
              ] as const)
              .catch(() => undefined),
        };
        await page.exposeFunction(
          "__tessikCore",
          async (message: { loaded?: true; call?: { command: string; args: unknown } }) => {
            // A new document in the window: its listeners went with the old one.
            if (message.loaded) return void core.attach(label, end);
            return JSON.stringify(await core.call(label, String(message.call?.command), message.call?.args));
          },
        );
        await page.addInitScript(messageHandlerShim);
        await page.addInitScript(shellScript);
        await page.addInitScript(onlineShim(options.online ?? true));
        // The main page asks Ollama at its stored address: the fake one,
        // unless the test stored preferences of its own.
        await page.addInitScript(
          ([key, prefs]) => {
            if (localStorage.getItem(key) === null) localStorage.setItem(key, prefs);
          },
          ["tessik.prefs", JSON.stringify({ ollamaUrl: ollama.url, ...options.prefs })] as const,
        );
        await page.goto(`${pages.url}${options.path ?? `/${config.page}`}`);
        return {
          label,
          page,
          setOnline: (online) =>
            page.evaluate((value) => (window as unknown as OnlineSwitch).__tessikSetOnline(value), online),
        };
      },
    };

    onCleanup(async () => {
      try {
        const secrets = cloud.secrets();
        const seen: string[] = [...logged];
        for (const page of opened) {
          if (page.isClosed()) continue;
          seen.push(
            await page.evaluate(() =>
              JSON.stringify([{ ...localStorage }, { ...sessionStorage }, document.documentElement.outerHTML]),
            ),
          );
        }
        seen.push(JSON.stringify(await context.cookies()));
        const leaked = secrets.filter((secret) => seen.some((text) => text.includes(secret)));
        const unexpected = problems.filter((p) => !allowed.some((pattern) => pattern.test(p)));
        expect(leaked, "secrets shown, logged or stored by a page").toEqual([]);
        expect(unexpected, "errors in the pages").toEqual([]);
      } finally {
        await context.close();
        await cloud.close();
        await ollama.close();
      }
    });
    return app;
  });

type ShellDeliver = { __TESSIK_SHELL__: { deliver(id: number, record: unknown): void } };
type OnlineSwitch = { __tessikSetOnline(online: boolean): void };
