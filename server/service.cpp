// "serve": the HTTPS server (cpp-httplib over OpenSSL), its routes, and the
// signals that rescan and stop it. Routing reads the request target as sent,
// so that a name is percent-decoded exactly once, by decodeBookName.
#include "server/service.h"

#include "server/answers.h"
#include "server/catalog.h"
#include "server/opds.h"
#include "server/passwords.h"
#include "server/store.h"
#include "server/tls.h"
#include "server/wire.h"

#include <httplib.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns the database and the catalogue for as long as serve runs. The destructor closes the store
// on every early return from serve.
struct Service {
  Store store;
  Catalog catalog;
  ~Service() { storeClose(&store); }
};

// Seconds since the epoch, the unit that checkPassword, codes and tokens all use.
i64 nowSeconds() { return i64(time(nullptr)); }

// The account a request's access token belongs to; false after answering 401 (or 503).
bool signedIn(Service* s, const httplib::Request& req, httplib::Response& res, std::string* user) {
  // The access token rides in a cookie. storeUserOfToken treats an empty or over-long token as
  // StoreNotFound, so a request without one ends in 401, not 503.
  std::string token = accessTokenFromCookie(req.get_header_value("Cookie"));
  StoreResult found = storeUserOfToken(&s->store, token, user);
  if (found == StoreOk) return true;
  if (found == StoreFailed) reply(res, 503, "the account database cannot be read\n");
  else reply(res, 401, "sign in first\n");
  return false;
}

// The book a path segment names: 400 for a name we could never have given, 404 for one we do not serve.
bool bookOf(Service* s, const std::string& segment, httplib::Response& res, CatalogBook* book) {
  std::string name;
  NameStatus status = decodeBookName(segment, &name);
  if (status != NameOk) {
    reply(res, 400, "not a book name\n");
    return false;
  }
  // A name that decodes but is unknown, or whose book is not ready yet, answers 404.
  if (!catalogFind(&s->catalog, name, book) || !book->ready) {
    reply(res, 404, "no such book\n");
    return false;
  }
  return true;
}

// ---- Sign-in ----

