// nginx as the reference proxy for the router benchmark: a plain keep-alive
// reverse proxy (no buffering, no access log) in front of one upstream port,
// on a free port of its own, in a temporary folder.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const NGINX = ['/usr/sbin/nginx', '/usr/bin/nginx'].find((p) => existsSync(p));

async function freePort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

export function nginxConfig({ port, upstreamPort, workers, dir }) {
  return `daemon off;
master_process on;
worker_processes ${workers};
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  keepalive_requests 1000000;
  upstream fake { server 127.0.0.1:${upstreamPort}; keepalive 128; keepalive_requests 1000000; }
  server {
    listen 127.0.0.1:${port};
    location / {
      proxy_pass http://fake;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
      proxy_request_buffering off;
    }
  }
}
`;
}

export class Nginx {
  // `workers`: a count, or "auto" for one per core.
  static async start({ upstreamPort, workers = 1 }) {
    if (!NGINX) throw new Error('nginx not found: install nginx-light (scripts/setup)');
    const proxy = new Nginx();
    proxy.dir = mkdtempSync(join(tmpdir(), 'tessik-nginx-'));
    proxy.port = await freePort();
    const conf = join(proxy.dir, 'nginx.conf');
    writeFileSync(conf, nginxConfig({ port: proxy.port, upstreamPort, workers, dir: proxy.dir }));
    proxy.child = spawn(NGINX, ['-p', proxy.dir, '-c', conf, '-e', join(proxy.dir, 'error.log')],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    proxy.stderr = '';
    proxy.child.stderr.on('data', (d) => { proxy.stderr += d; });
    // Not left running when the benchmark fails.
    process.on('exit', () => { if (proxy.child.exitCode === null) proxy.child.kill('SIGTERM'); });
    const end = Date.now() + 5000;
    for (;;) {
      const up = await new Promise((resolve) => {
        const socket = net.connect(proxy.port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
        socket.on('error', () => resolve(false));
      });
      if (up) break;
      if (proxy.child.exitCode !== null || Date.now() > end) {
        const log = existsSync(join(proxy.dir, 'error.log')) ? readFileSync(join(proxy.dir, 'error.log'), 'utf8') : '';
        throw new Error(`nginx did not start: ${proxy.stderr}${log}`);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
    return proxy;
  }

  // The master and its workers.
  pids() {
    const pid = this.child.pid;
    let children = [];
    try {
      children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
    } catch { /* gone */ }
    return [pid, ...children];
  }

  async stop() {
    if (this.child.exitCode === null) {
      const ended = new Promise((r) => this.child.once('exit', r));
      this.child.kill('SIGQUIT');
      await ended;
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
