// The loop's frame timing and its one resize per pass.
#include "app/app.h"

#include <cstring>
#include <gtest/gtest.h>

#include <vector>

TEST(Loop, FrameDtRules) {
  const u64 second = 1000000000ull;
  struct Case {
    bool previous, now;
    u64 after, before;
    f32 dt;
  } cases[] = {
      {true, true, 5 * second, 5 * second - second / 100, 0.01f},  // measured between animated frames
      {false, true, 15 * second, 5 * second, 1.0f / 60.0f},       // first animated frame after ten idle seconds
      {true, false, 15 * second, 5 * second, 1.0f / 60.0f},       // the frame that stopped animating
      {false, false, 15 * second, 5 * second, 1.0f / 60.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(nextFrameDt(c.previous, c.now, c.after, c.before, second), c.dt);
  EXPECT_EQ(1.0f / 60.0f, 0.016666668f);
}

TEST(Loop, ThreeSizesOneResizeAndFirstDtZero) {
  WindowContext window{};
  App app{};
  app.window = &window;
  LoopState loop{};
  auto postSize = [](u32 width, u32 height) {
    AppEvent size{};
    size.type = EventSize;
    size.payload.size = {width, height, 1.0f};
    postAppEvent(size);
  };
  for (u32 w : {640u, 800u, 1024u}) postSize(w, 600);
  postSize(1, 1);  // minimised: ignored
  LoopPass pass = runLoopPass(&app, &loop);
  EXPECT_EQ(pass.eventsHandled, 4u);
  EXPECT_TRUE(pass.resized);
  EXPECT_EQ(app.clientWidth, 1024u);
  EXPECT_EQ(app.clientHeight, 600u);
  // The frame of the pass laid the GUI out for the last size and consumed the flag.
  EXPECT_EQ(app.gui.canvasWidth, 1024.0f);
  EXPECT_EQ(app.gui.canvasHeight, 600.0f);
  EXPECT_EQ(app.layoutDirty, 0);
  // The first frame got dt 0; after an idle frame the next one gets 1/60 s.
  EXPECT_FLOAT_EQ(loop.dt, 1.0f / 60.0f);

  AppEvent task{};
  task.type = EventTask;
  postAppEvent(task);
  pass = runLoopPass(&app, &loop);
  EXPECT_EQ(pass.eventsHandled, 1u);
  EXPECT_FALSE(pass.resized);
}

// Options that end at once are told apart from a book's path.
TEST(CommandLine, HelpVersionAndUnknownOptions) {
  struct Case {
    std::vector<const char*> args;
    CommandLineAction action;
    const char* unknown;
  } cases[] = {
      {{"vadovarede"}, CommandLineRun, nullptr},
      {{"vadovarede", "book.cbz"}, CommandLineRun, nullptr},
      {{"vadovarede", "--trace", "book.cbz"}, CommandLineRun, nullptr},
      {{"vadovarede", "./--help"}, CommandLineRun, nullptr},
      {{"vadovarede", "-"}, CommandLineRun, nullptr},
      {{"vadovarede", "--help"}, CommandLineHelp, nullptr},
      {{"vadovarede", "-h"}, CommandLineHelp, nullptr},
      {{"vadovarede", "book.cbz", "--version"}, CommandLineVersion, nullptr},
      {{"vadovarede", "--verbose", "--help"}, CommandLineHelp, nullptr},
      {{"vadovarede", "--verbose", "book.cbz"}, CommandLineUnknown, "--verbose"},
      {{"vadovarede", "--service", "https://h/", "book.cbz"}, CommandLineRun, nullptr},
      {{"vadovarede", "book.cbz", "--service"}, CommandLineUnknown, "--service"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    const CommandLine line = readCommandLine(int(argv.size()), argv.data());
    EXPECT_EQ(line.action, c.action) << c.args.back();
    EXPECT_STREQ(line.service, c.args.size() > 2 && strcmp(c.args[1], "--service") == 0 ? c.args[2] : nullptr);
    if (c.unknown) {
      EXPECT_STREQ(line.unknown, c.unknown);
    }
  }
}
