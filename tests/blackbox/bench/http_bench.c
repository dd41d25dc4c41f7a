// Small HTTP/1.1 programs for the router benchmark, for the loads where Node
// would be the bottleneck itself:
//
//   http_bench upstream [THREADS]
//       A fake model server on 127.0.0.1 (any free port, printed on the first
//       line of output): GET /api/tags lists "llama3"; a POST whose body asks
//       for "stream":true gets an OpenAI-style event stream (each event a
//       chunk of its own, all in one write), any other POST a whole answer;
//       the model "long" streams 200,000 text events.
//       Runs until standard input closes.
//   http_bench load PORT SECONDS CONNECTIONS PATH BODY [HEADER]...
//       Keep-alive POSTs of BODY to PATH on as many connections for as many
//       seconds; prints {"requests":N,"seconds":S,"failed":F}.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Both programs keep their bytes in this growable buffer: received input gathers in one until a
// whole message is there, and answers or requests are appended to others for sending. Bytes 0 to
// size are valid, cap is what is allocated, and an all-zero Buf is a valid empty one. The data is
// not NUL-terminated, so searches in it need explicit lengths.
typedef struct {
  char* data;
  size_t size, cap;
} Buf;

// Capacity doubles from 4096 until the new bytes fit: with 4000 bytes held and 5000 to add, 9000
// are needed, so it goes 4096, 8192, 16384. Growing may move the data, so pointers into the buffer
// do not survive a call.
static void buf_append(Buf* b, const char* data, size_t n) {
  if (b->size + n > b->cap) {
    size_t cap = b->cap ? b->cap : 4096;
    while (cap < b->size + n) cap *= 2;
    b->data = realloc(b->data, cap);
    if (!b->data) abort();
    b->cap = cap;
  }
  memcpy(b->data + b->size, data, n);
  b->size += n;
}

// Moves the rest to the front, so the next message always begins at offset 0. The ranges may
// overlap, hence memmove; the capacity stays for reuse. Requires n <= size.
static void buf_consume(Buf* b, size_t n) {
  memmove(b->data, b->data + n, b->size - n);
  b->size -= n;
}

// The monotonic clock does not jump when the wall clock is set, so differences and the load's end
// time stay valid.
static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// The value of a header in a head ending with CRLF CRLF, or NULL.
static const char* header_value(const char* head, size_t head_size, const char* name) {
  const size_t name_size = strlen(name);
  const char* end = head + head_size;
  // The search starts at the CRLF that ends the request or status line, so that first line is
  // never taken for a header. The final CRLF has nothing after it before `end`, which stops the
  // loop.
  for (const char* line = memmem(head, head_size, "\r\n", 2); line && line + 2 < end;
       line = memmem(line + 2, (size_t)(end - line - 2), "\r\n", 2)) {
    const char* at = line + 2;
    // The length test comes first so that neither the comparison nor the colon check reads past
    // the head. Names match in any case.
    if ((size_t)(end - at) > name_size + 1 && strncasecmp(at, name, name_size) == 0 && at[name_size] == ':') {
      at += name_size + 1;
      while (*at == ' ') ++at;
      // Points into the caller's buffer, with the value ending at its CR rather than a NUL; it is
      // valid only until that buffer is appended to or consumed.
      return at;
    }
  }
  return NULL;
}

// ---------------------------------------------------------------- upstream

static const char kWhole[] =
    "{\"id\":\"chatcmpl-fake\",\"object\":\"chat.completion\",\"created\":1,\"model\":\"llama3\",\"choices\":[{"
    "\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":\"Hello from llama3\"},\"finish_reason\":\"stop\"}],"
    "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5,\"total_tokens\":17}}";
