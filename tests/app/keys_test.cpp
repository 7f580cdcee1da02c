// Keyboard commands, the window and file events, and the shutdown.
#include "tests/app/app_fixture.h"

#include <cstring>

TEST(Keys, ScaleZoomAndFullScreenTable) {
  struct Case {
    const char* what;
    i32 screen;
    u32 key;
    bool ctrl;
    f32 uiScale, zoom;            // before
    f32 wantUiScale, wantZoom;    // after
    bool fullScreen;              // the toggle was sent to the window
  } cases[] = {
      {"Ctrl + = at 3.0 keeps 3.0 and zooms", ScreenReading, VK_OEM_PLUS, true, 3.0f, 1.0f, 3.0f, 1.25f, false},
      {"Ctrl + = scales up", ScreenReading, VK_OEM_PLUS, true, 1.0f, 1.0f, 1.25f, 1.25f, false},
      {"= alone only zooms", ScreenReading, VK_OEM_PLUS, false, 1.0f, 1.0f, 1.0f, 1.25f, false},
      {"Ctrl + = on the library only scales", ScreenLibrary, VK_OEM_PLUS, true, 2.0f, 1.0f, 2.25f, 1.0f, false},
      {"Ctrl + - at 0.5 keeps 0.5 and zooms out", ScreenReading, VK_OEM_MINUS, true, 0.5f, 1.0f, 0.5f, 0.8f, false},
      {"- alone from 2.4 stops at the page fit", ScreenReading, VK_OEM_MINUS, false, 1.0f, 2.4f, 1.0f, 2.0f, false},
      {"Ctrl + 0 resets scale and view", ScreenReading, '0', true, 2.5f, 3.0f, 1.0f, 1.0f, false},
      {"Ctrl + 0 on the library keeps the zoom", ScreenLibrary, '0', true, 0.75f, 3.0f, 1.0f, 3.0f, false},
      {"0 alone resets the view", ScreenReading, '0', false, 1.5f, 3.0f, 1.5f, 1.0f, false},
      {"F on the reading screen", ScreenReading, 'F', false, 1.0f, 1.0f, 1.0f, 1.0f, true},
      {"F on the library", ScreenLibrary, 'F', false, 1.0f, 1.0f, 1.0f, 1.0f, true},
      {"F11", ScreenReading, VK_F11, false, 1.0f, 1.0f, 1.0f, 1.0f, true},
      {"Ctrl + F11", ScreenLibrary, VK_F11, true, 1.0f, 1.0f, 1.0f, 1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The book is 14 x 20 units in a 1000 x 800 view: the page fit is at zoom 2.
    AppFixture f(7, 1000, 800);
    f.app.gui.screen = c.screen;
    f.app.uiScale = c.uiScale;
    f.app.reader.camera.zoom = c.zoom;
    constrain(&f.app.reader.camera);
    f.key(c.key, c.ctrl);
    EXPECT_FLOAT_EQ(f.app.uiScale, c.wantUiScale);
    EXPECT_FLOAT_EQ(f.app.reader.camera.zoom, c.wantZoom);
    EXPECT_EQ(f.sent, c.fullScreen ? std::vector<u32>{kMsgToggleFullScreen} : std::vector<u32>{});
  }
}

TEST(Keys, ArrowsHomeAndEndStepSpreadsAndResetTheDrag) {
  AppFixture f;
  struct Step {
    u32 key;
    u32 wantPage;
  } steps[] = {{VK_RIGHT, 2}, {VK_RIGHT, 4}, {VK_LEFT, 2}, {VK_LEFT, 0}, {VK_LEFT, 0},
               {VK_END, 6},   {VK_END, 6},   {VK_HOME, 0}, {VK_RIGHT, 2}};
  for (const Step& s : steps) {
    f.app.reader.camera.dragMode = DragPanning;
    f.key(s.key);
    f.settleView();
    EXPECT_EQ(f.app.reader.reading.pageIndex, s.wantPage) << "key " << s.key;
    EXPECT_EQ(f.app.reader.camera.dragMode, DragUndecided);
  }
  // Each key asked the window to hide the cursor.
  EXPECT_EQ(f.sent, std::vector<u32>(std::size(steps), kMsgHideCursor));

  // Once the cursor is hidden no further request is sent.
  f.sent.clear();
  f.window.cursorHidden = 1;
  f.key(VK_RIGHT);
  EXPECT_TRUE(f.sent.empty());
}

namespace {

void keyWithShift(AppFixture& f, u32 code, bool shift) {
  AppEvent e = f.event(EventKey, 0.1f);
  e.payload.key.key = i32(code);
  e.shiftDown = shift;
  f.handle(e);
}

}  // namespace

TEST(Keys, PageKeysAndSpaceTurnAFittedPageAndScrollAZoomedOne) {
  // A fitted spread: each key turns at once.
  struct Step {
    u32 key;
    bool shift;
    u32 wantPage;
  } steps[] = {{VK_NEXT, false, 4}, {VK_PRIOR, false, 2}, {VK_SPACE, false, 4}, {VK_SPACE, true, 2},
               {VK_PRIOR, false, 0}, {VK_PRIOR, false, 0}, {VK_SPACE, false, 2}};
  AppFixture f;
  f.openAtSpread(2);
  for (const Step& s : steps) {
    keyWithShift(f, s.key, s.shift);
    f.settleView();
    EXPECT_EQ(f.app.reader.reading.pageIndex, s.wantPage) << s.key << (s.shift ? " with Shift" : "");
  }

  // Zoomed to 3 the view is 20/3 units high, centred on the page: Page Down
  // moves down by most of a view, then to the bottom, then turns to the top
  // of the next spread; Page Up comes back up the same way.
  Camera& c = f.app.reader.camera;
  c.zoom = 3.0f;
  f.settleView();
  const f32 margin = 0.02f * c.viewH;
  const f32 top = 10.0f + margin - c.viewH / 2.0f, bottom = -top;
  f.key(VK_NEXT);
  EXPECT_FLOAT_EQ(c.panReq.y, -0.9f * c.viewH);
  f.settleView();
  keyWithShift(f, VK_SPACE, false);
  EXPECT_FLOAT_EQ(c.panReq.y, bottom);
  f.settleView();
  EXPECT_EQ(f.app.reader.reading.pageIndex, 2u);
  f.key(VK_NEXT);
  f.settleView();
  EXPECT_EQ(f.app.reader.reading.pageIndex, 4u);
  EXPECT_FLOAT_EQ(c.panReq.y, top) << "reading goes on at the top";
  f.key(VK_PRIOR);
  f.settleView();
  EXPECT_EQ(f.app.reader.reading.pageIndex, 2u);
  EXPECT_FLOAT_EQ(c.panReq.y, bottom) << "and back at the bottom of the spread before";
  keyWithShift(f, VK_SPACE, true);
  EXPECT_FLOAT_EQ(c.panReq.y, bottom + 0.9f * c.viewH);
  EXPECT_EQ(f.app.reader.reading.pageIndex, 2u);

  // Up scrolls a quarter of the view towards the top.
  f.settleView();
  const f32 y = c.panTarget.y;
  f.key(VK_UP);
  EXPECT_FLOAT_EQ(c.panReq.y, y + 0.25f * c.viewH);
  f.key(VK_DOWN);
  EXPECT_LT(c.panReq.y, y + 0.25f * c.viewH);
  EXPECT_EQ(f.app.reader.reading.pageIndex, 2u);
}

TEST(Keys, CtrlGAsksForAPageAndTheDialogTakesTheKeys) {
  AppFixture f(30);
  struct Step {
    const char* what;
    u32 key;
    bool ctrl;
    i32 wantDialog;
    const char* wantEntry;
    u32 wantPage;
  } steps[] = {
      {"G alone does nothing", 'G', false, DialogNone, "", 0},
      {"Ctrl+G opens it empty", 'G', true, DialogGoToPage, "", 0},
      {"Enter on nothing waits", VK_RETURN, false, DialogGoToPage, "", 0},
      {"a digit", '1', false, DialogGoToPage, "1", 0},
      {"a keypad digit", VK_NUMPAD0 + 7, false, DialogGoToPage, "17", 0},
      {"the arrows do not reach the book", VK_RIGHT, false, DialogGoToPage, "17", 0},
      {"Backspace", VK_BACK, false, DialogGoToPage, "1", 0},
      {"another", '5', false, DialogGoToPage, "15", 0},
      {"Enter goes to page 15, the spread of 14 and 15", VK_RETURN, false, DialogNone, "15", 14},
      {"again", 'G', true, DialogGoToPage, "", 14},
      {"a number past the end", '9', false, DialogGoToPage, "9", 14},
      {"", '9', false, DialogGoToPage, "99", 14},
      {"is refused and the dialog stays", VK_RETURN, false, DialogGoToPage, "99", 14},
      {"the next digit starts afresh", '3', false, DialogGoToPage, "3", 14},
      {"", '0', false, DialogGoToPage, "30", 14},
      {"the last page", VK_RETURN, false, DialogNone, "30", 29},
      {"Escape cancels without moving", 'G', true, DialogGoToPage, "", 29},
      {"", '2', false, DialogGoToPage, "2", 29},
      {"", VK_ESCAPE, false, DialogNone, "2", 29},
  };
  for (const Step& s : steps) {
    f.key(s.key, s.ctrl);
    f.settleView();
    EXPECT_EQ(f.app.gui.dialog, s.wantDialog) << s.what;
    EXPECT_STREQ(f.app.gui.pageEntry, s.wantEntry) << s.what;
    EXPECT_EQ(f.app.reader.reading.pageIndex, s.wantPage) << s.what;
  }
  EXPECT_EQ(f.app.gui.screen, ScreenReading) << "Escape closed the dialog and went no further";
  EXPECT_EQ(f.app.gui.pageEntryRefused, 0);

  // Six digits at most.
  f.key('G', true);
  for (int i = 0; i < 9; ++i) f.key('1');
  EXPECT_STREQ(f.app.gui.pageEntry, "111111");

  // A click on the page number opens it too; not on the library screen.
  f.key(VK_ESCAPE);
  f.app.gui.clicked = SlotPageNumber;
  runClickActions(&f.app);
  EXPECT_EQ(f.app.gui.dialog, DialogGoToPage);
  f.key(VK_ESCAPE);
  f.app.gui.screen = ScreenLibrary;
  f.key('G', true);
  EXPECT_EQ(f.app.gui.dialog, DialogNone);
}

TEST(Keys, ThePageNumberFollowsEveryMove) {
  AppFixture f(30);
  updateFrame(0.01f, &f.app);  // the first frame lays the GUI out
  ASSERT_NE(f.app.gui.widgets[SlotPageNumber].kind, u32(WidgetNone));
  for (u32 k : {VK_RIGHT, VK_END, VK_HOME, VK_SPACE}) {
    f.key(k);
    updateFrame(0.01f, &f.app);
    EXPECT_EQ(f.app.gui.numberedPage, f.app.reader.reading.pageIndex) << k;
  }
  goToPage(&f.app.reader.reading, 17);  // as a drag or the slider would
  updateFrame(0.01f, &f.app);
  EXPECT_EQ(f.app.gui.numberedPage, 17u);
}

TEST(Keys, HelpShowsUntilTheNextKeyOrPressWhichDoNothingElse) {
  for (i32 screen : {ScreenReading, ScreenLibrary}) {
    for (u32 show : {VK_F1, VK_OEM_2}) {
      AppFixture f;
      f.openAtSpread(2);
      f.app.gui.screen = screen;
      f.key(show);
      EXPECT_EQ(f.app.gui.dialog, DialogHelp);
      EXPECT_TRUE(f.app.gui.widgets[SlotKeysHelp].kind != WidgetNone);
      f.key(VK_RIGHT);
      f.settleView();
      EXPECT_EQ(f.app.gui.dialog, DialogNone);
      EXPECT_EQ(f.app.gui.widgets[SlotKeysHelp].kind, u32(WidgetNone));
      EXPECT_EQ(f.app.reader.reading.pageIndex, 2u) << "the key only closed the help";

      // A press on the page closes it without turning.
      f.key(show);
      f.mouseMove(1300, 400, false);
      f.buttonDown();
      EXPECT_EQ(f.app.gui.dialog, DialogNone);
      f.buttonUp();
      f.settleView();
      EXPECT_EQ(f.app.reader.reading.pageIndex, 2u);
      EXPECT_EQ(f.app.gui.screen, screen);
    }
  }
}

TEST(Keys, EscapeGoesBackToTheLibraryWithTheBookLoaded) {
  for (u32 k : {VK_ESCAPE, VK_BACK}) {
    AppFixture f;
    f.openAtSpread(4);
    f.app.gui.focused = 12;
    f.key(k);
    EXPECT_EQ(f.app.gui.screen, ScreenLibrary);
    EXPECT_EQ(f.app.gui.screenTransition, 0.0f);  // the slide starts
    EXPECT_EQ(f.app.gui.focused, 0u);
    EXPECT_EQ(f.app.reader.book.pageCount, 7u);
    EXPECT_EQ(f.app.reader.reading.pageIndex, 4u);

    // On the library screen Escape does nothing; arrows do not turn the hidden book.
    f.app.gui.screenTransition = 1.0f;
    for (u32 again : {VK_ESCAPE, VK_RIGHT, u32('H')}) f.key(again);
    EXPECT_EQ(f.app.gui.screenTransition, 1.0f);
    EXPECT_EQ(f.app.reader.reading.pageIndex, 4u);
    EXPECT_EQ(f.app.settings.sidebarHidden, 0);
  }
}

TEST(Keys, HTogglesTheSidebar) {
  AppFixture f;
  f.key('H');
  EXPECT_EQ(f.app.settings.sidebarHidden, 1);
  f.key('H');
  EXPECT_EQ(f.app.settings.sidebarHidden, 0);
}

TEST(Events, FolderChosenBelongsToTheSettings) {
  AppFixture f;
  for (const char* folder : {"/first", "/second"}) {
    AppEvent e = f.event(EventFolderChosen, 0.1f);
    e.payload.file.path = strdup(folder);
    f.handle(e);  // the first string is freed when the second arrives
    EXPECT_STREQ(f.app.settings.booksFolder, folder);
  }
  EXPECT_EQ(f.app.library.listDirty, 1);
}

TEST(Events, MotionOlderThanATenthOfASecondIsDropped) {
  AppFixture f;
  f.mouseMove(100, 100, false);
  f.buttonDown();                  // first sample
  f.mouseMove(110, 100, true, 0.05f);
  f.mouseMove(120, 100, true, 0.04f);
  EXPECT_EQ(f.app.input.motion.count, 3u);
  f.key(VK_F11, false, 0.02f);     // any event ages the history: the press sample is 0.11 s old
  EXPECT_EQ(f.app.input.motion.count, 2u);
  f.key(VK_F11, false, 1.0f);
  EXPECT_EQ(f.app.input.motion.count, 0u);
}

TEST(Events, WindowDestructionEndsTheProcessWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppFixture f;
  EXPECT_EXIT(f.handle(f.event(EventDestroy, 0.1f)), testing::ExitedWithCode(0), "");
}

// All the input queued before a pass is handled before its one frame: a burst
// costs one frame, so the frame after an input shows it.
TEST(Events, OnePassHandlesAQueuedBurstBeforeItsFrame) {
  AppFixture f;
  LoopState loop{};
  AppEvent right{}, move{}, wheel{};
  right.type = EventKey;
  right.payload.key.key = i32(VK_RIGHT);
  move.type = EventMouseMove;
  wheel.type = EventWheel;
  wheel.payload.wheel.vertical = -1.0f;
  postAppEvent(right);
  for (int i = 0; i < 20; ++i) {
    move.payload.mouse = {i16(100 + i), 300, 0};
    postAppEvent(move);
  }
  postAppEvent(right);
  postAppEvent(wheel);
  LoopPass pass = runLoopPass(&f.app, &loop);
  EXPECT_EQ(pass.eventsHandled, 23u);
  EXPECT_EQ(f.app.reader.reading.pageIndex, 4u);
  EXPECT_EQ(f.app.input.mouse.cur.x, 119.0f);
  QueuedEvent left;
  EXPECT_FALSE(fetchAppEvent(&left, false));
}
