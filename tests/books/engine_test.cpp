// The choice of a book's engine: by the file's first bytes, else by its
// extension, so that a damaged file still hears from its own kind's engine.
#include "books/engine.h"
#include "fixture.h"

#include <cstring>

// The first bytes decide wherever they match the container's prefix, whatever the extension; a
// path ending in .vmb also picks the container for foreign bytes, and "VellumarkBook999" shows
// that other version digits still match.
TEST(BookEngine, ChosenByFirstBytesThenByExtension) {
  struct Case {
    const char* where;
    const char* bytes;
    const char* path;
    i32 kind;  // -1: no engine
  } cases[] = {
      {"container bytes under its own name", "VellumarkBook003", "a.vmb", BookContainer},
      {"container bytes under another name", "VellumarkBook003", "a.cbz", BookContainer},
      {"container bytes without extension", "VellumarkBook003", "book", BookContainer},
      {"another version of the container", "VellumarkBook999", "a.txt", BookContainer},
      {"foreign bytes named like a container", "PK\x03\x04 not a book", "a.vmb", BookContainer},
      {"archive by its extension", "PK\x03\x04", "a.cbz", BookCbz},
      {"document by its extension", "%PDF-1.7", "dir.vmb/a.pdf", BookPdf},
      {"too short to tell", "Vellum", "a.txt", -1},
      {"foreign bytes under a foreign name", "GIF89a", "a.gif", -1},
      {"extension in another case", "", "a.VMB", -1},
  };
  for (const Case& c : cases) {
    // The length comes from strlen, so the last case passes zero bytes and only its upper-case
    // extension is left to decide, which picks no engine.
    const BookEngine* engine = bookEngineForBytes(reinterpret_cast<const u8*>(c.bytes), strlen(c.bytes), c.path);
    if (c.kind < 0) {
      EXPECT_EQ(engine, nullptr) << c.where;
    } else {
      ASSERT_NE(engine, nullptr) << c.where;
      EXPECT_EQ(i32(engine->kind), c.kind) << c.where;
      // The engine found by kind must be the very object chosen, so each kind maps to one engine.
      EXPECT_EQ(bookEngineOfKind(engine->kind), engine) << c.where;
    }
  }
}

TEST(BookEngine, ContainerUnderAnyNameOpens) {
  // The .txt name is deliberate: only the file's bytes can lead openBook to the container engine,
  // and book.name keeps the stem without the extension.
  std::string path = tempPath("renamed container.txt");
  writeSampleContainer(path, 3, BookHeader{});
  MessageCatcher catcher;
  Book book = openBook(path.c_str());
  EXPECT_EQ(book.pageCount, 3u);
  EXPECT_EQ(book.kind, BookContainer);
  EXPECT_STREQ(book.name, "renamed container");
  EXPECT_TRUE(catcher.caught.texts.empty());
  closeBook(&book);
}

TEST(BookEngine, OpenReturnsTheTextInsteadOfShowingIt) {
  std::string path = tempPath("not a book.vmb");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fputs("this is no book at all", file);
  fclose(file);
  MessageCatcher catcher;
  Arena arena{};
  const BookEngine* engine = bookEngineFor(path.c_str());
  ASSERT_NE(engine, nullptr);
  // open hands the failure back in info.error instead of showing a message box, which is why the
  // catcher must stay empty.
  BookInfo info = engine->open(&arena, path.c_str());
  EXPECT_EQ(info.status, EngineBookGone);
  ASSERT_NE(info.error, nullptr);
  EXPECT_EQ(std::string(info.error), path + "\nis not a book.");
  EXPECT_TRUE(catcher.caught.texts.empty());
  arenaRelease(&arena);
}