// The order matters to make_answers: entry 0 opens the message, entry 1 is the text that the long
// stream replaces with its own events, and entries from 2 on finish either stream.
static const char* const kEvents[] = {
    "data: {\"id\":\"chatcmpl-fake\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"llama3\","
    "\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"},\"finish_reason\":null}]}\n\n",
    "data: {\"id\":\"chatcmpl-fake\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"llama3\","
    "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hello from llama3\"},\"finish_reason\":null}]}\n\n",
    "data: {\"id\":\"chatcmpl-fake\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"llama3\","
    "\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n",
    "data: {\"id\":\"chatcmpl-fake\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"llama3\","
    "\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5,\"total_tokens\":17}}\n\n",
    "data: [DONE]\n\n",
};
static const char kTags[] = "{\"models\":[{\"name\":\"llama3\"},{\"name\":\"long\"}]}";
static const char kLongEvent[] =
    "data: {\"id\":\"chatcmpl-fake\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"long\","
    "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w "
    "w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w "
    "w w w w w w w w w w w w w w w w w w w w w w \"},\"finish_reason\":null}]}\n\n";
enum { kLongEvents = 200000 };

// Complete answers, heads included. They are filled once before the upstream threads start and
// only read afterwards, so the threads share them without a lock.
static Buf g_whole, g_stream, g_tags, g_long;

// Frames the data as one HTTP chunk: the length in hexadecimal, CRLF, the data, CRLF. The 14 bytes
// of the [DONE] event go out after "e". The data must not be empty, since a chunk of size 0 ends
// the body.
static void append_chunk(Buf* b, const char* data, size_t n) {
  char size[32];
  const int s = snprintf(size, sizeof size, "%zx\r\n", n);
  buf_append(b, size, (size_t)s);
  buf_append(b, data, n);
  buf_append(b, "\r\n", 2);
}

static void make_answers(void) {
  char head[256];
  int n = snprintf(head, sizeof head,
                   "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: %zu\r\n\r\n",
                   sizeof kWhole - 1);
  // snprintf's result is the length of the head without its NUL; the `sizeof ... - 1` on the
  // bodies drops theirs in the same way, so content-length matches the bytes appended.
  buf_append(&g_whole, head, (size_t)n);
  buf_append(&g_whole, kWhole, sizeof kWhole - 1);
  n = snprintf(head, sizeof head,
               "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: %zu\r\n\r\n", sizeof kTags - 1);
  buf_append(&g_tags, head, (size_t)n);
  buf_append(&g_tags, kTags, sizeof kTags - 1);
  static const char stream_head[] =
      "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n"
      "transfer-encoding: chunked\r\n\r\n";
  buf_append(&g_stream, stream_head, sizeof stream_head - 1);
  buf_append(&g_long, stream_head, sizeof stream_head - 1);
  const size_t count = sizeof kEvents / sizeof kEvents[0];
  for (size_t i = 0; i < count; ++i) append_chunk(&g_stream, kEvents[i], strlen(kEvents[i]));
  append_chunk(&g_long, kEvents[0], strlen(kEvents[0]));
  for (int i = 0; i < kLongEvents; ++i) append_chunk(&g_long, kLongEvent, sizeof kLongEvent - 1);
  for (size_t i = 2; i < count; ++i) append_chunk(&g_long, kEvents[i], strlen(kEvents[i]));
  // The zero-sized chunk and the empty line after it end the body, which lets the connection stay
  // open for another request.
  buf_append(&g_stream, "0\r\n\r\n", 5);
  buf_append(&g_long, "0\r\n\r\n", 5);
}

// Belongs to the one thread that accepted it, so it needs no lock. Bytes of `out` before `sent`
// are already written; new answers are appended behind them.
typedef struct {
  int fd;
  Buf in, out;
  size_t sent;  // of `out`
} Peer;

static int g_listener;

// Frees the peer itself, so the caller must not touch p afterwards.
static void peer_close(int epoll, Peer* p) {
  epoll_ctl(epoll, EPOLL_CTL_DEL, p->fd, NULL);
  close(p->fd);
  free(p->in.data);
  free(p->out.data);
  free(p);
}

