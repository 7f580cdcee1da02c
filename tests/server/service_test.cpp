// The real vadovarede-server, started on a loopback port with a library and
// a data folder made here, spoken to over TLS with libcurl: sign-in through
// the form, the list in its exact form, downloads the reader opens, bookmarks
// per account, OPDS feeds read with libxml2, every bad input's status, and a
// clean stop that loses nothing. Built twice: on SQLite, and with
// VD_TEST_POSTGRESQL on a PostgreSQL server of the tests' own, where several
// instances share one database and one packs folder.
#include "books/book.h"
#include "books/container.h"
#include "books/images.h"
#include "server/covers.h"
#include "server/wire.h"
#include "tests/books/document_fixture.h"
#include "tests/books/libarchive_writer.h"
#include "tests/server/service_program.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <jxl/decode.h>
#include <libpq-fe.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <memory>
#include <sqlite3.h>

namespace {

// The size a JPEG XL image (codestream or container) declares.
bool jxlSize(const u8* bytes, u64 size, u32* width, u32* height) {
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO);
  JxlDecoderSetInput(decoder, bytes, size);
  JxlDecoderCloseInput(decoder);
  JxlBasicInfo info{};
  bool ok = JxlDecoderProcessInput(decoder) == JXL_DEC_BASIC_INFO && JxlDecoderGetBasicInfo(decoder, &info) == 0;
  JxlDecoderDestroy(decoder);
  *width = info.xsize, *height = info.ysize;
  return ok;
}

// The list exactly in its one form: objects of five members in order, no white space.
bool exactListForm(const std::string& body) {
  u64 at = 0;
  auto take = [&](const char* literal) {
    u64 n = strlen(literal);
    if (body.compare(at, n, literal) != 0) return false;
    at += n;
    return true;
  };
  auto text = [&] {
    u64 quote = body.find('"', at);
    if (quote == std::string::npos || quote == at) return false;
    at = quote;
    return true;
  };
  auto number = [&] {
    u64 start = at;
    while (at < body.size() && strchr("0123456789.e+-", body[at])) ++at;
    return at > start;
  };
  if (!take("[")) return false;
  do {
    if (!(take("{\"name\":\"") && text() && take("\",\"title\":\"") && text() && take("\",\"htw\":") && number() &&
          take(",\"high\":") && number() && take(",\"low\":") && number() && take("}")))
      return false;
  } while (take(","));
  return take("]") && at == body.size();
}

constexpr char kQuoteFile[] = "Say \"hi\" \\ {now}";
const std::string kQuoteName = "Series - Say _hi_ _ {now}";
const std::string kQuoteTitle = "Say \xE2\x80\x9Dhi\xE2\x80\x9D \xE2\x80\x9D {now}";

}  // namespace

// ---- The suite's server ----

class Service : public ::testing::Test {
 protected:
  static inline std::string dir;
  static inline Running server;
  static inline Client client;
  static inline std::string alice, bob;  // tokens

  static void SetUpTestSuite() {
    USE_DATABASE("suite", gDatabase);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    char folder[] = "/tmp/vd-server-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
    std::string library = dir + "/library";
    mkdir(library.c_str(), 0755);
    mkdir((library + "/Series").c_str(), 0755);
    // 1. Books of every kind the reader opens, one page taller than the low limit.
    writeZip(library + "/Plain.cbz", {{"01.jpg", page(120, 180, 30)}, {"02.jpg", page(120, 180, 90)},
                                      {"03.jpg", page(1000, 1800, 150)}});
    ASSERT_TRUE(writeLibarchive(library + "/Series/" + kQuoteFile + ".cbt", ARCHIVE_FORMAT_TAR_USTAR,
                                {{"a.jpg", page(100, 150, 60)}, {"b.jpg", page(100, 150, 200)}}));
    ASSERT_TRUE(writeColourPdf(library + "/Document.pdf", {{300, 450, 200, 30, 30}, {300, 450, 30, 200, 30}}));
    writeText(library + "/broken.cbz", std::vector<u8>(3000, 'x'));
    // 2. Two accounts, then the program.
    ASSERT_EQ(addUser(dir, "alice", "correct horse"), 0);
    ASSERT_EQ(addUser(dir, "bob", "battery staple"), 0);
    server = startServer(dir, "first");
    client = {server.port, dir + "/data/tls/ca.pem"};
    alice = client.signIn("alice", "correct horse");
    bob = client.signIn("bob", "battery staple");
  }

