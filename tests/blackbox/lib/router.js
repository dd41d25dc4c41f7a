// Starts the router host (a small executable around the router manager) on
// a temporary configuration folder and talks to it: its port and key, the
// commands it takes on standard input, and the audit lines it wrote.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export function routerHostPath() {
  const candidates = [
    process.env.ROUTER_HOST,
    resolve(here, '../../../build/agent/router_host'),
    resolve(here, '../../../build-asan/agent/router_host'),
  ].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error(`router_host not found (tried ${candidates.join(', ')}); build first or set ROUTER_HOST`);
  return found;
}

// Short limits so that time limits show within a test run.
export const TEST_LIMITS = {
  header: 1000, body: 2000, 'first-byte': 1500, stall: 1500, total: 6000, write: 1000, 'max-connections': 32,
};

export class RouterHost {
  static async start({ settings, connectionKeys = {}, limits = TEST_LIMITS, caFile, threads = 2 } = {}) {
    const host = new RouterHost();
    host.dir = mkdtempSync(join(tmpdir(), 'tessik-router-'));
    writeFileSync(join(host.dir, 'local-router.json'), JSON.stringify({ port: 0, ...settings }, null, 2));
    // No thread count: the router's own, one thread per usable CPU.
    const args = ['--config', host.dir, ...(threads ? ['--threads', String(threads)] : [])];
    for (const [id, key] of Object.entries(connectionKeys)) args.push('--connection-key', `${id}=${key}`);
    for (const [name, value] of Object.entries(limits)) args.push('--limit', `${name}=${value}`);
    const env = { ...process.env };
    if (caFile) env.SSL_CERT_FILE = caFile;
    host.child = spawn(routerHostPath(), args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    host.stderr = '';
    host.child.stderr.on('data', (d) => { host.stderr += d; });
    host.lines = createInterface({ input: host.child.stdout })[Symbol.asyncIterator]();
    const first = await host.lines.next();
    if (first.done) throw new Error(`router host did not start: ${host.stderr}`);
    const { port, key } = JSON.parse(first.value);
    host.port = port;
    host.key = key;
    return host;
  }

  get origin() { return `http://127.0.0.1:${this.port}`; }

  // One command on standard input, one JSON answer.
  async command(line) {
    this.child.stdin.write(`${line}\n`);
    const answer = await this.lines.next();
    if (answer.done) throw new Error(`router host ended: ${this.stderr}`);
    const reply = JSON.parse(answer.value);
    if (reply.ok && reply.listening) this.port = reply.listening;
    return reply;
  }

  auditLines() {
    const path = join(this.dir, 'audit.jsonl');
    if (!existsSync(path)) return [];
    return readFileSync(path, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }

  // Request records are written by the router's own thread just after each
  // request ends; wait until `count` lines are there.
  async waitForAudit(count, timeoutMs = 5000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const lines = this.auditLines();
      if (lines.length >= count || Date.now() > end) return lines;
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  async stop() {
    if (this.child.exitCode !== null) return this.child.exitCode;
    const ended = new Promise((r) => this.child.once('exit', (code) => r(code)));
    this.child.stdin.end();
    return ended;
  }
}