// Answers every complete request in the input; false when the peer must go.
static int serve_input(Peer* p) {
  // One read may bring several requests, so this goes on until the input holds no complete one;
  // the answers queue in `out` in request order.
  for (;;) {
    const char* end = memmem(p->in.data, p->in.size, "\r\n\r\n", 4);
    // An unfinished head may wait for more bytes only while the input is below 1 MiB; beyond that
    // the peer is dropped.
    if (!end) return p->in.size < (1u << 20);
    const size_t head_size = (size_t)(end - p->in.data) + 4;
    const char* length = header_value(p->in.data, head_size, "content-length");
    const size_t body_size = length ? strtoul(length, NULL, 10) : 0;
    if (header_value(p->in.data, head_size, "transfer-encoding")) return 0;  // not needed here
    // The body is still arriving. Nothing was consumed, so the next call parses the same head
    // again from the start.
    if (p->in.size < head_size + body_size) return 1;
    const Buf* answer;
    if (strncmp(p->in.data, "GET ", 4) == 0) {
      answer = &g_tags;
    } else {
      const char* body = p->in.data + head_size;
      // A plain byte search, not JSON parsing: a space after the colon would not match. The model
      // is looked at only for streaming requests, so "long" without streaming gets the whole
      // answer.
      answer = !memmem(body, body_size, "\"stream\":true", 13)          ? &g_whole
               : memmem(body, body_size, "\"model\":\"long\"", 14) ? &g_long
                                                                   : &g_stream;
    }
    buf_append(&p->out, answer->data, answer->size);
    // Must come after the last use of the pointers into the head and body, because it shifts the
    // bytes under them.
    buf_consume(&p->in, head_size + body_size);
  }
}

// Writes what is pending; false on a failed socket.
static int flush_output(int epoll, Peer* p) {
  while (p->sent < p->out.size) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole process.
    const ssize_t n = send(p->fd, p->out.data + p->sent, p->out.size - p->sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN) {
        // The socket's send buffer is full. `sent` keeps the position, and EPOLLOUT brings the
        // thread back here once there is room.
        struct epoll_event ev = {.events = EPOLLIN | EPOLLOUT, .data.ptr = p};
        epoll_ctl(epoll, EPOLL_CTL_MOD, p->fd, &ev);
        return 1;
      }
      return 0;
    }
    p->sent += (size_t)n;
  }
  p->out.size = p->sent = 0;
  // Stops watching for EPOLLOUT: an idle socket is nearly always writable, so with level-triggered
  // epoll the thread would spin.
  struct epoll_event ev = {.events = EPOLLIN, .data.ptr = p};
  epoll_ctl(epoll, EPOLL_CTL_MOD, p->fd, &ev);
  return 1;
}

// Each thread has its own epoll set holding the shared listener and the peers it accepted itself.
// Input goes from recv through serve_input to flush_output, and a failure in any of them closes
// the peer.
static void* upstream_thread(void* unused) {
  (void)unused;
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  // EPOLLEXCLUSIVE keeps a new connection from waking every thread. The null pointer marks the
  // listener's events apart from those of peers.
  struct epoll_event ev = {.events = EPOLLIN | EPOLLEXCLUSIVE, .data.ptr = NULL};
  epoll_ctl(epoll, EPOLL_CTL_ADD, g_listener, &ev);
  struct epoll_event events[64];
  char chunk[65536];
  for (;;) {
    const int n = epoll_wait(epoll, events, 64, -1);
    for (int i = 0; i < n; ++i) {
      Peer* p = events[i].data.ptr;
      if (!p) {
        for (;;) {
          const int fd = accept4(g_listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd < 0) break;
          const int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          // The zeroed memory makes both buffers valid empty ones and `sent` 0.
          Peer* peer = calloc(1, sizeof *peer);
          peer->fd = fd;
          struct epoll_event pev = {.events = EPOLLIN, .data.ptr = peer};
          epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &pev);
        }
        continue;
      }
      int alive = 1;
      // Hang-ups and errors are also read, so that recv reports the end or the error and the peer
      // gets closed. An event with only EPOLLOUT skips to the flush.
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        for (;;) {
          const ssize_t got = recv(p->fd, chunk, sizeof chunk, 0);
          if (got > 0) {
            buf_append(&p->in, chunk, (size_t)got);
            // A short read most likely emptied the socket. If more arrives, level-triggered epoll
            // reports it again, so stopping here loses nothing.
            if ((size_t)got < sizeof chunk) break;
            continue;
          }
          if (got < 0 && errno == EAGAIN) break;
          alive = 0;
          break;
        }
        if (alive) alive = serve_input(p);
      }
      if (alive) alive = flush_output(epoll, p);
      // epoll_wait reports a descriptor at most once per call, so no later event in this batch
      // points to the freed peer.
      if (!alive) peer_close(epoll, p);
    }
  }
  return NULL;
}