  static void TearDownTestSuite() {
    if (dir.empty()) return;  // skipped
    EXPECT_EQ(stopServer(&server), 0);
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    curl_global_cleanup();
    dropDatabase(gDatabase);
    gDatabase.clear();
  }
};

TEST_F(Service, SignInThroughTheFormGivesATokenOnce) {
  ASSERT_FALSE(alice.empty());
  ASSERT_FALSE(bob.empty());
  // The page the reader opens in the browser; only loopback redirects.
  Answer page = client.get("o/oauth2/v2/auth?response_type=code&scope=openid%20profile%20email&client_id=vd"
                           "&redirect_uri=http%3a//localhost:8001");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<form"), std::string::npos);
  EXPECT_EQ(client.get("o/oauth2/v2/auth?response_type=code&redirect_uri=http%3a//evil.example:8001").status, 400);
  // A wrong password gets no code.
  long status = 0;
  EXPECT_EQ(client.codeFor("alice", "wrong", &status), "");
  EXPECT_EQ(status, 401);
  // A code is good once, for its port; the refusal is nothing the reader's parser takes.
  std::string code = client.codeFor("alice", "correct horse");
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(client.post("signin-google-code-desktop", "{\"Port\":8002,\"Code\":\"" + code + "\"}").status, 401);
  code = client.codeFor("alice", "correct horse");
  std::string body = "{\"Port\":8001,\"Code\":\"" + code + "\"}";
  EXPECT_EQ(client.post("signin-google-code-desktop", body).status, 200);
  Answer again = client.post("signin-google-code-desktop", body);
  EXPECT_EQ(again.status, 401);
  EXPECT_NE(again.body.rfind("{\"name\":\"", 0), 0u);
  // Signed in from a second reader: both tokens work.
  std::string second = client.signIn("alice", "correct horse");
  EXPECT_NE(second, alice);
  EXPECT_EQ(client.get("my-library-list", second).status, 200);
  EXPECT_EQ(client.get("my-library-list", alice).status, 200);
}

TEST_F(Service, ListHoldsEveryBookInTheExactForm) {
  std::vector<ReaderEntry> books = listWhenPacked(client, alice, 3);
  ASSERT_EQ(books.size(), 3u) << readText(server.log);
  std::string body = client.get("my-library-list", alice).body;
  EXPECT_TRUE(exactListForm(body)) << body;
  EXPECT_EQ(books[0].name, "Document");
  EXPECT_EQ(books[1].name, "Plain");
  EXPECT_EQ(books[2].name, kQuoteName);
  EXPECT_EQ(books[2].title, kQuoteTitle);
  EXPECT_NEAR(books[0].htw, 1.5f, 0.02f);
  for (const ReaderEntry& b : books) {
    EXPECT_GT(b.high, 0.0f) << b.name;
    EXPECT_GT(b.low, 0.0f) << b.name;
  }
  // The damaged archive is left out, and said so once.
  std::string log = readText(server.log);
  EXPECT_NE(log.find("left out broken.cbz"), std::string::npos) << log;
  EXPECT_EQ(log.find("left out broken.cbz"), log.rfind("left out broken.cbz"));
}

TEST_F(Service, DownloadsAreContainersTheReaderOpens) {
  ASSERT_EQ(listWhenPacked(client, alice, 3).size(), 3u);
  struct Case {
    std::string name;
    u32 pages;
  } cases[] = {{"Plain", 3}, {percentEncode(kQuoteName), 2}, {"Document", 2}};
  for (const Case& c : cases) {
    for (const char* resolution : {"high", "low"}) {
      Answer a = client.get("content/" + c.name + "/download/" + resolution, alice);
      ASSERT_EQ(a.status, 200) << c.name;
      EXPECT_EQ(a.length, curl_off_t(a.body.size()));
      std::string path = dir + "/download.vmb";
      writeText(path, std::vector<u8>(a.body.begin(), a.body.end()));
      Book book = readBookQuietly(path.c_str());
      EXPECT_EQ(book.pageCount, c.pages) << c.name << " " << resolution;
      // The tall page: its own size in high, within 1600 in low.
      if (c.name == "Plain") {
        Arena scratch{};
        BookReader reader;
        ASSERT_TRUE(openBookReader(&reader, &scratch, path.c_str()));
        PageRecord record = readPageRecord(&reader, 2);
        u32 w = 0, h = 0;
        ASSERT_TRUE(jxlSize(record.layers[0].image.bytes, record.layers[0].image.size, &w, &h));
        EXPECT_EQ(std::max(w, h), strcmp(resolution, "high") == 0 ? 1800u : 1600u);
        closeBookReader(&reader);
        arenaRelease(&scratch);
      }
      closeBook(&book);
      unlink(path.c_str());
    }
  }
  // The cover needs no sign-in and is a JPEG XL image.
  Answer cover = client.get("content/Plain/cover-native");
  EXPECT_EQ(cover.status, 200);
  EXPECT_EQ(imageFormatOf(reinterpret_cast<const u8*>(cover.body.data()), cover.body.size()), ImageJxl);
}

