// Opening a book on the opener's task: the hand-over at a frame, the later
// open winning, a failure said once, nothing left behind at the end. A test
// program of its own: the task's thread outlives the test, and the tests that
// fork children would find it there.
#include "app/app.h"
#include "platform/task.h"
#include "tests/books/fixture.h"

#include <chrono>
#include <thread>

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
}
