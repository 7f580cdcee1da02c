// The GUI in the App: clicks on laid-out slots run their actions once, and
// Tab and Enter move the focus and click the focused slot.
#include "tests/app/app_fixture.h"

#include <algorithm>

namespace {

// The fixture's App with its widgets laid out on a 1600 x 800 canvas at scale 1.
struct GuiFixture : AppFixture {
  explicit GuiFixture(i32 screen) {
    app.gui.screen = screen;
    app.gui.screenTransition = 1.0f;
    app.gui.canvasWidth = f32(app.clientWidth), app.gui.canvasHeight = f32(app.clientHeight);
    app.gui.scale = 1.0f;
    app.gui.offsetX = screen == ScreenReading ? -app.gui.canvasWidth : 0.0f;
    layOutGui(&app);
  }
  // The middle of a slot in window pixels (the canvas slides by offsetX).
  Vec2 middleOf(u32 slot) const {
    const Widget& w = app.gui.widgets[slot];
    return {w.x + w.w / 2 + app.gui.offsetX, w.y + w.h / 2};
  }
  void click(Vec2 at) {
    mouseMove(at.x, at.y, false);
    buttonDown();
    buttonUp();
  }
  u32 fullScreenToggles() const { return u32(std::count(sent.begin(), sent.end(), kMsgToggleFullScreen)); }
  void press(u32 key, bool shift = false) {
    AppEvent e = event(EventKey, 0.1f);
    e.payload.key.key = i32(key);
    e.shiftDown = shift;
    handle(e);
  }
};

TEST(GuiInApp, AClickOnAButtonRunsItsActionExactlyOnce) {
  GuiFixture f(ScreenLibrary);
  ASSERT_EQ(f.app.gui.widgets[SlotLibraryFullScreen].kind, u32(WidgetButton));
  f.click(f.middleOf(SlotLibraryFullScreen));
  EXPECT_EQ(f.fullScreenToggles(), 1u);
  // Moving on afterwards, with the button up, clicks nothing again.
  f.mouseMove(10, 700, false);
  f.mouseMove(f.middleOf(SlotLibraryFullScreen).x, f.middleOf(SlotLibraryFullScreen).y, false);
  EXPECT_EQ(f.fullScreenToggles(), 1u);
  // Pressed on the button but released elsewhere: no action.
  f.buttonDown();
  f.mouseMove(10, 700, true);
  f.buttonUp();
  EXPECT_EQ(f.fullScreenToggles(), 1u);
}

TEST(GuiInApp, ReadingScreenButtonsHideTheSidebarAndGoBack) {
  GuiFixture f(ScreenReading);
  ASSERT_NE(f.app.gui.widgets[SlotSidebar].kind, u32(WidgetNone));
  // A click on the sidebar is the GUI's: the book does not take it.
  const u32 page = f.app.reader.reading.pageIndex;
  f.click(f.middleOf(SlotHideSidebar));
  EXPECT_EQ(f.app.settings.sidebarHidden, 1);
  EXPECT_EQ(f.app.gui.widgets[SlotSidebar].kind, u32(WidgetNone));
  EXPECT_EQ(f.app.gui.widgets[SlotShowSidebar].kind, u32(WidgetButtonSquare));
  EXPECT_EQ(f.app.reader.reading.pageIndex, page);
  f.click(f.middleOf(SlotShowSidebar));
  EXPECT_EQ(f.app.settings.sidebarHidden, 0);
  f.click(f.middleOf(SlotBack));
  EXPECT_EQ(f.app.gui.screen, ScreenLibrary);
  EXPECT_EQ(f.app.gui.screenTransition, 0.0f);
  EXPECT_EQ(f.app.reader.reading.pageCount, 7u) << "the book stays open";
}

TEST(GuiInApp, TabMovesTheFocusAndEnterClicksTheFocusedSlot) {
  GuiFixture f(ScreenLibrary);
  // An empty library points at the folder button; the walk below starts from no focus.
  EXPECT_EQ(f.app.gui.focused, u32(SlotBooksFolder));
  f.app.gui.focused = 0;
  struct Step {
    u32 key;
    bool shift;
    u32 wantFocus;
  } steps[] = {
      {VK_TAB, false, SlotSignIn},  {VK_TAB, false, SlotBooksFolder}, {VK_TAB, true, SlotSignIn},
      {VK_TAB, true, SlotLibraryFullScreen},  // no covers: back from the account wraps to the last bar button
  };
  for (const Step& s : steps) {
    f.press(s.key, s.shift);
    EXPECT_EQ(f.app.gui.focused, s.wantFocus);
  }
  EXPECT_EQ(f.fullScreenToggles(), 0u);
  f.press(VK_RETURN);
  EXPECT_EQ(f.fullScreenToggles(), 1u) << "Enter clicks the focused full-screen button once";
  EXPECT_EQ(f.app.gui.focused, u32(SlotLibraryFullScreen)) << "the focus stays";
  // On the reading screen Enter on "Back" returns to the library.
  GuiFixture r(ScreenReading);
  r.press(VK_TAB);
  EXPECT_EQ(r.app.gui.focused, u32(SlotBack));
  r.press(VK_RETURN);
  EXPECT_EQ(r.app.gui.screen, ScreenLibrary);
}

}  // namespace
