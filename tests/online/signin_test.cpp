// The sign-in's loopback listener with a real browser's requests, and the
// address the browser is sent to.
#include "online/online.h"

#include "platform/platform.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// Sends one request to the listener as a browser would and returns the page it answered.
std::string browse(u16 port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{2, 0};  // a listener that has ended never answers
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string page;
  // If connect fails, the page comes back empty.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    for (size_t sent = 0; sent < request.size();) {
      // send may take only part of the request, so the loop continues from sent. MSG_NOSIGNAL
      // stops SIGPIPE from ending the test when the listener has already closed.
      ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    char buffer[1024];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) page.append(buffer, size_t(n));
  }
  close(fd);
  return page;
}

// The code of the next EventSignIn, "" when none comes within a second.
std::string postedCode() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  QueuedEvent queued;
  while (std::chrono::steady_clock::now() < until) {
    // Events are polled without blocking every 5 ms, and events of other types are skipped.
    // "(null)" keeps a posted event with no code apart from no event at all.
    if (!fetchAppEvent(&queued, false)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (queued.event.type != EventSignIn) continue;
    SignInRequest request;
    memcpy(&request, queued.event.payload.bytes, sizeof request);
    std::string code = request.code ? request.code : "(null)";
    // The code string is freed here, after it has been copied into the result.
    free(request.code);
    return code;
  }
  return "";
}

}  // namespace

// The code is taken only from the query of the request line. It must be non-empty and followed by
// "&", and it is returned still percent-encoded. The state must equal "S1" exactly, so "S12" is
// refused. The caller frees the returned string.
TEST(SignInRedirect, OnlyACodeFollowedByAnAmpersandWithOurStateCounts) {
  struct Case {
    const char* what;
    const char* request;
    const char* code;  // null: cancelled
  } cases[] = {
      {"the service's redirect", "GET /?code=4%2Fab-c&state=S1&scope=x HTTP/1.1\r\nHost: h\r\n\r\n", "4%2Fab-c"},
      {"the state first", "GET /?state=S1&code=xyz&scope=x HTTP/1.1\r\n", "xyz"},
      {"no ampersand after the code", "GET /?state=S1&code=xyz HTTP/1.1\r\n", nullptr},
      {"an error instead of a code", "GET /?error=access_denied&state=S1 HTTP/1.1\r\n", nullptr},
      {"another state", "GET /?code=xyz&state=S2&scope=x HTTP/1.1\r\n", nullptr},
      {"a state that only starts like ours", "GET /?code=xyz&state=S12&scope=x HTTP/1.1\r\n", nullptr},
      {"no state", "GET /?code=xyz&scope=x HTTP/1.1\r\n", nullptr},
      {"an empty code", "GET /?code=&state=S1 HTTP/1.1\r\n", nullptr},
      {"the code only in a header", "GET /?state=S1&x=1 HTTP/1.1\r\nReferer: /?code=abc&z\r\n", nullptr},
      {"a path without a query", "GET /favicon.ico HTTP/1.1\r\n", nullptr},
  };
  for (const Case& c : cases) {
    char* code = codeFromRedirect(c.request, "S1");
    EXPECT_STREQ(code, c.code) << c.what;
    free(code);
  }
}

TEST(SignInListener, ARedirectIsPostedOnceAndAnsweredWithThePage) {
  // Port 0 lets the system choose a free port. A redirect carrying the listener's state is
  // answered with the success page and posts exactly one EventSignIn.
  LoopbackListener* listener = startLoopbackListener(0, 5000);
  ASSERT_GE(listener->socket, 0);
  std::string request = "GET /?code=C0DE&state=" + std::string(listener->state) + "&scope=s HTTP/1.1\r\n\r\n";
  EXPECT_EQ(browse(listener->port, request), kSignInSuccessPage);
  EXPECT_EQ(postedCode(), "C0DE");
  stopLoopbackListener(listener);
}

TEST(SignInListener, CancelledForeignAndCutRedirectsPostNothing) {
  // Cases: no state, a foreign state, and a request whose "&" after the code lies past the bytes
  // read. The "@" is replaced with the listener's real state, so only the request's length makes
  // the last case fail.
  const std::string cases[] = {
      "GET /?code=C0DE HTTP/1.1\r\n\r\n",
      "GET /?code=C0DE&state=0123&scope=s HTTP/1.1\r\n\r\n",
      // The ampersand after the code lies past the 2048 bytes taken.
      "GET /?state=@&code=" + std::string(2100, 'c') + "&scope=s HTTP/1.1\r\n\r\n",
  };
  for (std::string request : cases) {
    LoopbackListener* listener = startLoopbackListener(0, 5000);
    size_t mark = request.find('@');
    if (mark != std::string::npos) request.replace(mark, 1, listener->state);
    EXPECT_EQ(browse(listener->port, request), kSignInCancelPage);
    EXPECT_EQ(postedCode(), "");
    stopLoopbackListener(listener);
  }
}

TEST(SignInListener, ATakenPortGivesAnotherAndTheAddressCarriesIt) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kSignInPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The holder takes kSignInPort first. When that bind fails, the port may be taken for other
  // reasons, so the inequality check is skipped.
  bool held = bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(holder, 1) == 0;
  LoopbackListener* listener = startLoopbackListener(kSignInPort, 5000);
  ASSERT_GE(listener->socket, 0);
  if (held) {
    EXPECT_NE(listener->port, kSignInPort);
  }
  ServiceConfig service{};
  ASSERT_EQ(serviceFromAddress("https://books.example:8443", &service), nullptr);
  Arena arena{};
  // The address is the authorize URL followed by response_type, scope, client_id, a redirect_uri
  // that carries the listener's actual port, and the listener's state.
  std::string expected = "https://books.example:8443/o/oauth2/v2/auth?response_type=code&scope=openid%20profile%20email"
                         "&client_id=vadovarede&redirect_uri=http%3a//127.0.0.1:" +
                         std::to_string(listener->port) + "/&state=" + listener->state;
  EXPECT_EQ(signInAddress(&arena, &service, listener), expected);
  EXPECT_EQ(strlen(listener->state), kSignInStateBytes);
  arenaRelease(&arena);
  stopLoopbackListener(listener);
  close(holder);
}

TEST(SignInListener, StoppingEndsTheWaitAtOnceAndTheLifetimeEndsItAnyway) {
  auto start = std::chrono::steady_clock::now();
  // The listener's lifetime is 600000, yet stopping it must take under 5 seconds, so stopping does
  // not wait for the lifetime to end.
  stopLoopbackListener(startLoopbackListener(0, 600000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A listener past its lifetime no longer takes a redirect.
  LoopbackListener* listener = startLoopbackListener(0, 50);
  // The 300 ms wait is well past the 50 lifetime. The page browse returns is ignored, because a
  // listener that has ended never answers, and only the absence of a posted code is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string request = "GET /?code=C0DE&state=" + std::string(listener->state) + "&scope=s HTTP/1.1\r\n\r\n";
  browse(listener->port, request);
  EXPECT_EQ(postedCode(), "");
  stopLoopbackListener(listener);
}
