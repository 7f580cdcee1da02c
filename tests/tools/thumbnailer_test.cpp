// The desktop thumbnailer run as a file manager runs it: a PNG of the cover at
// the requested size from every kind of book it is registered for, and a
// clean failure (a status, no output file) on damaged or foreign files.
#include "books/images.h"
#include "tests/books/archive_fixture.h"
#include "tests/books/libarchive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using Entries = std::vector<std::pair<std::string, std::vector<u8>>>;

std::string buildDir() {
  const char* dir = getenv("VD_BUILD_DIR");
  return dir ? dir : ".";
}

// The program's exit status, or -1 when it did not exit by itself.
int run(const std::vector<std::string>& args) {
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int thumbnail(u32 size, const std::string& input, const std::string& output) {
  return run({buildDir() + "/vadovarede-thumbnailer", "-s", std::to_string(size), input, output});
}

// The cover is the first page by natural name order ("2" before "10"): a red
// 600 x 900 page, behind a blue one stored first.
Entries comicPages() {
  return {{"10.png", pagePng(900, 600, 0, 0, 255)}, {"2.png", pagePng(600, 900, 255, 0, 0)}};
}

struct Book {
  const char* name;
  std::string path;
  bool red;  // the archives' cover; the sample book's is its own picture
};

std::vector<Book> makeBooks() {
  std::vector<Book> books = {{"cbz", archiveTempPath("Comic.cbz"), true},
                             {"cb7", archiveTempPath("Comic.cb7"), true},
                             {"cbt", archiveTempPath("Comic.cbt"), true},
                             {"vmb", buildDir() + "/sample.vmb", false}};
  writeZip(books[0].path, comicPages());
  EXPECT_TRUE(writeLibarchive(books[1].path, ARCHIVE_FORMAT_7ZIP, comicPages()));
  EXPECT_TRUE(writeLibarchive(books[2].path, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, comicPages()));
  return books;
}

void removeBooks(const std::vector<Book>& books) {
  for (const Book& book : books)
    if (book.red) unlink(book.path.c_str());
}

}  // namespace

TEST(Thumbnailer, CoverOfEveryKindAtTheRequestedSize) {
  std::vector<Book> books = makeBooks();
  std::string out = archiveTempPath("thumbnail.png");
  for (const Book& book : books) {
    for (u32 size : {128u, 256u}) {
      ASSERT_EQ(thumbnail(size, book.path, out), 0) << book.name << " at " << size;
      PageImage png = decodeImageFile(out.c_str());
      ASSERT_NE(png.pixels, nullptr) << book.name;
      EXPECT_EQ(std::max(png.width, png.height), size) << book.name;
      if (book.red) {
        EXPECT_NEAR(png.width, size * 2 / 3, 1) << book.name;
        const u8* centre = png.pixels + (u64(png.height / 2) * png.width + png.width / 2) * 4;
        EXPECT_GT(centre[0], 230) << book.name;
        EXPECT_LT(centre[2], 25) << book.name;
      }
      freeImage(&png);
      unlink(out.c_str());
    }
  }
  // A file manager given "%u" passes a URI.
  ASSERT_EQ(thumbnail(128, "file://" + books[0].path, out), 0);
  unlink(out.c_str());
  removeBooks(books);
}

TEST(Thumbnailer, FailsCleanlyOnDamagedAndForeignFiles) {
  std::vector<Book> books = makeBooks();
  std::string out = archiveTempPath("thumbnail.png");
  struct Case {
    const char* what;
    std::string input;
    std::vector<u8> bytes;  // written to input when not empty
    int status;
  };
  std::vector<u8> zip = readBytes(books[0].path), sevenZip = readBytes(books[1].path);
  std::vector<u8> vmb = readBytes(books[3].path);
  std::vector<Case> cases = {
      {"cut zip", archiveTempPath("cut.cbz"), std::vector<u8>(zip.begin(), zip.begin() + zip.size() / 2), 1},
      {"cut 7z", archiveTempPath("cut.cb7"), std::vector<u8>(sevenZip.begin(), sevenZip.end() - 40), 1},
      {"cut container", archiveTempPath("cut.vmb"), std::vector<u8>(vmb.begin(), vmb.begin() + 200), 1},
      {"text named .cbz", archiveTempPath("text.cbz"), {'h', 'e', 'l', 'l', 'o', '\n'}, 1},
      {"missing file", archiveTempPath("none.cbz"), {}, 1},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) writeBytes(c.input, c.bytes);
    EXPECT_EQ(thumbnail(128, c.input, out), c.status) << c.what;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << c.what << ": an output file was left";
    unlink(c.input.c_str());
  }
  // An output that cannot be written; command lines the thumbnailer refuses.
  EXPECT_EQ(thumbnail(128, books[0].path, archiveTempPath("no-folder/x.png")), 1);
  EXPECT_EQ(thumbnail(0, books[0].path, out), 2);
  EXPECT_EQ(run({buildDir() + "/vadovarede-thumbnailer", books[0].path, out}), 2);
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  removeBooks(books);
  rmdir(archiveTempPath("").c_str());
}
