// The online tasks' jobs against a service of the test's own: the requests
// they make for an account, and what they keep of the replies.
#include "online/online.h"

#include "library/storage.h"
#include "tests/online/tls_server.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>

namespace {

// Runs each online worker (sign-in, library list, download, bookmark post and fetch, cover)
// against a local TLS server whose reply each test scripts, then checks the request line, body and
// cookie sent and what the task kept. SetUp gives every test its own temporary data folder through
// XDG_DATA_HOME, creates the storage folders there, and points the service at the server, trusting
// the server's CA file. TearDown stops the server before removeOne deletes the folder entry by
// entry.
int removeOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

struct OnlineTasksTest : testing::Test {
  std::string folder;
  std::unique_ptr<TlsServer> server;
  ServiceConfig service{};
  // "tok-1" is the token sentCookie looks for in a request's headers.
  OnlineAccount account{"Ann", "tok-1"};
  void SetUp() override {
    std::string pattern = testing::TempDir() + "vd-tasks-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the pattern's buffer must be writable; folder keeps
    // the created path.
    folder = mkdtemp(pattern.data());
    // Set before createStorageFolders so the storage folders, later checked under folder +
    // "/Vadovarede/", land in this test's folder.
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    Arena arena{};
    ASSERT_EQ(createStorageFolders(&arena), nullptr);
    arenaRelease(&arena);
    server = std::make_unique<TlsServer>(folder);
    ASSERT_EQ(serviceFromAddress(server->endpoint().c_str(), &service), nullptr);
    // The server's certificate is self-signed, so the client must be handed its CA file to accept
    // the connection.
    snprintf(service.caFile, sizeof service.caFile, "%s", server->caFile.c_str());
  }
  void TearDown() override {
    server.reset();
    // FTW_DEPTH visits a folder's contents before the folder, so remove finds it empty; FTW_PHYS
    // does not follow symbolic links.
    nftw(folder.c_str(), removeOne, 8, FTW_DEPTH | FTW_PHYS);
  }
  void replyWith(const std::string& status, const std::string& body) {
    // The length comes from the body, e.g. body "[]" gives "Content-Length: 2".
    std::string bytes = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Captured by value, so every later connection gets this same reply until it is replaced.
    server->reply = [bytes](const std::string&) { return ServerReply{bytes}; };
  }
  std::string requestLine(size_t i = 0) {
    // at() throws when fewer than i + 1 requests were seen, failing the test rather than reading
    // past the end.
    std::string r = server->seen().at(i);
    return r.substr(0, r.find("\r\n"));
  }
  std::string requestBody(size_t i = 0) {
    std::string r = server->seen().at(i);
    // The body starts 4 bytes past the blank line that ends the head.
    return r.substr(r.find("\r\n\r\n") + 4);
  }
  bool sentCookie(size_t i = 0) { return server->seen().at(i).find("\r\nCookie: access_token=tok-1\r\n") != std::string::npos; }
};

}  // namespace

TEST_F(OnlineTasksTest, SignInExchangesTheCodeForTheAccount) {
  struct Case {
    std::string status, reply;
    const char* name;
  } cases[] = {
      {"200 OK", "{\"name\":\"Ann\",\"accessToken\":\"t0k\"}", "Ann"},
      {"401 Unauthorized", "{\"name\":\"Ann\",\"accessToken\":\"t0k\"}", ""},
      {"200 OK", "{\"error\":\"used\"}", ""},
  };
  for (const Case& c : cases) {
    replyWith(c.status, c.reply);
    SignInTask t{};
    // The code carries a quote to check it is escaped in the JSON body; strdup because it is freed
    // after each case.
    t.request = {1, nullptr, strdup("4/a\"b"), 41234};
    t.service = &service;
    signInWorker(&t, nullptr);
    EXPECT_STREQ(t.result.userName, c.name) << c.status << c.reply;
    // The token is expected only where a name was, i.e. a 200 reply with both fields.
    EXPECT_STREQ(t.result.accessToken, c.name[0] ? "t0k" : "");
    free(t.request.code);
  }
  EXPECT_EQ(requestLine(), "POST /signin-google-code-desktop HTTP/1.1");
  EXPECT_EQ(requestBody(), "{\"Port\":41234,\"Code\":\"4/a\\\"b\"}");
  // Sign-in has no account yet, so no cookie goes out.
  EXPECT_EQ(server->seen()[0].find("Cookie:"), std::string::npos);
}

