// Hit testing, press/drag/release, scroll areas, focus and the GUI's keys on
// plain Gui records: no renderer, no labels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gui/gui.h"

namespace {

// The style every slot built by add() gets; these tests never draw, so its colours only fill the
// records.
constexpr WidgetStyle kStyle{5, {0.18f, 0.18f, 0.18f, 1}, {0.25f, 0.25f, 0.25f, 1}};

// A GUI with no renderer, labels or atlas, so only hit testing, pointer, focus and key paths run.
// Assigning {} zeroes every field, so no slot, focus, press or dialog is carried in.
std::unique_ptr<Gui> makeGui(f32 scale = 1.0f) {
  auto gui = std::make_unique<Gui>();
  *gui = {};
  gui->scale = scale;
  gui->canvasWidth = 800;
  gui->canvasHeight = 600;
  return gui;
}

// Places one slot with no label or icon at a fixed rectangle. CursorStay keeps the tests from
// depending on how the cursor moves, and parent names the scroll area or dialog layer the slot
// lives in.
void add(Gui* gui, u32 slot, WidgetKind kind, f32 x, f32 y, f32 w, f32 h, u32 parent = 0) {
  LayoutCursor cursor{x, y, w, h, parent, CursorStay};
  guiAddButton(gui, slot, nullptr, kind, &cursor, &kStyle, nullptr);
}

// A scroll area of content height 1000 in a window of 200 (track at the right edge).
void addScrollArea(Gui* gui, u32 slot, f32 x, f32 y, f32 w) {
  Widget& a = gui->widgets[slot];
  a.kind = WidgetScrollArea;
  // Here h is the content height (1000). The visible window is the track's 200, so the scroll
  // range is 1000 - 200 = 800, as the scrollbar and wheel tests expect.
  a.x = x, a.y = y, a.w = w, a.h = 1000;
  a.trackX = x + w - 10, a.trackY = y, a.trackW = 10, a.trackH = 200;
}

// One pointer event in canvas pixels (offsets are 0).
bool move(Gui* g, f32 x, f32 y) { return guiPointer(g, x, y, false, false, 0); }
// Touch only changes hit testing, which then allows slack around a slot's rim.
bool press(Gui* g, f32 x, f32 y, bool touch = false) { return guiPointer(g, x, y, true, touch, 0); }
bool release(Gui* g, f32 x, f32 y, bool touch = false) { return guiPointer(g, x, y, false, touch, 0); }

// ---- Hit testing ----

TEST(GuiHitTest, RimsCountAndTouchHasSlackOfFiveTimesTheScale) {
  struct Case {
    f32 scale, x, y;
    bool touch;
    u32 expected;
  };
  // Slack is 5 times the scale, measured from the rim. Near the bottom-left corner (100,140), the
  // offset (3.5,3.5) gives a distance of 4.95, inside the slack, while (4,4) gives 5.66, outside
  // it.
  const Case cases[] = {
      {1, 100, 100, false, 130},       // top-left corner of the rim
      {1, 200, 140, false, 130},       // bottom-right corner of the rim
      {1, 99.5f, 120, false, 0},       // just outside, mouse
      {1, 95, 120, true, 130},         // 5 px outside, touch at scale 1
      {1, 94.9f, 120, true, 0},        // beyond the slack
      {2, 90, 120, true, 130},         // 10 px outside at scale 2
      {2, 89.5f, 120, true, 0},
      {1, 96.5f, 143.5f, true, 130},   // diagonal distance 4.95
      {1, 96, 144, true, 0},           // diagonal distance 5.66
  };
  for (const Case& c : cases) {
    auto gui = makeGui(c.scale);
    // A fresh GUI for each case, so each case's scale applies. The rim spans x 100..200 and y
    // 100..140, and both of its edges count as hits.
    add(gui.get(), 130, WidgetButtonSquare, 100, 100, 100, 40);
    EXPECT_EQ(guiHitTest(gui.get(), c.x, c.y, c.touch), c.expected) << c.x << "," << c.y << " touch " << c.touch;
  }
}

TEST(GuiHitTest, TiesGoToTheLaterSlotAndTheNearestWins) {
  auto gui = makeGui();
  add(gui.get(), 140, WidgetButtonSquare, 0, 0, 100, 40);
  // Both slots contain the line y = 40, so that row decides the tie.
  add(gui.get(), 141, WidgetButtonSquare, 0, 40, 100, 40);  // shares the edge y = 40
  EXPECT_EQ(guiHitTest(gui.get(), 50, 40, false), 141u);
  EXPECT_EQ(guiHitTest(gui.get(), 50, 39, false), 140u);
  // A touch between two buttons 6 px apart goes to the nearer one, the later on a tie.
  add(gui.get(), 142, WidgetButtonSquare, 200, 0, 50, 40);
  add(gui.get(), 143, WidgetButtonSquare, 256, 0, 50, 40);
  // 142 ends at x 250 and 143 starts at 256. At 252 the distances are 2 against 4; at 253 they tie
  // at 3 and the later slot wins; at 254 they are 4 against 2.
  EXPECT_EQ(guiHitTest(gui.get(), 252, 20, true), 142u);
  EXPECT_EQ(guiHitTest(gui.get(), 253, 20, true), 143u);
  EXPECT_EQ(guiHitTest(gui.get(), 254, 20, true), 143u);
}

TEST(GuiHitTest, PanelsCoversAndScrollAreasAreFoundOnlyByContainment) {
  auto gui = makeGui();
  // Panels get no touch slack: 402 lies 2 px outside this panel and still misses.
  add(gui.get(), 2, WidgetPanel, 0, 0, 400, 400);
  add(gui.get(), 130, WidgetButtonSquare, 500, 0, 50, 40);
  // Inside the panel, far from the button: the panel (a press there belongs to the GUI).
  EXPECT_EQ(guiHitTest(gui.get(), 200, 200, true), 2u);
  // Outside both: nothing, however near the panel.
  EXPECT_EQ(guiHitTest(gui.get(), 402, 200, true), 0u);
  // A scroll area is hit on its track, not its content.
  addScrollArea(gui.get(), 113, 600, 0, 100);
  // The track spans x 690..700 and y 0..200; x 650 is content, which does not count as a hit.
  EXPECT_EQ(guiHitTest(gui.get(), 695, 100, false), 113u);
  EXPECT_EQ(guiHitTest(gui.get(), 650, 100, false), 0u);
}

TEST(GuiHitTest, SliderIsHitOnItsWholeTrackAndScrolledChildrenWhereTheyAreShown) {
  auto gui = makeGui();
  add(gui.get(), 108, WidgetSlider, 100, 0, 200, 40);
  gui->widgets[108].value = 1.0f;  // knob 34 wide at x 266..300, the track 34 high at y 3..37
  EXPECT_EQ(guiHitTest(gui.get(), 270, 20, false), 108u);
  // The track left of the knob is a hit as well as the knob. Row y 1 lies above the track's 3..37,
  // and x 90 lies left of the slider.
  EXPECT_EQ(guiHitTest(gui.get(), 120, 20, false), 108u);
  EXPECT_EQ(guiHitTest(gui.get(), 120, 1, false), 0u);
  EXPECT_EQ(guiHitTest(gui.get(), 90, 20, false), 0u);
  addScrollArea(gui.get(), 113, 400, 0, 200);
  // At content y 300 this child shows at 50..90 once scrolled by 250. Its unscrolled place (y 310)
  // must miss.
  add(gui.get(), 150, WidgetButtonSquare, 400, 300, 190, 40, 113);
  gui->widgets[113].scroll = 250;  // the button shows at y 50..90
  EXPECT_EQ(guiHitTest(gui.get(), 450, 60, false), 150u);
  EXPECT_EQ(guiHitTest(gui.get(), 450, 310, false), 0u);
}

TEST(GuiHitTest, OpenDialogLeavesOnlyTheModalLayer) {
  auto gui = makeGui();
  add(gui.get(), 110, WidgetButton, 0, 0, 100, 100);
  // The modal slot has no area; it only serves as the parent that marks 224 as part of the dialog
  // layer.
  add(gui.get(), 223, WidgetModal, 0, 0, 0, 0);
  add(gui.get(), 224, WidgetButtonBottom, 300, 0, 100, 60, 223);
  gui->dialog = DialogAbout;
  // With a dialog open, a slot outside the layer is not hit, even though it lies right under the
  // pointer.
  EXPECT_EQ(guiHitTest(gui.get(), 50, 50, false), 0u);
  EXPECT_EQ(guiHitTest(gui.get(), 350, 30, false), 224u);
  gui->dialog = DialogNone;
  EXPECT_EQ(guiHitTest(gui.get(), 50, 50, false), 110u);
}

// ---- Press, drag and release ----

TEST(GuiPointer, ClickOnlyWhenReleasedOverThePressedSlot) {
  auto gui = makeGui();
  add(gui.get(), 130, WidgetButtonSquare, 0, 0, 100, 40);
  add(gui.get(), 131, WidgetButtonBottom, 0, 40, 100, 40);
  EXPECT_TRUE(move(gui.get(), 10, 10));
  EXPECT_EQ(gui->hovered, 130u);
  // A press takes the hover away, and only the pressed slot can be clicked.
  EXPECT_TRUE(press(gui.get(), 10, 10));
  EXPECT_EQ(gui->pressed, 130u);
  EXPECT_EQ(gui->hovered, 0u);
  // Releasing over another slot gives no click, but that slot becomes the hovered one.
  EXPECT_TRUE(release(gui.get(), 10, 50));  // over the other button
  EXPECT_EQ(gui->clicked, 0u);
  EXPECT_EQ(gui->hovered, 131u);
  press(gui.get(), 10, 50);
  // Still inside 131 (y 40..80), so the release counts as a click even though the pointer moved.
  release(gui.get(), 12, 55);
  EXPECT_EQ(gui->clicked, 131u);
  move(gui.get(), 12, 56);
  EXPECT_EQ(gui->clicked, 0u) << "every pointer event resets the click";
}

TEST(GuiPointer, CheckboxFlipsOnReleaseNotOnPress) {
  auto gui = makeGui();
  LayoutCursor cursor{0, 0, 200, 40, 0, CursorDown};
  guiAddCheckbox(gui.get(), 119, nullptr, &cursor, &kStyle);
  // CursorDown advances the cursor by the row height of 40.
  EXPECT_EQ(cursor.y, 40.0f);
  press(gui.get(), 20, 20);
  EXPECT_EQ(gui->widgets[119].state, 0);
  release(gui.get(), 20, 20);
  EXPECT_EQ(gui->widgets[119].state, 1);
  EXPECT_EQ(gui->clicked, 119u);
  press(gui.get(), 20, 20);
  // A checkbox flips only on a release over itself, at the same moment it is clicked.
  release(gui.get(), 300, 20);  // released elsewhere: no flip
  EXPECT_EQ(gui->widgets[119].state, 1);
}

TEST(GuiPointer, ElevenPixelVerticalDragScrollsAndClicksNothing) {
  auto gui = makeGui();
  addScrollArea(gui.get(), 1, 0, 0, 400);
  gui->widgets[1].scroll = 100;
  // A transparent panel under the whole window. The cover is the later slot, so it wins the hit
  // where the two overlap.
  add(gui.get(), 2, WidgetPanel, 0, 0, 390, 1000, 0);
  gui->widgets[2].colour[3] = 0;
  Widget& cover = gui->widgets[3];
  // The cover sits at content y 110 with scroll 100, so it shows at y 10..160 and the press at y
  // 50 lands on it.
  cover.kind = WidgetCover, cover.parent = 1, cover.x = 10, cover.y = 110, cover.w = 100, cover.h = 150;
  EXPECT_TRUE(press(gui.get(), 50, 50));
  EXPECT_EQ(gui->pressed, 3u);
  guiPointer(gui.get(), 50, 55, true, false, 0);  // 5 px: still a press
  EXPECT_EQ(gui->pressed, 3u);
  EXPECT_EQ(gui->widgets[1].scroll, 100.0f);
  // Past the drag threshold the press becomes a scroll drag. The content moves by the step since
  // the last event (61 - 55 = 6), so scroll goes 100 -> 94, and the cover loses its press.
  guiPointer(gui.get(), 50, 61, true, false, 0);  // 11 px: the content follows the last 6 px
  EXPECT_EQ(gui->dragScrollArea, 1u);
  EXPECT_EQ(gui->pressed, 0u);
  EXPECT_EQ(gui->widgets[1].scroll, 94.0f);
  release(gui.get(), 50, 61);
  // Releasing after a drag clicks nothing and hovers nothing, and it ends the drag.
  EXPECT_EQ(gui->clicked, 0u);
  EXPECT_EQ(gui->hovered, 0u);
  EXPECT_EQ(gui->dragScrollArea, 0u);
}

TEST(GuiPointer, SameDragOnASliderMovesTheSlider) {
  auto gui = makeGui();
  addScrollArea(gui.get(), 113, 0, 0, 220);
  add(gui.get(), 138, WidgetSlider, 10, 100, 195, 40, 113);
  gui->widgets[138].value = 0.0f;
  press(gui.get(), 25, 120);
  // The same 11 px vertical move as the drag test, but a pressed slider keeps it. The knob centre
  // runs 20 in from each end, x 30..185, a travel of 155, so x 120 gives 90/155.
  guiPointer(gui.get(), 120, 131, true, false, 0);
  EXPECT_EQ(gui->dragScrollArea, 0u);
  EXPECT_EQ(gui->widgets[113].scroll, 0.0f);
  EXPECT_NEAR(gui->widgets[138].value, (120.0f - 30.0f) / 155.0f, 1e-6f);
  // Values past the track's end clamp to 1.
  guiPointer(gui.get(), 900, 131, true, false, 0);
  EXPECT_EQ(gui->widgets[138].value, 1.0f);
}

TEST(GuiPointer, ScrollbarJumpsToAPressAwayFromTheThumbAndFollowsADrag) {
  auto gui = makeGui();
  // Thumb = 200 * 200 / 1000 = 40, travel = 200 - 40 = 160, range = 1000 - 200 = 800.
  addScrollArea(gui.get(), 113, 0, 0, 220);  // track 200 of content 1000: thumb 40, travel 160, range 800
  EXPECT_TRUE(press(gui.get(), 215, 100));
  EXPECT_EQ(gui->pressed, 113u);
  // A press away from the thumb centres the thumb on the pointer: (100 - 20) / 160 * 800 = 400.
  EXPECT_NEAR(gui->widgets[113].scroll, (100.0f - 20.0f) / 160.0f * 800.0f, 1e-3f);
  release(gui.get(), 215, 100);
  // The thumb now spans 80..120: a press on it does not jump, a drag moves it by the pointer's travel.
  move(gui.get(), 215, 110);
  press(gui.get(), 215, 110);
  EXPECT_NEAR(gui->widgets[113].scroll, 400.0f, 1e-3f);
  // A drag maps pointer travel onto the range: 16 px * 800 / 160 = +80. Going past the track's end
  // clamps at 800.
  guiPointer(gui.get(), 215, 126, true, false, 0);
  EXPECT_NEAR(gui->widgets[113].scroll, 400.0f + 16.0f / 160.0f * 800.0f, 1e-3f);
  guiPointer(gui.get(), 215, 900, true, false, 0);
  EXPECT_EQ(gui->widgets[113].scroll, 800.0f);
}

TEST(GuiPointer, WheelStepsAre120TimesTheScaleAndStayInRange) {
  struct Case {
    f32 scale, start, wheel, expected;
  };
  // Each wheel step moves the scroll by 120 * scale, clamped to 0..800. For example, scale 1.5
  // from 300 with -1 gives 300 - 180 = 120, and scale 3 from 700 with +1 gives 1060, clamped to
  // 800.
  const Case cases[] = {{1, 0, 1, 120}, {2, 0, 1, 240}, {1.5f, 300, -1, 120}, {1, 50, -1, 0}, {3, 700, 1, 800}, {1, 0, -3, 0}};
  for (const Case& c : cases) {
    auto gui = makeGui(c.scale);
    addScrollArea(gui.get(), 113, 0, 0, 220);
    gui->widgets[113].scroll = c.start;
    // Unlike a press, the wheel works anywhere over the area (here its content), not only on its
    // track.
    guiPointer(gui.get(), 100, 100, false, false, c.wheel);
    EXPECT_EQ(gui->widgets[113].scroll, c.expected) << "scale " << c.scale << " start " << c.start;
  }
  auto gui = makeGui();
  addScrollArea(gui.get(), 113, 0, 0, 220);
  guiPointer(gui.get(), 500, 100, false, false, 1);  // not over it
  EXPECT_EQ(gui->widgets[113].scroll, 0.0f);
}

TEST(GuiPointer, SlotZeroIsNeverScrolledNorClicked) {
  auto gui = makeGui();
  // Slot 0 is kept out of scrolling and clicks even when it holds a real scroll area or button.
  addScrollArea(gui.get(), 0, 0, 0, 220);
  guiPointer(gui.get(), 100, 100, false, false, 1);
  EXPECT_EQ(gui->widgets[0].scroll, 0.0f);
  add(gui.get(), 0, WidgetButton, 0, 0, 100, 100);
  press(gui.get(), 50, 50);
  release(gui.get(), 50, 50);
  EXPECT_EQ(gui->clicked, 0u);
}

TEST(GuiPointer, PressOutsideADialogClosesItAndIsNotTaken) {
  auto gui = makeGui();
  add(gui.get(), 110, WidgetButton, 0, 0, 100, 100);
  add(gui.get(), 223, WidgetModal, 0, 0, 0, 0);
  add(gui.get(), 224, WidgetButtonBottom, 300, 0, 100, 60, 223);
  gui->dialog = DialogSignIn;
  // The press returns false (the GUI does not take it), closes the dialog, and asks for a new
  // layout.
  EXPECT_FALSE(press(gui.get(), 50, 50));
  EXPECT_EQ(gui->dialog, DialogNone);
  EXPECT_EQ(gui->layoutWanted, 1);
  // The dialog's slots are gone at once: its Cancel no longer takes a press.
  release(gui.get(), 50, 50);
  // The dialog's slots are cleared when the press closes it, not at the next layout.
  EXPECT_EQ(gui->widgets[224].kind, u32(WidgetNone));
  EXPECT_EQ(guiHitTest(gui.get(), 350, 30, false), 0u);
}

TEST(GuiPointer, APressOnTheTrackMovesTheKnobThere) {
  auto gui = makeGui();
  add(gui.get(), 138, WidgetSlider, 10, 100, 200, 40, 0);
  gui->widgets[138].value = 0.0f;
  // The knob's centre runs from x 30 to 190: a press at 150 is three quarters along.
  guiPointer(gui.get(), 150, 120, true, false, 0.0f);
  EXPECT_EQ(gui->pressed, 138u);
  EXPECT_FLOAT_EQ(gui->widgets[138].value, 0.75f);
  guiPointer(gui.get(), 150, 120, false, false, 0.0f);
  // On release the slot is reported as released and keeps its value.
  EXPECT_EQ(gui->released, 138u);
  EXPECT_FLOAT_EQ(gui->widgets[138].value, 0.75f);
}

TEST(GuiPointer, AReleasedSliderIsNoLongerPressed) {
  auto gui = makeGui();
  add(gui.get(), 138, WidgetSlider, 0, 0, 200, 20);
  press(gui.get(), 8, 10);
  guiPointer(gui.get(), 100, 10, true, false, 0);
  EXPECT_EQ(gui->pressed, 138u);
  release(gui.get(), 100, 10);
  // The release both clicks the slider and leaves it in released, so the caller can apply the
  // final value.
  EXPECT_EQ(gui->clicked, 138u);
  EXPECT_EQ(gui->pressed, 0u);
  EXPECT_EQ(gui->released, 138u) << "its last value is still to be applied";
}

TEST(GuiPointer, CanvasOffsetIsTakenOffThePointer) {
  auto gui = makeGui();
  // The pointer gets the offset taken off: 10 - (-800) = 810, which lies in the slot at x
  // 800..1020.
  gui->offsetX = -800;  // the reading screen is shown
  add(gui.get(), 220, WidgetButtonSquare, 800, 0, 220, 40);
  EXPECT_TRUE(move(gui.get(), 10, 10));
  EXPECT_EQ(gui->hovered, 220u);
}

// ---- Focus and keys ----

TEST(GuiFocus, RevealScrollsTheFocusedSlotIntoTheWindow) {
  struct Case {
    f32 slotY, start, expected;
  };
  // Window: track top 50, height 200 (visible content y 50..250 at offset 0).
  const Case cases[] = {{300, 0, 90}, {100, 0, 0}, {100, 200, 50}, {220, 10, 10}, {211, 0, 1}};
  for (const Case& c : cases) {
    auto gui = makeGui();
    addScrollArea(gui.get(), 113, 0, 0, 220);
    gui->widgets[113].trackY = 50;
    add(gui.get(), 150, WidgetButtonSquare, 0, c.slotY, 200, 40, 113);
    gui->widgets[113].scroll = c.start;
    gui->focused = 150;
    guiRevealFocused(gui.get());
    EXPECT_EQ(gui->widgets[113].scroll, c.expected) << "slot at " << c.slotY << " from " << c.start;
  }
}

TEST(GuiFocus, TabWalksTheLibraryBarAndItsCovers) {
  auto gui = makeGui();
  for (u32 s : {104u, 106u, 107u, 108u, 109u, 110u}) add(gui.get(), s, WidgetButton, 0, 0, 10, 10);
  addScrollArea(gui.get(), 1, 0, 60, 800);
  gui->widgets[1].trackY = 60;
  gui->widgets[1].trackH = 540;
  for (u32 s = 3; s < 6; ++s) {
    Widget& c = gui->widgets[s];
    // Covers at y 60, 260 and 460, each 190 high. The window ends at 600, so cover 5 (ending at
    // 650) is passed over and Tab wraps to 104.
    c.kind = WidgetCover, c.parent = 1, c.x = 0, c.y = 60 + 200.0f * (s - 3), c.w = 100, c.h = 190;
  }
  const u32 forward[] = {104, 106, 107, 108, 109, 110, 3, 4, 104};  // 5 lies below the window
  for (u32 expected : forward) {
    guiKey(gui.get(), GuiKeyTab, false);
    EXPECT_EQ(gui->focused, expected);
  }
  // Going backward from the wrapped 104 visits the covers first, then the bar from its end.
  const u32 backward[] = {4, 3, 110, 109};
  for (u32 expected : backward) {
    guiKey(gui.get(), GuiKeyTab, true);
    EXPECT_EQ(gui->focused, expected);
  }
}

TEST(GuiFocus, TabReachesEveryCoverOfAFullGrid) {
  auto gui = makeGui();
  add(gui.get(), SlotAccount, WidgetButton, 0, 0, 10, 10);
  addScrollArea(gui.get(), SlotCoverGrid, 0, 60, 800);
  gui->widgets[SlotCoverGrid].trackY = 60;
  gui->widgets[SlotCoverGrid].trackH = 540;
  // The grid's last row: the hundredth cover sits in the last slot.
  for (u32 s = SlotLastCover - 2; s <= SlotLastCover; ++s) {
    Widget& c = gui->widgets[s];
    c.kind = WidgetCover, c.parent = SlotCoverGrid, c.x = 200.0f * (s - SlotLastCover + 2), c.y = 60, c.w = 100, c.h = 190;
  }
  gui->focused = SlotLastCover - 2;
  // The last slot of the grid still takes focus, and the walk then wraps to the account button.
  for (u32 expected : {SlotLastCover - 1, u32(SlotLastCover), u32(SlotAccount)}) {
    guiKey(gui.get(), GuiKeyTab, false);
    EXPECT_EQ(gui->focused, expected);
  }
}

TEST(GuiFocus, ReadingSidebarOrderAndHiddenSidebar) {
  auto gui = makeGui();
  gui->screen = ScreenReading;
  add(gui.get(), 112, WidgetButtonSquare, 0, 0, 10, 10);
  EXPECT_EQ(guiFocusNext(gui.get()), 112u);
  gui->focused = 112;
  // With nothing after the only slot, the next focus is 0: Tab passes through "no focus" before
  // wrapping.
  EXPECT_EQ(guiFocusNext(gui.get()), 0u);
  gui->widgets[112].kind = WidgetNone;
  for (u32 s : {111u, 115u, 116u, 130u, 219u, 220u}) add(gui.get(), s, WidgetButtonSquare, 0, 0, 10, 10);
  // The walk is not symmetric: 219 comes only going backward, and 111 is passed over both ways.
  const u32 forward[] = {220, 115, 116, 130, 0, 220};
  gui->focused = 0;
  for (u32 expected : forward) {
    guiKey(gui.get(), GuiKeyTab, false);
    EXPECT_EQ(gui->focused, expected);
  }
  gui->focused = 0;
  const u32 backward[] = {219, 130, 116, 115, 220, 219};
  for (u32 expected : backward) {
    guiKey(gui.get(), GuiKeyTab, true);
    EXPECT_EQ(gui->focused, expected);
  }
}

TEST(GuiKeys, EnterClicksFlipsAndReturnsFocusToTheDialogsOpener) {
  auto gui = makeGui();
  add(gui.get(), 223, WidgetModal, 0, 0, 0, 0);
  add(gui.get(), 227, WidgetButton, 0, 0, 10, 10, 223);
  gui->dialog = DialogAbout;
  gui->focused = 227;
  // Enter on a dialog button clicks it and asks for the clicks to run. Focus then moves to 109, as
  // the test names it the dialog's opener.
  GuiKeyResult r = guiKey(gui.get(), GuiKeyEnter, false);
  EXPECT_TRUE(r.runClicks);
  EXPECT_EQ(gui->clicked, 227u);
  EXPECT_EQ(gui->focused, 109u);
  LayoutCursor cursor{0, 0, 200, 40, 0, CursorStay};
  guiAddCheckbox(gui.get(), 120, nullptr, &cursor, &kStyle);
  gui->dialog = DialogNone;
  gui->focused = 120;
  // Enter on a checkbox flips it, just as a release over it does.
  guiKey(gui.get(), GuiKeyEnter, false);
  EXPECT_EQ(gui->widgets[120].state, 1);
  add(gui.get(), 219, WidgetButtonSquare, 0, 0, 10, 10);
  gui->focused = 219;
  guiKey(gui.get(), GuiKeyEnter, false);
  EXPECT_EQ(gui->clicked, 219u);
  // Enter on 219 clicks it and leaves no focus.
  EXPECT_EQ(gui->focused, 0u);
}

TEST(GuiKeys, EnterWithoutAFocusFrameClicksNothing) {
  auto gui = makeGui();
  add(gui.get(), 110, WidgetButton, 0, 0, 100, 100);
  add(gui.get(), 103, WidgetPanel, 0, 0, 800, 100);
  press(gui.get(), 50, 50);
  release(gui.get(), 50, 50);
  ASSERT_EQ(gui->clicked, 110u);
  // Each Enter clears the earlier click first, so clicked stays 0 when no frame is shown.
  for (u32 focus : {0u, 103u, 150u}) {  // none, a panel, an empty slot: no frame is drawn
    gui->focused = focus;
    guiKey(gui.get(), GuiKeyEnter, false);
    EXPECT_EQ(gui->clicked, 0u) << focus;
  }
  gui->focused = 110;
  EXPECT_TRUE(guiFocusShown(gui.get()));
  guiKey(gui.get(), GuiKeyEnter, false);
  EXPECT_EQ(gui->clicked, 110u);
}

TEST(GuiKeys, TabBelowTheDialogLayerClosesTheDialog) {
  auto gui = makeGui();
  add(gui.get(), 104, WidgetButton, 0, 0, 10, 10);
  add(gui.get(), 225, WidgetButtonTop, 0, 0, 10, 10, 223);
  add(gui.get(), 224, WidgetButtonBottom, 0, 0, 10, 10, 223);
  gui->dialog = DialogSignIn;
  gui->focused = 225;
  // Moving within the dialog layer keeps the dialog open, but the result asks for a rebuild.
  EXPECT_TRUE(guiKey(gui.get(), GuiKeyTab, false).rebuild);
  EXPECT_EQ(gui->focused, 224u);
  EXPECT_EQ(gui->dialog, DialogSignIn);
  // Tab past the layer's last slot closes the dialog.
  guiKey(gui.get(), GuiKeyTab, false);  // 224 -> 106 (not built here, still below 223)
  EXPECT_EQ(gui->dialog, DialogNone);
}

// ---- Building slots ----

TEST(GuiAdd, IconsAreCentredWithoutALabelAndTheCursorAdvances) {
  auto gui = makeGui(2);
  LayoutCursor cursor{100, 20, 80, 80, 0, CursorRight};
  const WidgetStyle style{10, {1, 1, 1, 1}, {1, 1, 1, 1}};
  guiAddButton(gui.get(), 106, nullptr, WidgetButtonLeft, &cursor, &style, &kIconRects[IconBookmark1 - 1]);
  const Widget& w = gui->widgets[106];
  // In the 80-high cell the icon is 60 high, leaving 10 above and below. Its region is half as
  // wide, so 30, centred at 100 + 40 - 15 = 125 and y 20 + 10 = 30.
  EXPECT_EQ(w.iconH, 60.0f);
  EXPECT_EQ(w.iconW, 30.0f);  // the region is half as wide as it is tall
  EXPECT_EQ(w.iconX, 100 + 40 - 15.0f);
  EXPECT_EQ(w.iconY, 30.0f);
  // CursorRight advances by the cell width only: 100 + 80 = 180, with y unchanged.
  EXPECT_EQ(cursor.x, 180.0f);
  EXPECT_EQ(cursor.y, 20.0f);
}

TEST(GuiAdd, ASlotFilledWithoutALabelShowsNoneOfItsOldOne) {
  auto gui = makeGui();
  Widget& w = gui->widgets[140];
  w.text.text = strdup("Chapter of another book");
  w.text.width = 90, w.text.height = 20, w.text.cachedWidth = 195;
  // Refilling a slot without a label drops the old text, its sizes and its cached width.
  add(gui.get(), 140, WidgetButtonSquare, 0, 0, 195, 40);
  EXPECT_EQ(w.text.text, nullptr);
  EXPECT_EQ(w.text.width, 0u);
  EXPECT_EQ(w.text.cachedWidth, 0.0f);
}

// A label is drawn one texel a pixel at a whole pixel: at fractional scales a
// slot's width has a fraction the label's texture (its truncated width) lacks.
TEST(GuiDraw, LabelsAreDrawnAtTheirOwnSizeOnWholePixels) {
  TextSlot label{};
  label.width = 150, label.height = 27;  // laid out in a slot 150.75 wide
  // The size comes from the texture. x rounds 10.4 to 10; y centres the label in the 60-high slot,
  // 20.6 + (60 - 27) / 2 = 37.1, rounded to 37.
  const LabelPlace at = labelPlace(label, 10.4f, 20.6f, 60.0f);
  EXPECT_EQ(at.w, 150.0f);
  EXPECT_EQ(at.h, 27.0f);
  EXPECT_EQ(at.x, 10.0f);
  EXPECT_EQ(at.y, 37.0f);  // 20.6 + 16.5, rounded
}

TEST(GuiSlots, RoleTableCoversEverySlotOnceWithItsParent) {
  u32 seen[kSlotCount] = {};
  for (u32 i = 0; i < kSlotRoleCount; ++i)
    for (u32 s = kSlotRoles[i].first; s <= kSlotRoles[i].last; ++s) ++seen[s];
  for (u32 s = 0; s < kSlotCount; ++s) EXPECT_EQ(seen[s], 1u) << "slot " << s;
  // A slot's parent comes from its role: covers under 1, entries under 113, dialog slots under
  // 223.
  EXPECT_EQ(slotRole(50)->parent, 1u);
  EXPECT_EQ(slotRole(200)->parent, 113u);
  EXPECT_EQ(slotRole(228)->parent, 223u);
  EXPECT_STREQ(slotRole(SlotBack)->label, "Back");
  EXPECT_EQ(slotRole(SlotBack)->icon, u32(IconBack));
}

}  // namespace
