// Installing books in the App: a book that fails leaves the open one alone; a
// new one replaces it with fresh reading state and camera.
#include "app/app.h"
#include "tests/books/fixture.h"

TEST(OpenBookInApp, InstallsReplacesAndKeepsOnFailure) {
  MessageCatcher catcher;
  std::string first = tempPath("first.vmb"), second = tempPath("second.vmb");
  BookHeader rtl{};
  rtl.direction = 1;
  rtl.pageWidth = 10, rtl.pageHeight = 16;
  writeSampleContainer(first, 7);
  writeSampleContainer(second, 4, rtl);

  App app{};
  app.gui.screenTransition = 1.0f;
  openBookInApp(&app, first.c_str());
  ASSERT_EQ(app.reader.book.pageCount, 7u);
  EXPECT_STREQ(app.reader.book.name, "first");
  EXPECT_EQ(app.reader.reading.pageCount, 7u);
  EXPECT_EQ(app.reader.reading.leafCount, 4u);
  EXPECT_EQ(app.reader.reading.pageIndex, 0u);
  for (i32 b : app.reader.reading.bookmark) EXPECT_EQ(b, -1);
  EXPECT_EQ(app.reader.camera.zoom, 1.0f);
  EXPECT_EQ(app.reader.camera.contentW, 14.0f);
  EXPECT_EQ(app.gui.screen, ScreenReading);
  EXPECT_EQ(app.gui.screenTransition, 0.0f);  // the reading screen slides in

  // Files that do not open change nothing, and each says why once.
  app.reader.reading.pageIndex = 4;
  for (const char* bad : {"/nonexistent/book.vmb", "", "/books/BOOK.CBZ"}) openBookInApp(&app, bad);
  EXPECT_STREQ(app.reader.book.name, "first");
  EXPECT_EQ(app.reader.reading.pageIndex, 4u);
  EXPECT_EQ(catcher.caught.texts.size(), 3u);

  // Another book replaces the first: its arena is gone, its direction taken from the file.
  app.gui.screenTransition = 1.0f;
  openBookInApp(&app, second.c_str());
  ASSERT_EQ(app.reader.book.pageCount, 4u);
  EXPECT_STREQ(app.reader.book.name, "second");
  EXPECT_EQ(app.reader.reading.direction, 1);
  EXPECT_EQ(app.reader.reading.pageIndex, 0u);
  EXPECT_EQ(app.reader.reading.leafCount, 2u);
  EXPECT_EQ(app.reader.camera.contentH, 16.0f);
  EXPECT_EQ(app.gui.screenTransition, 1.0f);  // already on the reading screen: no new slide

  closeBook(&app.reader.book);
  readingStateClose(&app.reader.reading);
}
