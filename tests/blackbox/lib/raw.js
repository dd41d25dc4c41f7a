// Plain sockets for the cases the HTTP clients hide: exact bytes in, exact
// bytes (or a silent close) out.
import net from 'node:net';

// Opens a connection; resolves once connected.
export function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => resolve(socket));
    socket.on('error', reject);
  });
}

// Everything the server sends until it closes (or `timeoutMs` passes), and
// how long that took.
export function readUntilClose(socket, timeoutMs = 5000) {
  return new Promise((resolve) => {
    const start = Date.now();
    const chunks = [];
    const timer = setTimeout(() => finish(false), timeoutMs);
    function finish(closed) {
      clearTimeout(timer);
      resolve({ data: Buffer.concat(chunks).toString('latin1'), closed, ms: Date.now() - start });
    }
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', () => {});
    socket.on('close', () => finish(true));
  });
}

// Sends one request and reads one response head and body (Content-Length
// or chunked) off a raw socket.
export async function rawRequest(port, text) {
  const socket = await connect(port);
  socket.write(text);
  const { data } = await readUntilClose(socket, 3000);
  socket.destroy();
  const [head, ...rest] = data.split('\r\n\r\n');
  const status = Number(head.split(' ')[1]);
  return { status, head, body: rest.join('\r\n\r\n') };
}