TEST_F(Service, BookmarksRoundTripPerAccount) {
  ASSERT_EQ(listWhenPacked(client, alice, 3).size(), 3u);
  EXPECT_EQ(client.get("bookmarks/Plain", alice).body, "[-1,-1,-1]");
  EXPECT_EQ(client.post("bookmarks/Plain", "{\"bookmarkIndex\":0,\"pageIndex\":4}", alice).status, 200);
  EXPECT_EQ(client.post("bookmarks/Plain", "{\"bookmarkIndex\":2,\"pageIndex\":10}", alice).status, 200);
  EXPECT_EQ(client.post("bookmarks/Plain", "{\"bookmarkIndex\":2,\"pageIndex\":-1}", alice).status, 200);
  EXPECT_EQ(client.get("bookmarks/Plain", alice).body, "[4,-1,-1]");
  EXPECT_EQ(client.post("bookmarks/Plain", "{\"bookmarkIndex\":1,\"pageIndex\":2}", bob).status, 200);
  EXPECT_EQ(client.get("bookmarks/Plain", bob).body, "[-1,2,-1]");
  EXPECT_EQ(client.get("bookmarks/Plain", alice).body, "[4,-1,-1]");
  EXPECT_EQ(client.get("bookmarks/" + percentEncode(kQuoteName), alice).body, "[-1,-1,-1]");
}

TEST_F(Service, BadInputGetsItsStatus) {
  ASSERT_EQ(listWhenPacked(client, alice, 3).size(), 3u);
  struct Case {
    const char* method;
    std::string path, body;
    bool token;
    long status;
  } cases[] = {
      {"GET", "my-library-list", "", false, 401},
      {"GET", "bookmarks/Plain", "", false, 401},
      {"GET", "content/Plain/download/high", "", false, 401},
      {"GET", "bookmarks/Nothing", "", true, 404},
      {"GET", "content/Nothing/download/low", "", true, 404},
      {"GET", "content/Nothing/cover-native", "", false, 404},
      {"GET", "content/broken/cover-native", "", false, 404},
      {"GET", "bookmarks/a%2Fb", "", true, 400},
      {"GET", "bookmarks/%2E%2E", "", true, 400},
      {"GET", "bookmarks/Plain%00", "", true, 400},
      {"GET", "bookmarks/%C3%28", "", true, 400},
      {"GET", "bookmarks/%zz", "", true, 400},
      {"POST", "bookmarks/Plain", "{\"bookmarkIndex\":0,", true, 400},
      {"POST", "bookmarks/Plain", "{\"bookmarkIndex\":7,\"pageIndex\":1}", true, 400},
      {"POST", "bookmarks/Plain", "{\"bookmarkIndex\":0,\"pageIndex\":1}" + std::string(5000, ' '), true, 413},
      {"POST", "signin-google-code-desktop", "{\"Port\":8001}", false, 400},
      {"POST", "signin-google-code-desktop", "{\"Port\":8001,\"Code\":\"made-up\"}", false, 401},
      {"GET", "nowhere", "", false, 404},
  };
  for (const Case& c : cases) {
    Request q;
    q.method = c.method, q.path = c.path, q.body = c.body;
    if (c.token) q.cookie = "access_token=" + alice;
    EXPECT_EQ(client.call(q).status, c.status) << c.method << " " << c.path;
  }
  // A name of 10,000 bytes: refused, whether by its length or by the request line's.
  long status = client.get("bookmarks/" + std::string(10000, 'a'), alice).status;
  EXPECT_TRUE(status == 400 || status == 414) << status;
  EXPECT_EQ(client.get("my-library-list", "forged-token").status, 401);
  EXPECT_EQ(client.get("bookmarks/Plain", alice).status, 200);  // nothing above changed the service
}