static int run_upstream(int threads) {
  make_answers();
  // Non-blocking, because the threads accept in a loop until accept4 fails; a blocking listener
  // would hold a thread there and starve its peers.
  g_listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = 0};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Port 0 lets the kernel choose, and getsockname then reads the choice back into `address`.
  // Listening starts before the port is printed, so a reader of that line can connect at once.
  if (bind(g_listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(g_listener, 4096) != 0 ||
      getsockname(g_listener, (struct sockaddr*)&address, &size) != 0) {
    perror("http_bench upstream");
    return 1;
  }
  printf("%d\n", ntohs(address.sin_port));
  // Output to a pipe is block-buffered, so without the flush a waiting parent would not see the
  // port.
  fflush(stdout);
  for (int i = 0; i < threads; ++i) {
    pthread_t thread;
    pthread_create(&thread, NULL, upstream_thread, NULL);
    pthread_detach(thread);
  }
  char line[256];
  // Input lines are discarded; only the end of input matters. Returning from main then ends the
  // detached threads with the process.
  while (fgets(line, sizeof line, stdin)) {
  }
  return 0;
}

// -------------------------------------------------------------------- load

typedef struct {
  int fd;
  Buf in;
  int chunked;
  size_t head_size, need;  // need: body bytes for a fixed length
} Client;

static int g_port;
static Buf g_request;

static int client_connect(Client* c) {
  c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)g_port)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(c->fd, (struct sockaddr*)&address, sizeof address) != 0) return 0;
  const int one = 1;
  setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return 1;
}

// 1 when the buffered answer is complete (and consumed), 0 when more is
// needed, -1 when it is not a 200 answer.
static int answer_complete(Client* c) {
  if (!c->head_size) {
    const char* end = memmem(c->in.data, c->in.size, "\r\n\r\n", 4);
    if (!end) return 0;
    // In "HTTP/1.1 200" the status code starts at offset 9 and ends at 12.
    if (c->in.size < 12 || strncmp(c->in.data + 9, "200", 3) != 0) {
      fprintf(stderr, "http_bench: %.*s\n", (int)(memchr(c->in.data, '\r', c->in.size) - (void*)c->in.data),
              c->in.data);
      return -1;
    }
    c->head_size = (size_t)(end - c->in.data) + 4;
    const char* te = header_value(c->in.data, c->head_size, "transfer-encoding");
    c->chunked = te && strncasecmp(te, "chunked", 7) == 0;
    const char* length = header_value(c->in.data, c->head_size, "content-length");
    c->need = length ? strtoul(length, NULL, 10) : 0;
  }
  size_t used;
  if (!c->chunked) {
    if (c->in.size < c->head_size + c->need) return 0;
    used = c->head_size + c->need;
  } else {
    // The walk starts again at the first chunk on each call, since `at` is not kept. For a 14-byte
    // chunk it moves 3 bytes past "e" and its CRLF, then 16 past the data and its CRLF.
    size_t at = c->head_size;
    for (;;) {
      const char* line_end = memmem(c->in.data + at, c->in.size - at, "\r\n", 2);
      // The size is read only once its whole line is there; otherwise a size cut in two by a read
      // would be taken for a smaller one.
      if (!line_end) return 0;
      const size_t size = strtoul(c->in.data + at, NULL, 16);
      at = (size_t)(line_end - c->in.data) + 2;
      if (size == 0) {
        if (c->in.size < at + 2) return 0;
        used = at + 2;  // no trailers
        break;
      }
      if (c->in.size < at + size + 2) return 0;
      at += size + 2;
    }
  }
  buf_consume(&c->in, used);
  // Makes the next call parse a new head at the front of the buffer.
  c->head_size = 0;
  return 1;
}

// The caller sets connections and end; the thread writes the two counts, which are read only after
// it is joined.
typedef struct {
  int connections;
  double end;
  long requests, failed;
} LoadThread;