const char kPageStart[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
    "<title>Sign in</title><style>body{font-family:sans-serif;max-width:22em;margin:3em auto;padding:0 1em}"
    "input{display:block;width:100%;margin:.3em 0 1em;padding:.4em;box-sizing:border-box}"
    ".problem{color:#a00}</style></head><body><h1>Sign in</h1>";

// Builds the sign-in form, which posts back to the same path. redirect, state and scope travel as
// hidden fields, so the POST can finish the flow with nothing kept on the server between the two
// requests. Each field, like the problem text, is HTML-escaped.
std::string signInPage(const std::string& redirect, const std::string& state, const std::string& scope,
                       const std::string& problem) {
  std::string page = kPageStart;
  if (!problem.empty()) page += "<p class=\"problem\">" + htmlEscape(problem) + "</p>";
  page += "<form method=\"post\" action=\"/o/oauth2/v2/auth\">"
          "<label>Name<input name=\"username\" autocomplete=\"username\" autofocus></label>"
          "<label>Password<input name=\"password\" type=\"password\" autocomplete=\"current-password\"></label>"
          "<input type=\"hidden\" name=\"redirect_uri\" value=\"" + htmlEscape(redirect) + "\">"
          "<input type=\"hidden\" name=\"state\" value=\"" + htmlEscape(state) + "\">"
          "<input type=\"hidden\" name=\"scope\" value=\"" + htmlEscape(scope) + "\">"
          "<input type=\"submit\" value=\"Sign in\"></form></body></html>";
  return page;
}

void problemPage(httplib::Response& res, int status, const std::string& text) {
  reply(res, status, std::string(kPageStart) + "<p class=\"problem\">" + htmlEscape(text) + "</p></body></html>",
        "text/html; charset=utf-8");
}

// Serves the GET that starts a sign-in. It requires response_type "code" and a redirect that
// loopbackRedirect accepts; the port it yields is only needed here to pass the check.
void authorizationPage(const std::string& query, httplib::Response& res) {
  std::vector<std::pair<std::string, std::string>> q;
  u32 port = 0;
  if (!parseForm(query, &q) || formField(q, "response_type") != "code") {
    problemPage(res, 400, "This sign-in request cannot be used: it does not ask for a code.");
    return;
  }
  std::string redirect = formField(q, "redirect_uri");
  if (!loopbackRedirect(redirect, &port)) {
    problemPage(res, 400, "This sign-in request cannot be used: it would send the code to another machine.");
    return;
  }
  reply(res, 200, signInPage(redirect, formField(q, "state"), formField(q, "scope"), ""), "text/html; charset=utf-8");
}

// The POST checks the redirect again, because the hidden fields come back from the client and need
// not match what the GET accepted.
void signInForm(Service* s, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::pair<std::string, std::string>> f;
  u32 port = 0;
  std::string redirect;
  // redirect is assigned inside the condition, so after the if it holds exactly the value
  // loopbackRedirect checked.
  if (!parseForm(req.body, &f) || !loopbackRedirect(redirect = formField(f, "redirect_uri"), &port)) {
    problemPage(res, 400, "This sign-in request cannot be used.");
    return;
  }
  std::string name = formField(f, "username"), state = formField(f, "state"), scope = formField(f, "scope");
  // Each PasswordCheck value has its own answer. Wrong passwords and the rate limit show the form
  // again with the hidden fields kept.
  switch (checkPassword(&s->store, name, formField(f, "password"), nowSeconds())) {
    case PasswordOk: break;
    case PasswordWrong:
      reply(res, 401, signInPage(redirect, state, scope, "The name or the password is wrong."),
            "text/html; charset=utf-8");
      return;
    case PasswordTooManyTries:
      reply(res, 429, signInPage(redirect, state, scope, "Too many wrong passwords: try again in a minute."),
            "text/html; charset=utf-8");
      return;
    case PasswordStoreFailed: problemPage(res, 503, "The account database cannot be read."); return;
  }
  std::string code;
  // The code is stored bound to the redirect's port, and storeExchangeCode later accepts it only
  // with that same port.
  if (storeIssueCode(&s->store, name, port, nowSeconds(), &code) != StoreOk) {
    fprintf(stderr, "vadovarede-server: a sign-in cannot be stored: %s\n", storeError(&s->store).c_str());
    problemPage(res, 503, "The sign-in cannot be stored: the service's data folder refuses writes.");
    return;
  }
  // The code comes first and something always follows it: the reader's listener takes the code up to an "&".
  if (redirect.find('/', strlen("http://")) == std::string::npos) redirect += "/";
  std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code;
  if (!state.empty()) location += "&state=" + percentEncode(state);
  location += "&scope=" + percentEncode(scope.empty() ? "profile" : scope);
  res.set_redirect(location, 302);
}

// Trades a code and its port for a token. It answers 503 when the database fails, and 401 for
// every other failure, such as a spent code, an expired one or a different port.
void exchangeCode(Service* s, const httplib::Request& req, httplib::Response& res) {
  i64 port = 0;
  std::string code, user, token;
  if (!parseSignInBody(req.body, &port, &code)) {
    reply(res, 400, "malformed request\n");
    return;
  }
  StoreResult r = storeExchangeCode(&s->store, code, u32(port), nowSeconds(), &user, &token);
  if (r == StoreFailed) {
    fprintf(stderr, "vadovarede-server: a sign-in cannot be stored: %s\n", storeError(&s->store).c_str());
    reply(res, 503, "the sign-in cannot be stored\n");
  } else if (r != StoreOk) reply(res, 401, "unknown, used or expired code\n");
  else reply(res, 200, signInReply(user, token), "application/json");
}

// ---- The reader's paths ----

void libraryList(Service* s, const httplib::Request& req, httplib::Response& res) {
  // Only ready books are listed, each with its shape and the byte sizes of its two packed
  // qualities.
  std::string user;
  if (!signedIn(s, req, res, &user)) return;
  std::vector<ListEntry> entries;
  for (const CatalogBook& b : catalogReady(&s->catalog))
    entries.push_back({b.name, b.title, b.heightToWidth, b.highBytes, b.lowBytes});
  reply(res, 200, libraryListReply(entries), "application/json");
}

void bookmarks(Service* s, const httplib::Request& req, httplib::Response& res, const std::string& segment) {
  std::string user;
  CatalogBook book;
  if (!signedIn(s, req, res, &user) || !bookOf(s, segment, res, &book)) return;
  // The slots are filled by storeBookmarks, with -1 where a slot holds no page.
  i32 slots[3];
  // A POST sets one slot and then falls through to the read, so both methods answer with all three
  // slots as they now stand.
  if (req.method == "POST") {
    i32 slot = 0, page = 0;
    if (!parseBookmarkBody(req.body, &slot, &page)) {
      reply(res, 400, "malformed request\n");
      return;
    }
    if (storeSetBookmark(&s->store, user, book.name, slot, page) != StoreOk) {
      fprintf(stderr, "vadovarede-server: a bookmark cannot be stored: %s\n", storeError(&s->store).c_str());
      reply(res, 503, "the bookmark cannot be stored\n");
      return;
    }
  }
  if (storeBookmarks(&s->store, user, book.name, slots) != StoreOk) reply(res, 503, "the bookmarks cannot be read\n");
  else reply(res, 200, bookmarksReply(slots), "application/json");
}

// Splits on "/" after dropping one leading slash, and every slash starts a new segment. So
// "/opds/" gives {"opds",""}, "/" gives {""} and "a//b" gives {"a","","b"}. Segments stay
// percent-encoded.
std::vector<std::string> segmentsOf(const std::string& path) {
  std::vector<std::string> parts;
  u64 start = path.empty() || path[0] != '/' ? 0 : 1;
  while (start <= path.size()) {
    u64 slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Exact paths are tried first, then segment patterns. Anything else, including a known path with
// the wrong method, answers 404. HEAD is treated as GET.
void route(Service* s, const httplib::Request& req, httplib::Response& res) {
  const std::string& target = req.target;
  u64 mark = target.find('?');
  std::string path = target.substr(0, mark), query = mark == std::string::npos ? "" : target.substr(mark + 1);
  std::vector<std::string> p = segmentsOf(path);
  bool get = req.method == "GET" || req.method == "HEAD", post = req.method == "POST";
  if (path == "/o/oauth2/v2/auth" && get) return authorizationPage(query, res);
  if (path == "/o/oauth2/v2/auth" && post) return signInForm(s, req, res);
  if (path == "/signin-google-code-desktop" && post) return exchangeCode(s, req, res);
  if (path == "/my-library-list" && get) return libraryList(s, req, res);
  if (p.size() == 2 && p[0] == "bookmarks" && (get || post)) return bookmarks(s, req, res, p[1]);
  // Downloads require a cookie sign-in, and the last segment picks the high or low packed file.
  if (p.size() == 4 && p[0] == "content" && p[2] == "download" && (p[3] == "high" || p[3] == "low") && get) {
    std::string user;
    CatalogBook book;
    if (!signedIn(s, req, res, &user) || !bookOf(s, p[1], res, &book)) return;
    return sendFile(res, packedPath(&s->catalog, book.id, p[3] == "high" ? PackedHigh : PackedLow),
                    "application/octet-stream");
  }
  // The cover path asks for no sign-in; only bookOf's name and readiness checks apply.
  if (p.size() == 3 && p[0] == "content" && p[2] == "cover-native" && get) {
    CatalogBook book;
    if (!bookOf(s, p[1], res, &book)) return;
    return sendFile(res, packedPath(&s->catalog, book.id, PackedCover), "image/jxl");
  }
  // OPDS answers GET and HEAD only, and opdsAnswer does its own Basic sign-in instead of using the
  // cookie.
  if (!p.empty() && p[0] == "opds" && get) return opdsAnswer(&s->catalog, &s->store, req, res, p, query);
  reply(res, 404, "not found\n");
}

// ---- Signals ----

struct SignalWatch {
  httplib::Server* server;
  Catalog* catalog;
};

// Takes, one at a time with sigwait, the four signals serve blocked in every thread. SIGHUP
// rescans and keeps waiting. SIGTERM and SIGINT stop the server and end the thread. A failed
// sigwait is simply retried.
void* watchSignals(void* user) {
  SignalWatch* watch = static_cast<SignalWatch*>(user);
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, signal);
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (signal == SIGHUP) {
      fprintf(stderr, "vadovarede-server: rescanning the library\n");
      catalogRescan(watch->catalog);
      continue;
    }
    // SIGUSR1 is our own: the server stopped by itself and this thread is to end.
    if (signal != SIGUSR1) watch->server->stop();
    return nullptr;
  }
}

// Why the data folder cannot take a write now (read-only, full), or "".
std::string dataFolderRefusal(const std::string& data) {
  // mkstemp replaces the XXXXXX in place, hence probe.data() on the string's own buffer. Whatever
  // happens next, the probe file is removed.
  std::string probe = data + "/.write-probe-XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0) return strerror(errno);
  // One byte takes a whole block: a full disk refuses it.
  bool ok = write(fd, "x", 1) == 1 && fsync(fd) == 0;
  // errno is read right after the failing call, before close and unlink can overwrite it.
  std::string reason = ok ? "" : strerror(errno);
  close(fd);
  unlink(probe.c_str());
  return reason;
}

}  // namespace

