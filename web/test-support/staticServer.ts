// Serves the built pages on loopback the way the shell serves them: the
// same content-security policy header on every reply, JavaScript with a
// JavaScript type, nothing outside the folder.

import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, normalize, resolve, sep } from "node:path";
import { contentSecurityPolicy } from "./repoSources";

const types: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".webp": "image/webp",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

export type StaticServer = { url: string; origin: string; close(): Promise<void> };

export async function serveStatic(folder: string): Promise<StaticServer> {
  const root = resolve(folder);
  const policy = contentSecurityPolicy();
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://localhost").pathname);
    // The browser asks for an icon by itself; the shell's web view does not.
    if (path === "/favicon.ico") return void res.writeHead(204).end();
    const file = normalize(resolve(root, `.${path === "/" ? "/index.html" : path}`));
    if (!file.startsWith(root + sep)) return void res.writeHead(404).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        "content-type": types[extname(file)] ?? "application/octet-stream",
        "content-security-policy": policy,
        "cache-control": "no-store",
      });
      res.end(body);
    } catch {
      res.writeHead(404, { "content-security-policy": policy }).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "localhost", done));
  const url = `http://localhost:${(server.address() as AddressInfo).port}`;
  return {
    url,
    origin: url,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