// After a minute of wrong passwords for a name, even the right one waits.
TEST_F(Service, FailedPasswordsAreSlowed) {
  ASSERT_EQ(addUser(dir, "carol", "right one"), 0);
  long status = 0;
  for (int i = 0; i < 5; ++i) client.codeFor("carol", "wrong", &status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(client.codeFor("carol", "right one", &status), "");
  EXPECT_EQ(status, 429);
  EXPECT_FALSE(client.signIn("alice", "correct horse").empty());  // other names are not held up
}

namespace {

// A TLS connection that sends half a request and waits: true when the
// service ends it within `seconds`, with nothing or a 400 said first.
bool closesUnfinishedRequest(u32 port, const std::string& ca, int seconds) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(u16(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return close(fd), false;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(context, ca.c_str(), nullptr);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  bool closed = false;
  if (SSL_connect(ssl) == 1) {
    const char half[] = "GET /my-library-list HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    SSL_write(ssl, half, sizeof half - 1);
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    std::string answer;
    auto start = Clock::now();
    // The answer's head is enough: the connection may then wait for another request.
    for (int got; answer.find("\r\n\r\n") == std::string::npos && (got = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
      answer.append(buffer, size_t(got));
    closed = Clock::now() - start < std::chrono::seconds(seconds) &&
             (answer.empty() || answer.rfind("HTTP/1.1 400", 0) == 0);
  }
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(fd);
  return closed;
}

size_t dropAfterFirstPiece(char*, size_t, size_t, void*) { return 0; }

}  // namespace

TEST_F(Service, SlowAndDroppedClientsCostNothing) {
  ASSERT_EQ(listWhenPacked(client, alice, 3).size(), 3u);
  EXPECT_TRUE(closesUnfinishedRequest(server.port, client.ca, 15));
  Request q;
  q.path = "content/Plain/download/high";
  q.cookie = "access_token=" + alice;
  q.sink = dropAfterFirstPiece;
  EXPECT_EQ(client.call(q).status, 0);  // the client gave up mid-download
  EXPECT_EQ(client.get("content/Plain/download/low", alice).status, 200);
}

namespace {

xmlNode* child(xmlNode* parent, const char* name) {
  for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char*>(n->name), name) == 0) return n;
  return nullptr;
}

std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// (rel, type, href) of every link directly under the node.
std::vector<std::array<std::string, 3>> links(xmlNode* node) {
  std::vector<std::array<std::string, 3>> out;
  for (xmlNode* n = node->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char*>(n->name), "link") == 0)
      out.push_back({attribute(n, "rel"), attribute(n, "type"), attribute(n, "href")});
  return out;
}

bool hasLink(const std::vector<std::array<std::string, 3>>& all, const std::string& rel, const std::string& type) {
  for (const auto& l : all)
    if (l[0] == rel && l[1] == type) return true;
  return false;
}

}  // namespace

TEST_F(Service, OpdsFeedsBehindBasicSignIn) {
  ASSERT_EQ(listWhenPacked(client, alice, 3).size(), 3u);
  auto opds = [&](const std::string& path, const char* password = "correct horse") {
    Request q;
    q.path = path, q.user = "alice", q.password = password;
    return client.call(q);
  };
  EXPECT_EQ(client.get("opds").status, 401);
  EXPECT_EQ(opds("opds", "wrong").status, 401);
  // The root: a navigation feed of Atom, with its start, self and search links.
  Answer root = opds("opds");
  ASSERT_EQ(root.status, 200);
  EXPECT_EQ(root.contentType, "application/atom+xml;profile=opds-catalog;kind=navigation");
  xmlDoc* doc = xmlReadMemory(root.body.data(), int(root.body.size()), "root.xml", nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlNode* feed = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(feed->name), "feed");
  EXPECT_STREQ(reinterpret_cast<const char*>(feed->ns->href), "http://www.w3.org/2005/Atom");
  EXPECT_TRUE(hasLink(links(feed), "start", "application/atom+xml;profile=opds-catalog;kind=navigation"));
  EXPECT_TRUE(hasLink(links(feed), "search", "application/opensearchdescription+xml"));
  EXPECT_TRUE(hasLink(links(child(feed, "entry")), "http://opds-spec.org/sort/new",
                      "application/atom+xml;profile=opds-catalog;kind=acquisition"));
  xmlFreeDoc(doc);
  // The newest books: an acquisition feed whose entries carry covers and the original files.
  Answer newest = opds("opds/new");
  doc = xmlReadMemory(newest.body.data(), int(newest.body.size()), "new.xml", nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  u32 entries = 0;
  for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || strcmp(reinterpret_cast<const char*>(n->name), "entry") != 0) continue;
    ++entries;
    auto all = links(n);
    EXPECT_TRUE(hasLink(all, "http://opds-spec.org/image", "image/jpeg"));
    EXPECT_TRUE(hasLink(all, "http://opds-spec.org/image/thumbnail", "image/jpeg"));
    bool acquisition = hasLink(all, "http://opds-spec.org/acquisition", "application/vnd.comicbook+zip") ||
                       hasLink(all, "http://opds-spec.org/acquisition", "application/x-cbt") ||
                       hasLink(all, "http://opds-spec.org/acquisition", "application/pdf");
    EXPECT_TRUE(acquisition);
  }
  EXPECT_EQ(entries, 3u);
  xmlFreeDoc(doc);
  // The images behind those links are JPEG: the cover at its packed size, the
  // thumbnail within its side; asked again, the kept copy answers the same.
  u32 reduced = 0;
  for (const char* name : {"Plain", "Document"}) {
    Answer native = client.get("content/" + std::string(name) + "/cover-native");
    u32 coverWidth = 0, coverHeight = 0, w = 0, h = 0;
    ASSERT_TRUE(jxlSize(reinterpret_cast<const u8*>(native.body.data()), native.body.size(), &coverWidth, &coverHeight));
    Answer cover = opds("opds/cover/" + std::string(name));
    EXPECT_EQ(cover.contentType, "image/jpeg");
    const u8* bytes = reinterpret_cast<const u8*>(cover.body.data());
    EXPECT_EQ(imageFormatOf(bytes, cover.body.size()), ImageJpeg) << name;
    ASSERT_TRUE(measureImage(bytes, cover.body.size(), &w, &h)) << name;
    EXPECT_EQ(w, coverWidth);
    EXPECT_EQ(h, coverHeight);
    Answer thumbnail = opds("opds/thumbnail/" + std::string(name));
    EXPECT_EQ(thumbnail.contentType, "image/jpeg");
    bytes = reinterpret_cast<const u8*>(thumbnail.body.data());
    EXPECT_EQ(imageFormatOf(bytes, thumbnail.body.size()), ImageJpeg) << name;
    ASSERT_TRUE(measureImage(bytes, thumbnail.body.size(), &w, &h)) << name;
    EXPECT_EQ(std::max(w, h), std::min(kOpdsThumbnailSide, std::max(coverWidth, coverHeight))) << name;
    EXPECT_NEAR(f64(h) / w, f64(coverHeight) / coverWidth, 0.02) << name;
    reduced += std::max(coverWidth, coverHeight) > kOpdsThumbnailSide;
    EXPECT_EQ(opds("opds/thumbnail/" + std::string(name)).body, thumbnail.body);
  }
  EXPECT_EQ(reduced, 1u);  // the document's cover is larger than a thumbnail
  // Search by title, and the original file as it is on disk.
  Answer found = opds("opds/search?q=PLAIN");
  EXPECT_NE(found.body.find("<title>Plain</title>"), std::string::npos);
  EXPECT_EQ(found.body.find("<title>Document</title>"), std::string::npos);
  Answer file = opds("opds/file/Plain");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, readText(dir + "/library/Plain.cbz"));
  EXPECT_EQ(opds("opds/folder?f=Series").status, 200);
}

