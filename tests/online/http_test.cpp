// The HTTPS client against a small server of the test's own on 127.0.0.1:
// the exact request it sends, replies whole or cut, error pages, and servers
// that never answer.
#include "online/online.h"

#include "tests/online/tls_server.h"

#include <chrono>
#include <cstdio>
#include <ftw.h>
#include <sys/stat.h>

namespace {

// Callback for nftw. It returns the result of remove, and a nonzero result stops the walk.
int removeOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Each test gets its own temporary folder and a TLS server that uses it. The ServiceConfig points
// at that server's endpoint and its CA file.
struct HttpTest : testing::Test {
  std::string folder;
  std::unique_ptr<TlsServer> server;
  ServiceConfig service{};
  void SetUp() override {
    std::string pattern = testing::TempDir() + "vd-http-XXXXXX";
    // mkdtemp replaces the XXXXXX in the pattern's own buffer, so pattern.data() has to be
    // writable.
    folder = mkdtemp(pattern.data());
    server = std::make_unique<TlsServer>(folder);
    ASSERT_EQ(serviceFromAddress(server->endpoint().c_str(), &service), nullptr);
    // The "%s" format copies the path as it is, and snprintf cuts it to fit caFile.
    snprintf(service.caFile, sizeof service.caFile, "%s", server->caFile.c_str());
  }
  void TearDown() override {
    // The server is stopped before its folder is deleted. setHttpLimits(nullptr) restores the
    // defaults, which the stall test shows to be 15 and 60 seconds.
    server.reset();
    setHttpLimits(nullptr);
    // FTW_DEPTH visits a folder's contents before the folder, so each folder is already empty when
    // it is removed. FTW_PHYS keeps the walk from following symbolic links.
    nftw(folder.c_str(), removeOne, 8, FTW_DEPTH | FTW_PHYS);
  }
  std::string in(const char* name) const { return folder + "/" + name; }
  void replyWith(const std::string& bytes) {
    // The bytes are copied into the lambda, so every request gets this same reply no matter what
    // it asked for.
    server->reply = [bytes](const std::string&) { return ServerReply{bytes}; };
  }
  static std::string header(const std::string& request, const std::string& name) {
    // Searching for "\r\nName: " matches a header only at the start of a line, never in the
    // request line. Skipping name.size() + 4 passes the CRLF, the colon and the space: for
    // "Cookie" that is 10 bytes.
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
  }
};

std::string fileText(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "rb");
  // "(missing)" keeps a file that could not be opened apart from an empty file, which gives "".
  if (!file) return "(missing)";
  int c;
  while ((c = fgetc(file)) != EOF) text.push_back(char(c));
  fclose(file);
  return text;
}

bool exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

// A null body gives a GET and a body gives a POST. A null cookie sends no Cookie header. The path
// is sent as it was given, with %20 kept. Content-Length counts the body without its terminator,
// and no Content-Type header is sent.
TEST_F(HttpTest, RequestsCarryExactlyWhatTheCallerGave) {
  HttpResponse plain = httpRequest(&service, "my-library-list", nullptr, nullptr, 0);
  EXPECT_EQ(plain.ok, 1);
  EXPECT_EQ(std::string(plain.body, plain.length), "ok");
  freeHttpResponse(&plain);
  const char body[] = "{\"bookmarkIndex\":1,\"pageIndex\":6}";
  HttpResponse posted = httpRequest(&service, "bookmarks/A%20B", "access_token=tok", body, sizeof body - 1);
  EXPECT_EQ(posted.ok, 1);
  freeHttpResponse(&posted);

  std::vector<std::string> seen = server->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].substr(0, seen[0].find("\r\n")), "GET /my-library-list HTTP/1.1");
  EXPECT_EQ(header(seen[0], "Cookie"), "(none)");
  EXPECT_EQ(header(seen[0], "User-Agent"), "Vadovarede_linux");
  EXPECT_EQ(seen[1].substr(0, seen[1].find("\r\n")), "POST /bookmarks/A%20B HTTP/1.1");
  EXPECT_EQ(header(seen[1], "Cookie"), "access_token=tok");
  EXPECT_EQ(header(seen[1], "Content-Length"), std::to_string(sizeof body - 1));
  EXPECT_EQ(header(seen[1], "Content-Type"), "(none)");
  EXPECT_EQ(seen[1].substr(seen[1].find("\r\n\r\n") + 4), body);
}

TEST_F(HttpTest, ALongCookieIsCutToTheHeadersLimit) {
  std::string cookie = "access_token=" + std::string(200, 't');
  HttpResponse r = httpRequest(&service, "x", cookie.c_str(), nullptr, 0);
  freeHttpResponse(&r);
  ASSERT_EQ(server->seen().size(), 1u);
  // The Cookie header line is limited to 127 bytes including "Cookie: ", so the value is cut to
  // 127 − 8 = 119 bytes.
  EXPECT_EQ(header(server->seen()[0], "Cookie"), cookie.substr(0, 127 - strlen("Cookie: ")));
}

