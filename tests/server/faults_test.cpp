// The real vadovarede-server when things go wrong around it: killed while it
// packs, its data folder full or read-only (a small tmpfs; the tests run as
// root, which file permissions would not stop), and a source book changed or
// removed while it is being packed.
#include "books/book.h"
#include "books/images.h"
#include "tests/server/service_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/mount.h>

namespace {

// A folder of the test's own below /tmp, with "library" in it.
std::string makeTestFolder(const char* tag) {
  std::string pattern = std::string("/tmp/vd-server-") + tag + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  mkdir((pattern + "/library").c_str(), 0755);
  return pattern;
}

void removeTestFolder(const std::string& dir) { EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }

std::vector<std::pair<std::string, std::vector<u8>>> pages(u32 count, u32 w, u32 h) {
  std::vector<std::pair<std::string, std::vector<u8>>> out;
  for (u32 i = 0; i < count; ++i) out.push_back({std::to_string(i) + ".jpg", page(w, h, u8(i * 6))});
  return out;
}

// A packer's temporary file (its name starts with "."), or any packed file.
bool packingStarted(const std::string& packs, bool temporaryOnly) {
  DIR* d = opendir(packs.c_str());
  bool any = false;
  while (dirent* e = d ? readdir(d) : nullptr) {
    bool temporary = e->d_name[0] == '.' && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
    any = any || temporary || (!temporaryOnly && e->d_name[0] != '.');
  }
  if (d) closedir(d);
  return any;
}

// Waits until the condition holds; false when it still does not after `seconds`.
template <typename Condition>
bool waitFor(Condition condition, int seconds, int pauseMs = 50) {
  for (auto until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return condition();
}

// The page count of a downloaded container, 0 when it does not open.
u32 pagesOfDownload(const Client& c, const std::string& path, const std::string& token, const std::string& scratch) {
  Answer a = c.get(path, token);
  if (a.status != 200) return 0;
  writeText(scratch, std::vector<u8>(a.body.begin(), a.body.end()));
  Book book = readBookQuietly(scratch.c_str());
  u32 count = book.pageCount;
  closeBook(&book);
  unlink(scratch.c_str());
  return count;
}

}  // namespace

// A kill in the middle of packing: what was half written is never listed or
// served, and the next start packs the book whole.
TEST(ServiceFaults, KillDuringPackingListsNothingHalf) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string dir = makeTestFolder("kill");
  ASSERT_FALSE(dir.empty());
  writeZip(dir + "/library/Long.cbz", pages(40, 400, 600));
  ASSERT_EQ(addUser(dir, "dana", "pass word"), 0);
  Running first = startServer(dir, "killed");
  // 1. Killed as soon as the first packed file appears.
  std::string packs = dir + "/data/packs";
  ASSERT_TRUE(waitFor([&] { return packingStarted(packs, false); }, 120, 2));
  kill(first.pid, SIGKILL);
  waitpid(first.pid, nullptr, 0);
  // 2. The next start: nothing listed until the book is whole, then it opens with every page.
  Running second = startServer(dir, "after");
  Client c{second.port, dir + "/data/tls/ca.pem"};
  std::string token = c.signIn("dana", "pass word");
  for (const ReaderEntry& e : named(readerParse(c.get("my-library-list", token).body)))
    EXPECT_EQ(pagesOfDownload(c, "content/" + e.name + "/download/low", token, dir + "/early.vmb"), 40u)
        << "a listed book is whole";
  ASSERT_EQ(listWhenPacked(c, token, 1).size(), 1u);
  EXPECT_EQ(pagesOfDownload(c, "content/Long/download/high", token, dir + "/after.vmb"), 40u);
  for (const auto& [name, modified] : modifiedTimes(packs)) EXPECT_EQ(name.find(".partial"), std::string::npos);
  EXPECT_EQ(stopServer(&second), 0);
  removeTestFolder(dir);
  curl_global_cleanup();
}

