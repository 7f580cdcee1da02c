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

// The frame applies the sliders: the page slider jumps spread by spread while
// dragged and follows the page; the cover-size slider becomes the setting.
TEST(GuiInApp, FrameAppliesThePageAndCoverSizeSliders) {
  AppFixture f(10);
  f.app.gui.canvasWidth = f32(f.app.clientWidth), f.app.gui.canvasHeight = f32(f.app.clientHeight);
  f.app.gui.scale = 1.0f;
  f.app.gui.screen = ScreenReading;
  layOutGui(&f.app);
  Widget& slider = f.app.gui.widgets[SlotPagePosition];
  ASSERT_EQ(slider.kind, u32(WidgetSlider));
  struct Step {
    i32 direction;
    bool pressed;
    f32 value;
    u32 startPage, wantPage;
    f32 wantValue;
  } steps[] = {
      {0, true, 0.56f, 0, 6, 0.6f},   // 5 × 0.56 = 2.8: the third spread
      {0, false, 0.1f, 6, 6, 0.6f},   // not held: the slider shows the page
      {1, false, 0.0f, 2, 2, 0.8f},   // right to left: 1 − 1/5
      {1, true, 0.8f, 6, 2, 0.8f},
      {0, true, 1.0f, 0, 9, 1.0f},    // the end of an even count is its lone last page
      {0, true, 1.0f, 9, 9, 1.0f},    // and stays there
  };
  for (const Step& s : steps) {
    f.app.reader.reading.direction = s.direction;
    goToPage(&f.app.reader.reading, s.startPage);
    f.app.gui.pressed = s.pressed ? u32(SlotPagePosition) : 0u;
    slider.value = s.value;
    updateFrame(0.0f, &f.app);
    EXPECT_EQ(f.app.reader.reading.pageIndex, s.wantPage) << s.value;
    EXPECT_NEAR(slider.value, s.wantValue, 1e-6f) << s.value;
  }
  f.app.gui.screen = ScreenLibrary;
  f.app.gui.pressed = SlotCoverSize;
  f.app.gui.widgets[SlotCoverSize].value = 0.25f;
  updateFrame(0.0f, &f.app);
  EXPECT_EQ(f.app.settings.coverSize, 0.25f);
}

// A press outside a dialog closes it, and the screen is laid out without it.
TEST(GuiInApp, APressOutsideADialogTakesItAway) {
  GuiFixture f(ScreenLibrary);
  f.app.gui.dialog = DialogAbout;
  layOutGui(&f.app);
  ASSERT_NE(f.app.gui.widgets[SlotAboutText].kind, u32(WidgetNone));
  f.click({5, 700});
  EXPECT_EQ(f.app.gui.dialog, DialogNone);
  EXPECT_EQ(f.app.gui.widgets[SlotDialogLayer].kind, u32(WidgetNone));
  EXPECT_EQ(f.app.gui.widgets[SlotAboutText].kind, u32(WidgetNone));
  EXPECT_FALSE(f.app.gui.layoutWanted);
}

// Once the page slider is let go, the arrows turn pages again.
TEST(GuiInApp, ArrowsTurnAfterThePageSliderIsLetGo) {
  GuiFixture f(ScreenReading);
  const Widget& slider = f.app.gui.widgets[SlotPagePosition];
  ASSERT_EQ(slider.kind, u32(WidgetSlider));
  const f32 k = 0.85f * slider.h;
  const Vec2 knob{slider.x + k / 2 + f.app.gui.offsetX, slider.y + slider.h / 2};
  f.mouseMove(knob.x, knob.y, false);
  f.buttonDown();
  f.mouseMove(knob.x + slider.w / 2, knob.y, true);
  updateFrame(0.0f, &f.app);
  f.buttonUp();
  updateFrame(0.0f, &f.app);
  const u32 page = f.app.reader.reading.pageIndex;
  ASSERT_GT(page, 0u);
  f.key(VK_RIGHT);
  f.settleView();
  updateFrame(0.0f, &f.app);
  EXPECT_EQ(f.app.reader.reading.pageIndex, page + 2);
}