// ok means a complete HTTP reply was read, whatever its status, so a 404 is ok with its body. A
// body cut short, or no reply at all, gives ok 0 and status 0.
TEST_F(HttpTest, RepliesInMemory) {
  struct Case {
    const char* what;
    std::string reply;
    u8 ok;
    u16 status;
    std::string body;
  } cases[] = {
      {"an error page is a reply", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 1, 404, "gone"},
      {"chunks are joined", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n[1,\r\n4\r\n2,3]\r\n0\r\n\r\n", 1,
       200, "[1,2,3]"},
      {"an empty reply", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1, 200, ""},
      {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0, 0, ""},
      {"no reply at all", "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    replyWith(c.reply);
    HttpResponse r = httpRequest(&service, "x", nullptr, nullptr, 0);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.ok ? std::string(r.body, r.length) : "", c.body) << c.what;
    if (r.ok) {
      // A successful reply's body carries a NUL just past its length.
      EXPECT_EQ(r.body[r.length], 0) << c.what;
    }
    freeHttpResponse(&r);
  }
}

// httpGetToFile writes into the temporary file and replaces the final file only for a 200 reply
// whose body arrived whole. In every other case "old book" stays, and the temporary file is
// removed every time. For "hello" the progress ends at 5.
TEST_F(HttpTest, DownloadsReplaceTheFinalFileOnlyWhenWhole) {
  struct Case {
    const char* what;
    std::string reply;
    bool stored;
    std::string finalText;  // afterwards
  } cases[] = {
      {"a whole body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello"},
      {"in chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n", true,
       "hello"},
      {"an empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, ""},
      {"a 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false, "old book"},
      {"a body cut after its headers", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", false, "old book"},
      {"a chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", false, "old book"},
  };
  for (const Case& c : cases) {
    std::string temporary = in("download-in-progress"), final = in("book.vmb");
    // The final file is filled with "old book" before each case, so a failed download can be seen
    // leaving it untouched.
    FILE* old = fopen(final.c_str(), "w");
    fputs("old book", old);
    fclose(old);
    replyWith(c.reply);
    std::atomic<f32> progress{0};
    bool stored = httpGetToFile(&service, "content/book/download/high", "access_token=t", temporary.c_str(),
                                final.c_str(), &progress, nullptr);
    EXPECT_EQ(stored, c.stored) << c.what;
    EXPECT_EQ(fileText(final), c.finalText) << c.what;
    EXPECT_FALSE(exists(temporary)) << c.what;
    if (c.stored) {
      EXPECT_EQ(progress.load(), f32(c.finalText.size())) << c.what;
    }
  }
}

TEST_F(HttpTest, AServerThatNeverAnswersIsLeftAfterTheStallLimit) {
  setHttpLimits(nullptr);
  HttpLimits quick = httpLimits();
  EXPECT_EQ(quick.connectSeconds, 15u);
  EXPECT_EQ(quick.stallSeconds, 60u);
  quick.stallSeconds = 1;
  quick.connectSeconds = 2;  // the second connection waits behind the first, short of its handshake
  setHttpLimits(&quick);
  // Every request gets a reply built with its third field set, and both calls below are expected
  // to fail.
  server->reply = [](const std::string&) { return ServerReply{"", false, true}; };
  auto start = std::chrono::steady_clock::now();
  HttpResponse r = httpRequest(&service, "x", nullptr, nullptr, 0);
  EXPECT_EQ(r.ok, 0);
  std::string final = in("f");
  EXPECT_FALSE(httpGetToFile(&service, "x", nullptr, in("t").c_str(), final.c_str(), nullptr, nullptr));
  EXPECT_FALSE(exists(final));
  // Thirty seconds is well under the 60-second default stall, so passing shows that the shortened
  // limits took effect.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpTest, AServerWhoseCertificateIsNotTrustedGetsNothing) {
  // With no CA file the server's certificate is not accepted. The server then records no request
  // at all, so the cookie is never sent. A config with no endpoint also fails.
  service.caFile[0] = 0;
  HttpResponse r = httpRequest(&service, "my-library-list", "access_token=secret", nullptr, 0);
  EXPECT_EQ(r.ok, 0);
  EXPECT_TRUE(server->seen().empty()) << "the token went to a server nobody vouched for";
  ServiceConfig none{};
  r = httpRequest(&none, "x", nullptr, nullptr, 0);
  EXPECT_EQ(r.ok, 0);
}