// A source replaced while it is packed is packed again from its new content
// and never listed with the old; one removed while it is packed is not listed
// and leaves no packed file. One packing thread makes the 40-page books slow
// enough for the changes to land inside the packing.
TEST(ServiceFaults, SourceChangedOrRemovedWhilePacked) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string dir = makeTestFolder("change");
  ASSERT_FALSE(dir.empty());
  std::string changed = dir + "/library/A Changed.cbz", removed = dir + "/library/B Removed.cbz";
  writeZip(changed, pages(40, 400, 600));
  writeZip(removed, pages(40, 400, 600));
  ASSERT_EQ(addUser(dir, "dana", "pass word"), 0);
  Running server = startServer(dir, "change", {"--pack-threads", "1"});
  Client c{server.port, dir + "/data/tls/ca.pem"};
  std::string token = c.signIn("dana", "pass word");
  std::string packs = dir + "/data/packs";
  // 1. The first book (in path order) is being packed: it is replaced by a book of 3 pages.
  ASSERT_TRUE(waitFor([&] { return packingStarted(packs, true); }, 120, 2));
  writeZip(dir + "/library/.replacement.cbz", pages(3, 200, 300));
  ASSERT_EQ(rename((dir + "/library/.replacement.cbz").c_str(), changed.c_str()), 0);
  EXPECT_TRUE(packingStarted(packs, true)) << "the change came after the packing";
  // 2. The first time it is listed, it is the new book, in both resolutions.
  std::vector<ReaderEntry> listed;
  ASSERT_TRUE(
      waitFor([&] { return !(listed = named(readerParse(c.get("my-library-list", token).body))).empty(); }, 240, 20));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "A Changed");
  EXPECT_EQ(pagesOfDownload(c, "content/A%20Changed/download/high", token, dir + "/a.vmb"), 3u);
  EXPECT_EQ(pagesOfDownload(c, "content/A%20Changed/download/low", token, dir + "/a.vmb"), 3u);
  // 3. The second book is being packed: it is removed.
  ASSERT_TRUE(waitFor([&] { return packingStarted(packs, true); }, 120, 2));
  ASSERT_EQ(unlink(removed.c_str()), 0);
  EXPECT_TRUE(packingStarted(packs, true)) << "the removal came after the packing";
  // 4. Once its packing ends, only the first book's three files are left, and it alone is listed.
  EXPECT_TRUE(waitFor([&] { return !packingStarted(packs, true) && modifiedTimes(packs).size() == 3; }, 240));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(modifiedTimes(packs).size(), 3u);
  listed = named(readerParse(c.get("my-library-list", token).body));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "A Changed");
  EXPECT_EQ(c.get("content/B%20Removed/download/low", token).status, 404);
  EXPECT_EQ(readText(server.log).find("left out"), std::string::npos) << readText(server.log);
  EXPECT_EQ(stopServer(&server), 0);
  removeTestFolder(dir);
  curl_global_cleanup();
}

// ---- A data folder that refuses writes ----

namespace {

// A data folder on a small tmpfs of its own, unmounted at the end.
class RefusingDataFolder : public ::testing::Test {
 protected:
  std::string dir, data;
  bool mounted = false;