// A quick drag whose release arrives before any frame still moves the page
// and the cover size; afterwards the frames leave them alone.
TEST(GuiInApp, ASliderLetGoBeforeAnyFrameStillApplies) {
  GuiFixture f(ScreenReading);
  const Widget& pages = f.app.gui.widgets[SlotPagePosition];
  const f32 k = 0.85f * pages.h;
  f.dragFrom(pages.x + k / 2 + f.app.gui.offsetX, pages.y + pages.h / 2, pages.w / 2, 0, 20, 0.01f);
  f.buttonUp();
  updateFrame(0.0f, &f.app);
  EXPECT_GT(f.app.reader.reading.pageIndex, 0u);

  GuiFixture l(ScreenLibrary);
  Widget& size = l.app.gui.widgets[SlotCoverSize];
  size.value = 0.5f;
  l.app.settings.coverSize = 0.5f;
  layOutGui(&l.app);
  const f32 knob = 0.85f * size.h;
  l.dragFrom(size.x + (size.w - knob) * 0.5f + knob / 2, size.y + size.h / 2, -size.w, 0, 20, 0.01f);
  l.buttonUp();
  updateFrame(0.0f, &l.app);
  EXPECT_EQ(l.app.settings.coverSize, 0.0f);
  EXPECT_EQ(l.app.gui.released, 0u);
}

// The hidden book behind the library screen takes no press, drag or wheel.
TEST(GuiInApp, TheLibraryScreenKeepsThePointerFromTheBook) {
  GuiFixture f(ScreenLibrary);
  f.app.reader.camera.zoom = 2.0f;
  f.settleView();
  const Vec2 pan = f.app.reader.camera.panReq;
  const f32 zoom = f.app.reader.camera.zoom;
  f.dragFrom(800, 700, -300, -100, 10, 0.01f);
  f.buttonUp();
  f.wheel(1, 0, true);
  f.ctrlWheel(1);
  f.touch(EventTouchDown, 800, 700, 7);
  f.touch(EventTouchMove, 500, 600, 7);
  f.touch(EventTouchUp, 500, 600, 7);
  EXPECT_EQ(f.app.reader.camera.panReq.x, pan.x);
  EXPECT_EQ(f.app.reader.camera.panReq.y, pan.y);
  EXPECT_EQ(f.app.reader.camera.zoom, zoom);
  EXPECT_EQ(f.app.reader.reading.pageIndex, 0u);
}

// Left and Right on the focused cover-size slider resize the covers.
TEST(GuiInApp, ArrowsOnTheCoverSizeSliderSetTheCoverSize) {
  GuiFixture f(ScreenLibrary);
  f.app.gui.focused = SlotCoverSize;
  f.app.gui.widgets[SlotCoverSize].value = 0.5f;
  const f32 before = 0.5f;
  f.press(VK_RIGHT);
  EXPECT_NEAR(f.app.settings.coverSize, before + 0.1f, 1e-6f);
  f.press(VK_LEFT);
  f.press(VK_LEFT);
  EXPECT_NEAR(f.app.settings.coverSize, before - 0.1f, 1e-6f);
  EXPECT_EQ(f.app.settings.coverSize, f.app.gui.widgets[SlotCoverSize].value);
}

// In full screen Escape leaves full screen and stays on the book; then it goes back.
TEST(GuiInApp, EscapeLeavesFullScreenFirst) {
  GuiFixture f(ScreenReading);
  f.window.fullScreen = 1;
  f.press(VK_ESCAPE);
  EXPECT_EQ(f.fullScreenToggles(), 1u);
  EXPECT_EQ(f.app.gui.screen, ScreenReading);
  f.window.fullScreen = 0;  // the window thread's answer
  f.press(VK_ESCAPE);
  EXPECT_EQ(f.fullScreenToggles(), 1u);
  EXPECT_EQ(f.app.gui.screen, ScreenLibrary);
}

}  // namespace
