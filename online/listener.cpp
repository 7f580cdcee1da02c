// The loopback listener of the sign-in: the browser is sent to the service's
// sign-in page, which redirects it to 127.0.0.1 with a code; one thread waits
// for that one request, answers it with a page and posts the code to the
// application thread.
#include "online/online.h"

#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

const char kSignInSuccessPage[] =
    "HTTP/1.0 200 OK\nContent-Type: text/html\n\n<html> <body style=\"font-family:sans-serif\"> <h1>Signed in</h1> "
    "You can now close this tab and return to the app.</body></html>";
const char kSignInCancelPage[] =
    "HTTP/1.0 200 OK\nContent-Type: text/html\n\n<html> <body style=\"font-family:sans-serif\"> <h1>Sign in "
    "canceled</h1></body> You can close this tab and return to the app. </html>";

// A browser that connects and then sends nothing must not hold the thread,
// which stopping the listener joins.
static constexpr int kReceiveWaitMs = 10000;
static constexpr int kDrainWaitMs = 1000;

// ---- The redirect ----

// The value of parameter key in the query of one request line, up to the
// next "&", space or the line's end; null when absent.
static const char* parameter(const char* line, const char* lineEnd, const char* key, const char** valueEnd) {
  size_t n = strlen(key);
  for (const char* at = line; at + n <= lineEnd; ++at) {
    if ((at[-1] != '?' && at[-1] != '&') || memcmp(at, key, n) != 0) continue;
    const char* value = at + n;
    const char* end = value;
    while (end < lineEnd && *end != '&' && *end != ' ') ++end;
    *valueEnd = end;
    return value;
  }
  return nullptr;
}

char* codeFromRedirect(const char* request, const char* state) {
  if (!request || !state) return nullptr;
  // Only the request line: headers may hold anything.
  const char* lineEnd = request + strcspn(request, "\r\n");
  const char* query = static_cast<const char*>(memchr(request, '?', u64(lineEnd - request)));
  if (!query) return nullptr;
  // The code runs up to the next "&": without one the redirect is taken as cancelled.
  const char* code = strstr(query, "code=");
  if (!code || code >= lineEnd) return nullptr;
  code += 5;
  const char* codeEnd = static_cast<const char*>(memchr(code, '&', u64(lineEnd - code)));
  if (!codeEnd || codeEnd == code) return nullptr;
  // Another program on this computer could send the browser here with a
  // code of its own account: only the state we made proves the sign-in ours.
  const char* stateEnd = nullptr;
  const char* given = parameter(query + 1, lineEnd, "state=", &stateEnd);
  if (!given || u64(stateEnd - given) != strlen(state) || memcmp(given, state, strlen(state)) != 0) return nullptr;
  return formatToHeap("%.*s", int(codeEnd - code), code);
}

// ---- The thread ----

static void answer(int connection, const char* page) {
  size_t length = strlen(page), sent = 0;
  while (sent < length) {
    ssize_t n = send(connection, page + sent, length - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
}

// Whether fd became readable before the wake pipe or the time-out.
static bool waitReadable(LoopbackListener* listener, int fd, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {listener->wake[0], POLLIN, 0}};
  int n;
  do n = poll(fds, 2, timeoutMs);
  while (n < 0 && errno == EINTR);
  return n > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & POLLIN);
}

static void serveOneRedirect(LoopbackListener* listener) {
  if (listener->socket < 0 || !waitReadable(listener, listener->socket, int(listener->lifetimeMs))) return;
  int connection = accept4(listener->socket, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  char request[kListenerReceiveBytes + 1];
  ssize_t n = waitReadable(listener, connection, kReceiveWaitMs) ? recv(connection, request, kListenerReceiveBytes, 0) : -1;
  request[n > 0 ? n : 0] = 0;
  char* code = n > 0 && memchr(request, 0, size_t(n)) == nullptr ? codeFromRedirect(request, listener->state) : nullptr;
  if (code) {
    SignInRequest signIn{1, nullptr, code, listener->port};
    AppEvent event{};
    event.type = EventSignIn;
    memcpy(event.payload.bytes, &signIn, sizeof signIn);
    postAppEvent(event);
  }
  answer(connection, code ? kSignInSuccessPage : kSignInCancelPage);
  // Closing with the rest of a long request unread would reset the
  // connection, and the browser could lose the page: the rest is read first.
  shutdown(connection, SHUT_WR);
  char rest[1024];
  while (waitReadable(listener, connection, kDrainWaitMs) && recv(connection, rest, sizeof rest, 0) > 0) {
  }
  close(connection);
}

// ---- Start and stop ----

static int listenOn(u16 port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a last sign-in's closed connections linger
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static void makeState(char* state) {
  u8 bytes[kSignInStateBytes / 2] = {};
  if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
    // No kernel randomness: the clock still makes the state unguessable from outside the moment.
    u64 t = u64(msSinceLaunch() * 1e6) ^ u64(getpid()) << 32;
    memcpy(bytes, &t, sizeof t);
  }
  for (u32 i = 0; i < sizeof bytes; ++i) snprintf(state + 2 * i, 3, "%02x", bytes[i]);
}

LoopbackListener* startLoopbackListener(u16 preferredPort, u32 lifetimeMs) {
  LoopbackListener* listener = new LoopbackListener{};
  listener->lifetimeMs = lifetimeMs;
  listener->socket = listenOn(preferredPort);
  // The port is taken (another program, another copy of this one): the
  // system's choice works as well, since the redirect address carries it.
  if (listener->socket < 0) listener->socket = listenOn(0);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (listener->socket >= 0 && getsockname(listener->socket, reinterpret_cast<sockaddr*>(&bound), &size) == 0)
    listener->port = ntohs(bound.sin_port);
  if (pipe2(listener->wake, O_CLOEXEC) != 0) listener->wake[0] = listener->wake[1] = -1;
  makeState(listener->state);
  listener->thread = std::thread(serveOneRedirect, listener);
  return listener;
}

void stopLoopbackListener(LoopbackListener* listener) {
  if (!listener) return;
  if (listener->wake[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(listener->wake[1], &byte, 1);
    (void)ignored;
  }
  if (listener->thread.joinable()) listener->thread.join();
  for (int fd : {listener->socket, listener->wake[0], listener->wake[1]})
    if (fd >= 0) close(fd);
  delete listener;
}

char* signInAddress(Arena* arena, const ServiceConfig* service, const LoopbackListener* listener) {
  const char* joiner = strchr(service->authorize, '?') ? "&" : "?";
  return formatToArena(arena,
                       "%s%sresponse_type=code&scope=openid%%20profile%%20email&client_id=%s&redirect_uri=http%%3a//"
                       "127.0.0.1:%u/&state=%s",
                       service->authorize, joiner, service->clientId, unsigned(listener->port), listener->state);
}