// ---- serve ----

int serve(const ServiceOptions& o) {
  // 1. Signals go to one thread; every thread made from here on inherits the mask.
  sigset_t set;
  // The mask is in place before any thread exists, so neither the pool's threads nor the watcher
  // take these signals asynchronously. Only the watcher's sigwait consumes them.
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client gone mid-answer is a failed write, not the end of the service
  // 2. Library, data folder, database, certificates.
  std::unique_ptr<Service> owner = std::make_unique<Service>();
  Service* s = owner.get();
  std::string error;
  struct stat library;
  if (stat(o.library.c_str(), &library) != 0 || !S_ISDIR(library.st_mode)) {
    fprintf(stderr, "vadovarede-server: the library %s is not a folder\n", o.library.c_str());
    return 1;
  }
  // Mode 0700 keeps the database, keys and packs to the service's account. An existing folder is
  // used as it is, without changing its mode.
  if (mkdir(o.data.c_str(), 0700) != 0 && errno != EEXIST) {
    fprintf(stderr, "vadovarede-server: cannot make the data folder %s: %s\n", o.data.c_str(), strerror(errno));
    return 1;
  }
  // An empty database option means SQLite in service.db inside the data folder.
  if (!storeOpen(&s->store, o.database.empty() ? o.data + "/service.db" : o.database, &error)) {
    fprintf(stderr, "vadovarede-server: %s\n", error.c_str());
    return 1;
  }
  // Only a warning: startup goes on with a data folder that refuses writes.
  std::string refusal = dataFolderRefusal(o.data);
  if (!refusal.empty())
    fprintf(stderr, "vadovarede-server: the data folder %s refuses writes (%s): the library, downloads and bookmarks"
                    " are still served, but signing in and setting bookmarks answer 503 and new books wait until it"
                    " takes writes again\n", o.data.c_str(), refusal.c_str());
  std::string cert = o.cert, key = o.key;
  // Without the owner's certificate, the service makes or reuses its own CA under data/tls. It
  // prints the CA's path and fingerprint so readers can be set to trust it.
  if (cert.empty()) {
    TlsFiles tls;
    if (!ensureOwnCertificates(o.data + "/tls", o.host, &tls, &error)) {
      fprintf(stderr, "vadovarede-server: %s\n", error.c_str());
      return 1;
    }
    cert = tls.certPath, key = tls.keyPath;
    // realpath allocates its result. When it fails, the relative path stays and free(nullptr) does
    // nothing.
    char* absolute = realpath(tls.caPath.c_str(), nullptr);
    if (absolute) tls.caPath = absolute;
    free(absolute);
    printf("vadovarede-server: %s certificate authority: %s\nvadovarede-server: its SHA-256 fingerprint: %s\n",
           tls.madeCa ? "made a new" : "readers trust the", tls.caPath.c_str(), tls.caFingerprint.c_str());
  }
  // 3. The server.
  httplib::SSLServer server(cert.c_str(), key.c_str());
  if (!server.is_valid()) {
    fprintf(stderr, "vadovarede-server: the certificate %s or its key %s cannot be used\n", cert.c_str(), key.c_str());
    return 1;
  }
  // 64 worker threads answer requests. The short keep-alive below returns threads held by idle
  // connections sooner.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_read_timeout(o.readTimeoutSeconds ? o.readTimeoutSeconds : 10, 0);
  server.set_write_timeout(30, 0);
  // An idle kept-alive connection holds one of the pool's threads.
  server.set_keep_alive_timeout(5);
  // The library refuses larger bodies before route sees them.
  server.set_payload_max_length(kMaxJsonBody);
  // Every answer is marked no-store, since answers carry tokens, bookmarks and private files.
  server.set_default_headers({{"Cache-Control", "no-store"}});
  auto handler = [s](const httplib::Request& req, httplib::Response& res) { route(s, req, res); };
  // A pattern that matches any path, newlines included. One handler receives every GET and POST,
  // and route does all the dispatching.
  const char* everything = "[\\s\\S]*";
  server.Get(everything, handler);
  server.Post(everything, handler);
  // An exception escaping a handler becomes a plain 500.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    reply(res, 500, "internal error\n");
  });
  int port = int(o.port);
  // Port 0 uses bind_to_any_port, which returns the chosen port (or a non-positive value on
  // failure); that port is printed below.
  bool bound = port ? server.bind_to_port(o.host, port) : (port = server.bind_to_any_port(o.host)) > 0;
  if (!bound) {
    fprintf(stderr, "vadovarede-server: cannot listen on %s:%u: %s\n", o.host.c_str(), o.port, strerror(errno));
    return 1;
  }
  // 4. The library.
  s->catalog.library = o.library;
  s->catalog.packs = o.packed.empty() ? o.data + "/packs" : o.packed;
  s->catalog.leaseSeconds = o.leaseSeconds ? o.leaseSeconds : 60;
  s->catalog.store = &s->store;
  s->catalog.effort = o.effort;
  s->catalog.threads = o.packThreads;
  if (!catalogStart(&s->catalog, &error)) {
    fprintf(stderr, "vadovarede-server: %s\n", error.c_str());
    return 1;
  }
  // A colon in host marks an IPv6 address, which needs brackets in the printed URL.
  bool v6 = o.host.find(':') != std::string::npos;
  printf("vadovarede-server: listening on https://%s%s%s:%d/\n", v6 ? "[" : "", o.host.c_str(), v6 ? "]" : "", port);
  fflush(stdout);
  // 5. Serve until a signal stops us; answers in flight finish, then the packer stops at its next page.
  SignalWatch watch{&server, &s->catalog};
  pthread_t watcher;
  pthread_create(&watcher, nullptr, watchSignals, &watch);
  server.listen_after_bind();
  // When listen_after_bind returns because the server stopped by itself, the watcher is still in
  // sigwait. SIGUSR1 is in its set, so it wakes, returns, and the join completes.
  pthread_kill(watcher, SIGUSR1);
  pthread_join(watcher, nullptr);
  // The packer stops before the store closes, since the catalogue works through the store.
  catalogStop(&s->catalog);
  storeClose(&s->store);
  printf("vadovarede-server: stopped\n");
  return 0;
}