// A closed loop: each connection sends its next request only after the previous answer is
// complete, so the rate follows the server's speed.
static void* load_thread(void* arg) {
  LoadThread* t = arg;
  Client* clients = calloc((size_t)t->connections, sizeof *clients);
  struct pollfd* polls = calloc((size_t)t->connections, sizeof *polls);
  char chunk[65536];
  int live = 0;
  for (int i = 0; i < t->connections; ++i) {
    if (!client_connect(&clients[i])) {
      ++t->failed;
      continue;
    }
    ++live;
    send(clients[i].fd, g_request.data, g_request.size, MSG_NOSIGNAL);
  }
  while (live > 0) {
    for (int i = 0; i < t->connections; ++i) polls[i] = (struct pollfd){.fd = clients[i].fd, .events = POLLIN};
    if (poll(polls, (nfds_t)t->connections, 1000) < 0) break;
    // Taken once per round of poll. Past the end time, a connection still finishes its current
    // answer, which is counted, and then closes.
    const int stopping = now_seconds() >= t->end;
    for (int i = 0; i < t->connections; ++i) {
      Client* c = &clients[i];
      if (c->fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = recv(c->fd, chunk, sizeof chunk, 0);
      int status = got > 0 ? 0 : -1;
      if (got > 0) {
        buf_append(&c->in, chunk, (size_t)got);
        status = answer_complete(c);
      }
      if (status == 1) {
        ++t->requests;
        if (!stopping) {
          send(c->fd, g_request.data, g_request.size, MSG_NOSIGNAL);
          continue;
        }
      }
      if (status != 0) {
        if (status < 0) {
          ++t->failed;
          if (got <= 0) fprintf(stderr, "http_bench: connection %s\n", got == 0 ? "closed" : strerror(errno));
        }
        close(c->fd);
        // poll ignores negative descriptors, so a closed connection keeps its slot without
        // producing events.
        c->fd = -1;
        --live;
      }
    }
  }
  free(polls);
  free(clients);
  return NULL;
}

static int run_load(int argc, char** argv) {
  g_port = atoi(argv[2]);
  const double seconds = atof(argv[3]);
  const int connections = atoi(argv[4]);
  char head[1024];
  int n = snprintf(head, sizeof head,
                   "POST %s HTTP/1.1\r\nhost: 127.0.0.1:%d\r\ncontent-type: application/json\r\n"
                   "content-length: %zu\r\n",
                   argv[5], g_port, strlen(argv[6]));
  // The request is built once, before the threads start, and every connection sends these same
  // bytes.
  buf_append(&g_request, head, (size_t)n);
  for (int i = 7; i < argc; ++i) {
    // Each extra argument is a whole header line, "name: value", without its line ending.
    buf_append(&g_request, argv[i], strlen(argv[i]));
    buf_append(&g_request, "\r\n", 2);
  }
  buf_append(&g_request, "\r\n", 2);
  buf_append(&g_request, argv[6], strlen(argv[6]));

  enum { kThreads = 2 };
  LoadThread threads[kThreads];
  pthread_t ids[kThreads];
  const double start = now_seconds();
  for (int i = 0; i < kThreads; ++i) {
    // The remainder goes to the first threads: 5 connections become 3 and 2.
    threads[i] = (LoadThread){.connections = connections / kThreads + (i < connections % kThreads),
                              .end = start + seconds};
    pthread_create(&ids[i], NULL, load_thread, &threads[i]);
  }
  long requests = 0, failed = 0;
  for (int i = 0; i < kThreads; ++i) {
    pthread_join(ids[i], NULL);
    requests += threads[i].requests;
    failed += threads[i].failed;
  }
  // The time is taken after the joins, so it includes the answers finished past the end time, just
  // as the request count does.
  printf("{\"requests\":%ld,\"seconds\":%.3f,\"failed\":%ld}\n", requests, now_seconds() - start, failed);
  return failed ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "upstream") == 0) return run_upstream(argc >= 3 ? atoi(argv[2]) : 4);
  if (argc >= 7 && strcmp(argv[1], "load") == 0) return run_load(argc, argv);
  fprintf(stderr,
          "usage: http_bench upstream [THREADS]\n"
          "       http_bench load PORT SECONDS CONNECTIONS PATH BODY [HEADER]...\n");
  return 2;
}
