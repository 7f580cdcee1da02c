// The layout builder: every slot emptied, then filled from the application's
// state. So far the library's top bar and the reading screen's frame (the
// sidebar panel, "Back" and "Hide Sidebar", or the strip that shows it again);
// the cover grid, the sidebar's content and the dialogs join here.
#include "gui/gui.h"

namespace {

constexpr f32 kBarGrey = 0.125f;

WidgetStyle standardStyle(f32 P) { return {5 * P, {0.18f, 0.18f, 0.18f, 1}, {0.25f, 0.25f, 0.25f, 1}}; }
WidgetStyle barStyle(f32 margin) { return {margin, {kBarGrey, kBarGrey, kBarGrey, 1}, {0.25f, 0.25f, 0.25f, 1}}; }

void panel(Gui* gui, u32 slot, f32 x, f32 y, f32 w, f32 h, f32 grey) {
  LayoutCursor c{x, y, w, h, 0, CursorStay};
  const WidgetStyle style{0, {grey, grey, grey, 1}, {grey, grey, grey, 1}};
  guiAddButton(gui, slot, nullptr, WidgetPanel, &c, &style, nullptr);
}

// Rules 1 to 7: each item only while the canvas still has room for it after those to its left.
void libraryTopBar(Gui* gui, const LayoutState* state) {
  const f32 P = gui->scale, W = gui->canvasWidth;
  const WidgetStyle standard = standardStyle(P);
  f32 U = 60 * P, x = 10 * P;
  if (W - 10 * P >= 210 * P) {
    const bool signedIn = state->userName && state->userName[0];
    LayoutCursor c{10 * P, 10 * P, 200 * P, 40 * P, 0, CursorStay};
    const u32 slot = signedIn ? SlotAccount : SlotSignIn;
    guiAddButton(gui, slot, signedIn ? state->userName : "Sign in", WidgetButton, &c, &standard, nullptr);
    if (signedIn) U = 20 * P + gui->widgets[slot].h;
    x = 210 * P;
  }
  x += 15 * P;
  const f32 rowY = U / 2 - 20 * P;
  if (W - 10 * P >= x + 80 * P) {
    LayoutCursor c{x, rowY, 40 * P, 40 * P, 0, CursorRight};
    guiAddButton(gui, SlotBooksFolder, nullptr, WidgetButtonLeft, &c, &standard, &kIconRects[IconBooksFolder - 1]);
    guiAddButton(gui, SlotRefresh, nullptr, WidgetButtonRight, &c, &standard, &kIconRects[IconRefresh - 1]);
    x += 80 * P;
  }
  if (W - 10 * P >= x + 150 * P) {
    LayoutCursor c{x, rowY, 150 * P, 40 * P, 0, CursorStay};
    guiAddButton(gui, SlotCoverSize, nullptr, WidgetSlider, &c, &standard, nullptr);
    x += 150 * P;
  }
  if (W - 10 * P >= x + 90 * P) {
    LayoutCursor c{W - 100 * P, rowY, 40 * P, 40 * P, 0, CursorStay};
    guiAddButton(gui, SlotAbout, "?", WidgetButton, &c, &standard, nullptr);
    x = W - 100 * P;
  }
  if (W - 10 * P >= x + 40 * P) {
    LayoutCursor c{W - 50 * P, rowY, 40 * P, 40 * P, 0, CursorStay};
    guiAddButton(gui, SlotLibraryFullScreen, nullptr, WidgetButton, &c, &standard, &kIconRects[IconFullScreen - 1]);
  }
  panel(gui, SlotTopBar, 0, 0, W, U, kBarGrey);
}

void placeIcon(Widget* w, f32 x, f32 y, f32 h) {
  w->iconX = x, w->iconY = y, w->iconH = h;
  w->iconW = w->icon.h > 0.0f ? h * (w->icon.w / w->icon.h) : 0.0f;
}

// Rules 9, 10.1, 10.10 and 10.11; the reading screen lies one canvas width to the right.
void readingFrame(Gui* gui, const LayoutState* state) {
  const f32 P = gui->scale, W = gui->canvasWidth, H = gui->canvasHeight;
  const f32 L = state->sidebarHidden ? 10 * P : 220 * P;
  if (state->sidebarHidden) {
    LayoutCursor c{W, 0, L, H, 0, CursorStay};
    const WidgetStyle bar = barStyle(0);
    guiAddButton(gui, SlotShowSidebar, nullptr, WidgetButtonSquare, &c, &bar, &kIconRects[IconShowSidebar - 1]);
    Widget* strip = &gui->widgets[SlotShowSidebar];
    strip->iconX = W, strip->iconY = H / 2 - 40 * P, strip->iconW = 10 * P, strip->iconH = 80 * P;
    return;
  }
  const WidgetStyle bar = barStyle(10 * P);
  LayoutCursor c{W, 0, L, 40 * P, 0, CursorStay};
  guiAddButton(gui, SlotBack, "Back", WidgetButtonSquare, &c, &bar, &kIconRects[IconBack - 1]);
  Widget* back = &gui->widgets[SlotBack];
  placeIcon(back, W + 25 * P, 10 * P, back->h - 20 * P);
  // Its height is known only once the label is made; then it moves to the bottom.
  c = {W, 0, L, 40 * P, 0, CursorStay};
  guiAddButton(gui, SlotHideSidebar, "Hide Sidebar", WidgetButtonSquare, &c, &bar, &kIconRects[IconHideSidebar - 1]);
  Widget* hide = &gui->widgets[SlotHideSidebar];
  hide->y = H - hide->h;
  placeIcon(hide, W + 10 * P, hide->y + 10 * P, hide->h - 20 * P);
  panel(gui, SlotSidebar, W, 0, L, H, kBarGrey);
}

}  // namespace

void buildLayout(Gui* gui, const LayoutState* state) {
  for (Widget& w : gui->widgets) w.kind = WidgetNone;
  libraryTopBar(gui, state);
  readingFrame(gui, state);
}
