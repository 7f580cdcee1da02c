// Installing books in the App: a book that fails leaves the open one alone; a
// new one replaces it with fresh reading state and camera.
#include "app/app.h"
#include "platform/task.h"
#include "tests/books/fixture.h"

#include <chrono>
#include <thread>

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

// ---- Opening on the task ----

namespace {

// What the frames do while an open runs: step until it has ended.
void stepUntilOpened(App* app) {
  for (int i = 0; i < 20000 && bookOpening(app); ++i) {
    stepOpening(0.01f, app);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stepOpening(0.01f, app);
}

}  // namespace

TEST(OpenBookOnTask, HandsTheBookOverAtAFrameAndTheLaterOpenWins) {
  MessageCatcher catcher;
  std::string first = tempPath("task-first.vmb"), third = tempPath("task-third.vmb");
  writeSampleContainer(first, 5);
  writeSampleContainer(third, 3);
  App app{};
  createOpener(&app);
  ASSERT_NE(app.reader.opener.task, nullptr);

  // 1. The screen shown stays until a frame takes the book, and the ring turns meanwhile.
  requestBookOpen(&app, first.c_str(), false);
  EXPECT_TRUE(bookOpening(&app));
  EXPECT_EQ(app.reader.book.pageCount, 0u);
  EXPECT_EQ(app.gui.screen, ScreenLibrary);
  stepUntilOpened(&app);
  EXPECT_FALSE(bookOpening(&app));
  ASSERT_EQ(app.reader.book.pageCount, 5u);
  EXPECT_STREQ(app.reader.book.name, "task-first");
  EXPECT_EQ(app.reader.reading.pageCount, 5u);
  EXPECT_EQ(app.gui.screen, ScreenReading);
  EXPECT_EQ(app.gui.screenTransition, 0.0f);  // slides in
  EXPECT_EQ(app.reader.opener.ringClock, 0.0f);

  // 2. An open asked for while one runs wins: the overtaken one (a file that
  // would say why it does not open) goes without a word.
  requestBookOpen(&app, "/nonexistent/overtaken.vmb", false);
  requestBookOpen(&app, third.c_str(), true);
  EXPECT_STREQ(app.reader.book.name, "task-first");
  stepUntilOpened(&app);
  ASSERT_EQ(app.reader.book.pageCount, 3u);
  EXPECT_STREQ(app.reader.book.name, "task-third");
  EXPECT_EQ(app.gui.screenTransition, 1.0f);  // at once, as the command line's book
  EXPECT_TRUE(catcher.caught.texts.empty());

  // 3. One that fails alone says why, once, and leaves the open book as it was.
  requestBookOpen(&app, "/books/BOOK.CBZ", false);
  stepUntilOpened(&app);
  EXPECT_STREQ(app.reader.book.name, "task-third");
  ASSERT_EQ(catcher.caught.texts.size(), 1u);
  EXPECT_NE(catcher.caught.texts[0].find("Unsupported file type"), std::string::npos);

  // 4. Ended while an open runs and another waits: nothing is left behind
  // (the sanitizer build checks that the dropped book's arena was freed).
  requestBookOpen(&app, first.c_str(), false);
  requestBookOpen(&app, first.c_str(), false);
  destroyOpener(&app.reader.opener);
  EXPECT_FALSE(bookOpening(&app));
  EXPECT_STREQ(app.reader.book.name, "task-third");

  closeBook(&app.reader.book);
  readingStateClose(&app.reader.reading);
  // The task's word that it finished reaches the queue just after its state:
  // the tests of the event pump that follow count what they find there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QueuedEvent queued;
  while (fetchAppEvent(&queued, false)) {}
}