namespace {


// The packed files of books, without the JPEG covers made for OPDS apps on request.
std::map<std::string, i64> packedBooks(const std::string& folder) {
  std::map<std::string, i64> times = modifiedTimes(folder);
  std::erase_if(times, [](const auto& file) { return file.first.ends_with(".jpg"); });
  return times;
}

}  // namespace

// Last: the stop and the second start, on the same data.
TEST_F(Service, StopsCleanlyAndPacksNothingTwice) {
  ASSERT_EQ(listWhenPacked(client, alice, 3).size(), 3u);
  ASSERT_EQ(client.post("bookmarks/Document", "{\"bookmarkIndex\":1,\"pageIndex\":2}", alice).status, 200);
  std::string packs = dir + "/data/packs";
  Answer list = client.get("my-library-list", alice);
  ASSERT_EQ(stopServer(&server), 0);
  std::map<std::string, i64> packed = packedBooks(packs);
  ASSERT_EQ(packed.size(), 9u);  // three books: high, low, cover
  // A book added while the service is down shows after the next start; nothing else is packed again.
  writeZip(dir + "/library/Series/Added.cbz", {{"1.jpg", page(80, 120, 40)}});
  server = startServer(dir, "second");
  client.port = server.port;
  EXPECT_EQ(client.get("bookmarks/Document", alice).body, "[-1,2,-1]");
  std::vector<ReaderEntry> books = listWhenPacked(client, alice, 4);
  EXPECT_EQ(books.size(), 4u);
  EXPECT_EQ(packedBooks(packs).size(), 12u);
  for (const auto& [name, modified] : modifiedTimes(packs))
    if (packed.count(name)) {
      EXPECT_EQ(packed[name], modified) << name << " was packed again";
    }
  // A file removed and a rescan asked for: gone from the next list.
  unlink((dir + "/library/Series/Added.cbz").c_str());
  kill(server.pid, SIGHUP);
  for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until && books.size() != 3;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    books = named(readerParse(client.get("my-library-list", alice).body));
  }
  EXPECT_EQ(books.size(), 3u);
  EXPECT_EQ(client.get("my-library-list", alice).body, list.body);
}