  void SetUp() override {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    dir = makeTestFolder("refuse");
    ASSERT_FALSE(dir.empty());
    data = dir + "/data";
    mkdir(data.c_str(), 0700);
    if (mount("tmpfs", data.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
      GTEST_SKIP() << "a tmpfs cannot be mounted here (" << strerror(errno)
                   << "): a full or read-only data folder is not tried";
    mounted = true;
    writeZip(dir + "/library/First.cbz", pages(3, 120, 180));
    ASSERT_EQ(addUser(dir, "erin", "pass word"), 0);
  }

  // The program with its first book packed, signed in, and bookmark [-1,4,-1] set.
  Running startWithBookmark(const char* tag, Client* c, std::string* token) {
    Running server = startServer(dir, tag);
    *c = {server.port, data + "/tls/ca.pem"};
    *token = c->signIn("erin", "pass word");
    EXPECT_EQ(listWhenPacked(*c, *token, 1).size(), 1u);
    EXPECT_EQ(c->post("bookmarks/First", "{\"bookmarkIndex\":1,\"pageIndex\":4}", *token).status, 200);
    return server;
  }

  void TearDown() override {
    if (mounted && umount2(data.c_str(), 0) != 0) umount2(data.c_str(), MNT_DETACH);
    if (!dir.empty()) removeTestFolder(dir);
    curl_global_cleanup();
  }
};

// What a full or read-only data folder must still answer, and what it must refuse.
void expectReadsServedAndWritesRefused(const Client& c, const std::string& token, const std::string& dir) {
  std::vector<ReaderEntry> listed = named(readerParse(c.get("my-library-list", token).body));
  ASSERT_EQ(listed.size(), 1u) << "only what was packed before";
  EXPECT_EQ(listed[0].name, "First");
  EXPECT_EQ(pagesOfDownload(c, "content/First/download/high", token, dir + "/first.vmb"), 3u);
  EXPECT_EQ(pagesOfDownload(c, "content/First/download/low", token, dir + "/first.vmb"), 3u);
  EXPECT_EQ(c.get("content/First/cover-native").status, 200);
  EXPECT_EQ(c.get("bookmarks/First", token).body, "[-1,4,-1]");
  EXPECT_EQ(c.post("bookmarks/First", "{\"bookmarkIndex\":0,\"pageIndex\":2}", token).status, 503);
  EXPECT_EQ(c.get("bookmarks/First", token).body, "[-1,4,-1]");
  long status = 0;
  EXPECT_EQ(c.codeFor("erin", "pass word", &status), "");
  EXPECT_EQ(status, 503);
  // Wrong passwords are still limited, though the database cannot record them.
  for (int i = 0; i < 5; ++i) c.codeFor("mallory", "guess", &status);
  EXPECT_EQ(status, 401);
  c.codeFor("mallory", "guess", &status);
  EXPECT_EQ(status, 429);
  // An OPDS app still gets its JPEG cover, made afresh since it cannot be kept.
  Request q;
  q.path = "opds/thumbnail/First", q.user = "erin", q.password = "pass word";
  Answer thumbnail = c.call(q);
  EXPECT_EQ(thumbnail.status, 200);
  EXPECT_EQ(imageFormatOf(reinterpret_cast<const u8*>(thumbnail.body.data()), thumbnail.body.size()), ImageJpeg);
}

bool logSays(const Running& r, const std::string& text, int seconds) {
  return waitFor([&] { return readText(r.log).find(text) != std::string::npos; }, seconds);
}

}  // namespace

TEST_F(RefusingDataFolder, FullAnswersWhatItCanAndRecovers) {
  Client c;
  std::string token;
  Running server = startWithBookmark("full", &c, &token);
  // 1. The data folder fills up; a book added then cannot be packed, and the log says why.
  std::string filler = data + "/filler";
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> block(1 << 16, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
  writeZip(dir + "/library/Second.cbz", pages(2, 120, 180));
  kill(server.pid, SIGHUP);
  EXPECT_TRUE(logSays(server, "the data folder refuses writes, so packing waits for the next rescan", 60))
      << readText(server.log);
  // 2. What is packed is still served; writes answer 503 and are logged.
  expectReadsServedAndWritesRefused(c, token, dir);
  std::string log = readText(server.log);
  EXPECT_NE(log.find("a bookmark cannot be stored: database or disk is full"), std::string::npos) << log;
  EXPECT_NE(log.find("a sign-in cannot be stored"), std::string::npos) << log;
  // 3. Space again: the next rescan packs the new book, and bookmarks are kept.
  ASSERT_EQ(unlink(filler.c_str()), 0);
  kill(server.pid, SIGHUP);
  EXPECT_EQ(listWhenPacked(c, token, 2).size(), 2u) << readText(server.log);
  EXPECT_EQ(c.post("bookmarks/First", "{\"bookmarkIndex\":0,\"pageIndex\":2}", token).status, 200);
  EXPECT_EQ(c.get("bookmarks/First", token).body, "[2,4,-1]");
  EXPECT_FALSE(c.signIn("erin", "pass word").empty());
  EXPECT_EQ(stopServer(&server), 0);
}

TEST_F(RefusingDataFolder, ReadOnlyAnswersWhatItCan) {
  // 1. A first run packs the book and keeps a token and a bookmark.
  Client c;
  std::string token;
  Running server = startWithBookmark("writable", &c, &token);
  ASSERT_EQ(stopServer(&server), 0);
  // 2. The data folder turns read-only, and a book is added.
  if (mount("tmpfs", data.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=8m") != 0)
    GTEST_SKIP() << "the tmpfs cannot be made read-only here (" << strerror(errno) << ")";
  writeZip(dir + "/library/Second.cbz", pages(2, 120, 180));
  // 3. The service starts all the same, says what it cannot do, and serves what is packed.
  server = startServer(dir, "read-only");
  ASSERT_NE(server.port, 0u);
  c.port = server.port;
  EXPECT_TRUE(logSays(server, "refuses writes (Read-only file system)", 10)) << readText(server.log);
  EXPECT_TRUE(logSays(server, "the data folder refuses writes, so packing waits for the next rescan", 60))
      << readText(server.log);
  expectReadsServedAndWritesRefused(c, token, dir);
  EXPECT_EQ(stopServer(&server), 0);
}