TEST_F(OnlineTasksTest, TheListIsKeptOnlyFromAListReply) {
  OnlineListTask t{};
  t.account = account;
  t.service = &service;
  replyWith("200 OK", "[{\"name\":\"a b\",\"title\":\"A\",\"htw\":1.5,\"high\":12,\"low\":3}]");
  onlineLibraryWorker(&t, nullptr);
  EXPECT_EQ(t.ok, 1);
  ASSERT_EQ(t.list.count, 1u);
  EXPECT_STREQ(t.list.entries[0].name, "a b");
  EXPECT_EQ(requestLine(), "GET /my-library-list HTTP/1.1");
  EXPECT_TRUE(sentCookie());
  // An expired sign-in's error page is no list: the one the reader has stays.
  replyWith("401 Unauthorized", "[]");
  onlineLibraryWorker(&t, nullptr);
  EXPECT_EQ(t.ok, 0);
  replyWith("200 OK", "[]");
  onlineLibraryWorker(&t, nullptr);
  EXPECT_EQ(t.ok, 1);
  // An empty list from a 200 reply does replace the kept one: count becomes 0.
  EXPECT_EQ(t.list.count, 0u);
  // The list's entries live in the task's arena, which the caller releases.
  arenaRelease(&t.list.arena);
}

TEST_F(OnlineTasksTest, ADownloadLandsInTheBooksFolderUnderItsName) {
  DownloadTask t{};
  t.name = strdup("Issue #1");
  t.account = account;
  t.service = &service;
  // Resolution 0 asks for the "low" download.
  t.resolution = 0;
  replyWith("200 OK", "VellumarkBook003 and the rest");
  downloadWorker(&t, nullptr);
  EXPECT_EQ(t.ok, 1);
  // 29 is the length of "VellumarkBook003 and the rest": 16 plus 13.
  EXPECT_EQ(t.bytesReceived.load(), 29.0f);
  // The space and '#' in the name go out as %20 and %23.
  EXPECT_EQ(requestLine(), "GET /content/Issue%20%231/download/low HTTP/1.1");
  EXPECT_TRUE(sentCookie());
  std::string books = folder + "/Vadovarede/books/";
  struct stat info;
  EXPECT_EQ(stat((books + "Issue #1.vmb").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 29);
  // The temporary download file is gone once the book has its name.
  EXPECT_NE(stat((books + kDownloadTemporaryName).c_str(), &info), 0);
  // A name the service should never have sent is not a path to follow.
  free(t.name);
  t.name = strdup("../settings");
  t.resolution = 1;
  downloadWorker(&t, nullptr);
  EXPECT_EQ(t.ok, 0);
  // Still the one request from the first download: the bad name never reached the server.
  EXPECT_EQ(server->seen().size(), 1u);
  free(t.name);
}

TEST_F(OnlineTasksTest, BookmarksGoOutAndComeBack) {
  struct PostCase {
    std::string status;
    u8 delivered;
  } posts[] = {{"200 OK", 1}, {"204 No Content", 1}, {"404 Not Found", 1}, {"401 Unauthorized", 0},
               {"503 Service Unavailable", 0}};
  for (const PostCase& c : posts) {
    replyWith(c.status, "");
    BookmarkPostTask t{strdup("a/b"), 2, 14, account, &service, 0};
    postWorker(&t, nullptr);
    // A 404 counts as delivered; 401 and 503 do not.
    EXPECT_EQ(t.ok, c.delivered) << c.status;
    free(t.name);
  }
  EXPECT_EQ(requestLine(), "POST /bookmarks/a%2Fb HTTP/1.1");
  EXPECT_EQ(requestBody(), "{\"bookmarkIndex\":2,\"pageIndex\":14}");
  EXPECT_TRUE(sentCookie());

  // Values start at 7 so that a reply overwriting them shows.
  BookmarkFetchTask f{strdup("a/b"), {7, 7, 7}, account, &service, 0};
  replyWith("200 OK", "[4,-1,10]");
  fetchWorker(&f, nullptr);
  EXPECT_EQ(f.ok, 1);
  EXPECT_EQ(f.values[0], 4);
  EXPECT_EQ(f.values[1], -1);
  EXPECT_EQ(f.values[2], 10);
  replyWith("401 Unauthorized", "[0,0,0]");
  fetchWorker(&f, nullptr);
  EXPECT_EQ(f.ok, 0);
  // The last request seen is the fetch after the 401.
  EXPECT_EQ(requestLine(server->seen().size() - 1), "GET /bookmarks/a%2Fb HTTP/1.1");
  free(f.name);
}

TEST_F(OnlineTasksTest, AnOnlineCoverIsStoredWholeOrNotAtAll) {
  const std::string covers = folder + "/Vadovarede/covers/online/";
  // One byte over the largest cover accepted.
  const std::string big(kOnlineCoverMaxBytes + 1, 'x');
  struct Case {
    const char* name;
    std::string reply;
    u8 stored;
  } cases[] = {
      {"Issue #1", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nJXL bytes", 1},
      // Cut after its headers, or short of its length: nothing lands.
      {"Cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 0},
      {"Short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nJXL", 0},
      {"Missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", 0},
      // More than any cover is refused, length told or not.
      {"Huge", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, 0},
      {"Endless", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, 0},
  };
  for (const Case& c : cases) {
    // Each case must make exactly one request, counted from here.
    const size_t before = server->seen().size();
    // Set directly because these replies need their own heads: wrong lengths, no length, a closed
    // connection.
    server->reply = [bytes = c.reply](const std::string&) { return ServerReply{bytes}; };
    OnlineCoverTask t{strdup(c.name), &service, 0};
    onlineCoverWorker(&t, nullptr);
    EXPECT_EQ(t.ok, c.stored) << c.name;
    ASSERT_EQ(server->seen().size(), before + 1) << c.name;
    const std::string request = server->seen().back();
    // Covers are public: the account's token never goes with them.
    EXPECT_EQ(request.find("Cookie:"), std::string::npos) << c.name;
    struct stat info;
    EXPECT_EQ(stat((covers + c.name).c_str(), &info) == 0, c.stored == 1) << c.name;
    // No temporary file stays behind, whether the cover was stored or not.
    EXPECT_NE(stat((covers + kDownloadTemporaryName).c_str(), &info), 0) << c.name;
    free(t.name);
  }
  // Request 0 is the "Issue #1" case.
  EXPECT_EQ(requestLine(0), "GET /content/Issue%20%231/cover-native HTTP/1.1");
  // A name that is not plain is never a request, nor a file anywhere.
  const size_t before = server->seen().size();
  // Names with a path separator, dot entries, the empty name and a newline.
  for (const char* name : {"../settings", "a/b", "..", ".", "", "bad\nname"}) {
    OnlineCoverTask t{strdup(name), &service, 0};
    onlineCoverWorker(&t, nullptr);
    EXPECT_EQ(t.ok, 0) << name;
    free(t.name);
  }
  OnlineCoverTask none{nullptr, &service, 0};
  onlineCoverWorker(&none, nullptr);
  EXPECT_EQ(none.ok, 0);
  // Neither these names nor a null one made any request.
  EXPECT_EQ(server->seen().size(), before);
}