// A database written by a later version of the service is refused at start,
// with the reason, and left as it was.
TEST(ServiceFaults, NewerSchemaIsRefused) {
  std::string database;
  USE_DATABASE("newer", database);
  char folder[] = "/tmp/vd-server-newer-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder;
  mkdir((dir + "/library").c_str(), 0755);
  std::string program = buildDir() + "/vadovarede-server";
  std::string where = database.empty() ? " --data " + dir + "/data" : " --database '" + database + "'";
  // 1. A database of this version, then marked as a later one's.
  ASSERT_EQ(system((program + " user list" + where + " >/dev/null").c_str()), 0);
  const char* later = "update schema_version set version = 99";
#ifdef VD_TEST_POSTGRESQL
  PGconn* c = PQconnectdb(database.c_str());
  PQclear(PQexec(c, later));
  PQfinish(c);
#else
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/data/service.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, later, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
#endif
  // 2. Neither the service nor the account commands use it.
  std::string err = dir + "/refused.err";
  std::string serve = program + " serve --library " + dir + "/library --listen 127.0.0.1:0" + where + " 2>" + err;
  int status = system(serve.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::string said = readText(err);
  EXPECT_NE(said.find("schema version 99, newer than this vadovarede-server knows (1)"), std::string::npos) << said;
  status = system((program + " user list" + where + " 2>/dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  dropDatabase(database);
}

#ifdef VD_TEST_POSTGRESQL

// ---- Several instances over one database ----

namespace {

// A folder with a library, one account in the test's database, and room for
// instances that each have their own data folder and share "packs".
struct Shared {
  std::string dir;
  std::vector<Running> instances;

  void begin(const char* tag) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string folder = "/tmp/vd-server-" + std::string(tag) + "-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    dir = folder;
    mkdir((dir + "/library").c_str(), 0755);
    ASSERT_EQ(addUser(dir, "erin", "open sesame"), 0);
  }
  Client start(const std::string& name, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--packed", dir + "/packs"});
    instances.push_back(startServer(dir, name, extra, name));
    return Client{instances.back().port, dir + "/" + name + "/tls/ca.pem"};
  }
  void end() {
    for (Running& r : instances) {
      if (!r.pid) continue;  // killed by the test
      EXPECT_EQ(stopServer(&r), 0) << readText(r.log);
    }
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    curl_global_cleanup();
    dropDatabase(gDatabase);
    gDatabase.clear();
  }
};

}  // namespace

TEST(ServiceInstances, ShareAccountsCodesAndBookmarks) {
  USE_DATABASE("two", gDatabase);
  Shared shared;
  shared.begin("two");
  writeZip(shared.dir + "/library/Tale.cbz", {{"1.jpg", page(90, 130, 40)}, {"2.jpg", page(90, 130, 140)}});
  Client one = shared.start("one"), two = shared.start("two");
  // 1. A code from one is redeemed on the other, once; a second try on either fails.
  std::string code = one.codeFor("erin", "open sesame");
  ASSERT_FALSE(code.empty());
  std::string body = "{\"Port\":8001,\"Code\":\"" + code + "\"}";
  Answer first = two.post("signin-google-code-desktop", body);
  ASSERT_EQ(first.status, 200);
  std::string token = between(first.body, "{\"name\":\"erin\",\"accessToken\":\"", "\"}", 20, 63);
  EXPECT_EQ(one.post("signin-google-code-desktop", body).status, 401);
  EXPECT_EQ(two.post("signin-google-code-desktop", body).status, 401);
  // 2. The token is good on both; both list the book, packed once.
  EXPECT_EQ(listWhenPacked(two, token, 1).size(), 1u);
  EXPECT_EQ(listWhenPacked(one, token, 1).size(), 1u);
  EXPECT_EQ(one.get("my-library-list", token).body, two.get("my-library-list", token).body);
  EXPECT_EQ(modifiedTimes(shared.dir + "/packs").size(), 3u);
  // 3. A bookmark posted to one is read from the other, and back.
  EXPECT_EQ(two.post("bookmarks/Tale", "{\"bookmarkIndex\":1,\"pageIndex\":1}", token).status, 200);
  EXPECT_EQ(one.get("bookmarks/Tale", token).body, "[-1,1,-1]");
  EXPECT_EQ(one.post("bookmarks/Tale", "{\"bookmarkIndex\":0,\"pageIndex\":0}", token).status, 200);
  EXPECT_EQ(two.get("bookmarks/Tale", token).body, "[0,1,-1]");
  // 4. Codes raced on both at once: each is redeemed exactly once.
  for (int round = 0; round < 4; ++round) {
    std::string raced = "{\"Port\":8001,\"Code\":\"" + one.codeFor("erin", "open sesame") + "\"}";
    long a = 0, b = 0;
    std::thread left([&] { a = one.post("signin-google-code-desktop", raced).status; });
    std::thread right([&] { b = two.post("signin-google-code-desktop", raced).status; });
    left.join(), right.join();
    EXPECT_EQ(std::min(a, b), 200) << a << " " << b;
    EXPECT_EQ(std::max(a, b), 401) << a << " " << b;
  }
  shared.end();
}

// The instance packing a book is killed: the other takes its claim over once
// the lease runs out, and finishes the book; no half-written file is left.
TEST(ServiceInstances, OtherFinishesWhatAKilledOnePacked) {
  USE_DATABASE("takeover", gDatabase);
  Shared shared;
  shared.begin("takeover");
  std::vector<std::pair<std::string, std::vector<u8>>> pages;
  for (u32 i = 0; i < 40; ++i) pages.push_back({std::to_string(i) + ".jpg", page(400, 600, u8(i * 6))});
  writeZip(shared.dir + "/library/Long.cbz", pages);
  std::vector<std::string> lease = {"--lease", "3"};
  Client one = shared.start("one", lease);
  // 1. The first packs; the second starts meanwhile and leaves its files alone.
  std::string packs = shared.dir + "/packs";
  auto leftovers = [&] {
    u64 count = 0;
    DIR* d = opendir(packs.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
      count += (e->d_name[0] == '.' && e->d_name[1] && e->d_name[1] != '.') ||
               std::string(e->d_name).find(".partial") != std::string::npos;
    if (d) closedir(d);
    return count;
  };
  bool packing = false;
  for (auto until = Clock::now() + std::chrono::seconds(120); Clock::now() < until && !packing;) {
    packing = leftovers() > 0;
    if (!packing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(packing);
  Client two = shared.start("two", lease);
  EXPECT_GT(leftovers(), 0u);
  // 2. Killed mid-book.
  kill(shared.instances[0].pid, SIGKILL);
  waitpid(shared.instances[0].pid, nullptr, 0);
  shared.instances[0].pid = 0;
  // 3. The second finishes it whole.
  std::string token = two.signIn("erin", "open sesame");
  ASSERT_EQ(listWhenPacked(two, token, 1).size(), 1u) << readText(shared.instances[1].log);
  Answer high = two.get("content/Long/download/high", token);
  std::string path = shared.dir + "/after.vmb";
  writeText(path, std::vector<u8>(high.body.begin(), high.body.end()));
  Book book = readBookQuietly(path.c_str());
  EXPECT_EQ(book.pageCount, 40u);
  closeBook(&book);
  EXPECT_EQ(leftovers(), 0u);
  EXPECT_EQ(modifiedTimes(packs).size(), 3u);
  (void)one;
  shared.end();
}

// The database stopped under a stream of bookmark posts, then started: 503s
// while it is away, the service lives on, and every acknowledged bookmark is
// there afterwards. On a cluster of its own: the others' tests go on meanwhile.
TEST(ServiceInstances, DatabaseLostAndBack) {
  if (!postgresInstalled()) GTEST_SKIP() << "PostgreSQL's server binaries are missing (Debian package postgresql)";
  char state[] = "/tmp/vd-pg-state-XXXXXX";
  int fd = mkstemp(state);
  ASSERT_GE(fd, 0);
  close(fd);
  gClusterState = state;
  cluster("start");
  // Stopped and removed however the test ends.
  std::shared_ptr<void> removal(nullptr, [](void*) {
    cluster("stop");
    gClusterState = VD_PG_STATE;
  });
  gDatabase = freshDatabase("lost");
  Shared shared;
  shared.begin("lost");
  writeZip(shared.dir + "/library/Tale.cbz", {{"1.jpg", page(90, 130, 40)}});
  Client c = shared.start("one");
  std::string token = c.signIn("erin", "open sesame");
  ASSERT_EQ(listWhenPacked(c, token, 1).size(), 1u);
  // 1. Posts in a stream: slot 0 before and during the stop, slot 2 after.
  std::atomic<bool> halted{false}, resumed{false}, done{false};
  std::atomic<i32> ackedBefore{-1}, ackedAfter{-1};
  std::atomic<u32> refused{0}, other{0};
  std::thread poster([&] {
    for (i32 page = 1; !done.load(); ++page) {
      bool after = resumed.load();
      std::string body = "{\"bookmarkIndex\":" + std::string(after ? "2" : "0") + ",\"pageIndex\":" +
                         std::to_string(page) + "}";
      long status = c.post("bookmarks/Tale", body, token).status;
      if (status == 200 && !halted.load()) ackedBefore = page;
      else if (status == 200 && after) ackedAfter = page;
      else if (status == 503) ++refused;
      else if (status != 200) ++other;
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  cluster("halt");
  halted = true;
  // A book added and a rescan asked for while the database is away: listed once it is back.
  writeZip(shared.dir + "/library/Later.cbz", {{"1.jpg", page(90, 130, 90)}});
  kill(shared.instances[0].pid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(c.get("bookmarks/Tale", token).status, 503);
  EXPECT_EQ(c.get("my-library-list", token).status, 503);
  cluster("resume");
  resumed = true;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  done = true;
  poster.join();
  EXPECT_EQ(listWhenPacked(c, token, 2).size(), 2u);
  // 2. Nothing acknowledged is lost (a post refused as the server went down may
  //    still have landed: then a later page, never an earlier one).
  EXPECT_GT(refused.load(), 0u);
  EXPECT_EQ(other.load(), 0u);
  ASSERT_GT(ackedBefore.load(), 0);
  ASSERT_GT(ackedAfter.load(), 0);
  Answer marks = c.get("bookmarks/Tale", token);
  ASSERT_EQ(marks.status, 200);
  i32 slots[3] = {};
  ASSERT_EQ(sscanf(marks.body.c_str(), "[%d,%d,%d]", &slots[0], &slots[1], &slots[2]), 3) << marks.body;
  EXPECT_GE(slots[0], ackedBefore.load());
  EXPECT_EQ(slots[2], ackedAfter.load());
  EXPECT_EQ(waitpid(shared.instances[0].pid, nullptr, WNOHANG), 0) << "the service ended";
  shared.end();
}

#endif
