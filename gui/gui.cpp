// Filling slots, hit testing, pointer and wheel input, the focus order and the
// GUI's keys. Everything here is plain state: drawing lives in draw.cpp and
// label textures in text.cpp.
#include "gui/gui.h"

#include <cmath>

namespace {

const Widget& parentOf(const Gui* gui, const Widget& w) { return gui->widgets[w.parent < kSlotCount ? w.parent : 0]; }

// While a dialog is open only the dialog layer and its children take input.
bool inActiveLayer(const Gui* gui, u32 slot) {
  if (gui->dialog == DialogNone) return true;
  const Widget& w = gui->widgets[slot];
  return w.kind == WidgetModal || parentOf(gui, w).kind == WidgetModal;
}

struct Rect {
  f32 x, y, w, h;
};

bool contains(const Rect& r, f32 x, f32 y) { return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h; }

f32 distanceTo(const Rect& r, f32 x, f32 y) {
  const f32 dx = x < r.x ? r.x - x : (x > r.x + r.w ? x - (r.x + r.w) : 0.0f);
  const f32 dy = y < r.y ? r.y - y : (y > r.y + r.h ? y - (r.y + r.h) : 0.0f);
  return std::sqrt(dx * dx + dy * dy);
}

// The rectangle a slot takes input in: a slider's knob, a scroll area's track,
// children of a scroll area moved up by its offset.
Rect inputRect(const Gui* gui, u32 slot) {
  const Widget& w = gui->widgets[slot];
  Rect r{w.x, w.y, w.w, w.h};
  if (w.kind == WidgetSlider) {
    // The whole track: a press off the knob moves the knob there.
    const f32 k = 0.85f * w.h;
    r = {w.x, w.y + (w.h - k) / 2, w.w, k};
  } else if (w.kind == WidgetScrollArea) {
    r = {w.trackX, w.trackY, w.trackW, w.trackH};
  }
  const Widget& parent = parentOf(gui, w);
  if (parent.kind == WidgetScrollArea) r.y -= parent.scroll;
  return r;
}

f32 scrollRange(const Widget& area) {
  const f32 range = area.h - area.trackH;
  return range > 0.0f ? range : 0.0f;
}

f32 clampf(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

void refreshLabel(Gui* gui, Widget* w, const char* text, f32 width, f32 margin, TextAlignment alignment) {
  if (!gui->renderer) return;
  refreshTextSlot(gui->renderer, gui->drawContext, gui->textBridge, &gui->textFormat, &w->text, text, width, margin,
                  alignment);
}

void dropLabel(Gui* gui, Widget* w) {
  if (!w->text.text && w->text.texture.width == 0) return;
  if (gui->drawContext) context_defer_release(gui->drawContext, &w->text.texture);
  free(w->text.text);
  w->text = {};
}

void advance(LayoutCursor* cursor, const Widget& w) {
  if (cursor->direction == CursorDown) cursor->y += w.h;
  else if (cursor->direction == CursorRight) cursor->x += w.w;
}

void placeFromCursor(Widget* w, u32 kind, const LayoutCursor* cursor, const WidgetStyle* style) {
  w->kind = kind;
  for (int i = 0; i < 4; ++i) w->colour[i] = style->colour[i];
  w->x = cursor->x;
  w->y = cursor->y;
  w->w = cursor->w;
  w->h = cursor->h;
  w->parent = cursor->parent;
}

void addToggle(Gui* gui, u32 slot, WidgetKind kind, const char* text, LayoutCursor* cursor, const WidgetStyle* style) {
  if (slot >= kSlotCount) return;
  Widget* w = &gui->widgets[slot];
  placeFromCursor(w, kind, cursor, style);
  refreshLabel(gui, w, text, cursor->w, style->margin, AlignLeading);
  advance(cursor, *w);
}

}  // namespace

// ---- Building slots ----

void guiAddButton(Gui* gui, u32 slot, const char* text, WidgetKind kind, LayoutCursor* cursor,
                  const WidgetStyle* style, const AtlasRect* icon) {
  if (slot >= kSlotCount) return;
  Widget* w = &gui->widgets[slot];
  placeFromCursor(w, kind, cursor, style);
  if (text) {
    refreshLabel(gui, w, text, cursor->w, style->margin, AlignCentred);
    if (w->h < f32(w->text.height)) w->h = f32(w->text.height);
  } else {
    dropLabel(gui, w);  // a label kept from what the slot showed before would be shown again
  }
  for (int i = 0; i < 4; ++i) w->hoverColour[i] = style->hoverColour[i];
  if (icon && icon->h > 0.0f) {
    w->icon = *icon;
    w->iconH = w->h - 2 * style->margin;
    w->iconW = w->iconH * (icon->w / icon->h);
    w->iconY = w->y + style->margin;
    w->iconX = text ? w->x + style->margin : w->x + w->w / 2 - w->iconW / 2;
  }
  advance(cursor, *w);
}

void guiAddCheckbox(Gui* gui, u32 slot, const char* text, LayoutCursor* cursor, const WidgetStyle* style) {
  addToggle(gui, slot, WidgetCheckbox, text, cursor, style);
}

void guiAddRadio(Gui* gui, u32 slot, const char* text, LayoutCursor* cursor, const WidgetStyle* style) {
  addToggle(gui, slot, WidgetRadio, text, cursor, style);
}

// ---- Hit testing ----

u32 guiHitTest(const Gui* gui, f32 x, f32 y, bool touch) {
  // 1. Nearest input rectangle of the slots that act; on a tie the later slot wins.
  u32 nearest = 0;
  f32 best = INFINITY;
  for (u32 i = 0; i < kSlotCount; ++i) {
    const u32 kind = gui->widgets[i].kind;
    if (kind == WidgetNone || kind == WidgetPanel || kind == WidgetCover || kind == WidgetScrollArea) continue;
    if (!inActiveLayer(gui, i)) continue;
    const f32 d = distanceTo(inputRect(gui, i), x, y);
    if (d <= best) {
      best = d;
      nearest = i;
    }
  }
  // 2. Inside it, or within a finger's slack of it.
  const f32 slack = touch ? 5.0f * gui->scale : 0.0f;
  if (nearest != 0 && best <= slack) return nearest;
  // 3. Otherwise the last slot of any kind that contains the point.
  u32 found = 0;
  for (u32 i = 0; i < kSlotCount; ++i)
    if (gui->widgets[i].kind != WidgetNone && inActiveLayer(gui, i) && contains(inputRect(gui, i), x, y)) found = i;
  return found;
}

u32 guiScrollAreaAt(const Gui* gui, f32 x, f32 y) {
  u32 found = 0;
  for (u32 i = 0; i < kSlotCount; ++i) {
    const Widget& w = gui->widgets[i];
    if (w.kind != WidgetScrollArea) continue;
    if (gui->dialog != DialogNone && parentOf(gui, w).kind != WidgetModal) continue;
    if (contains(Rect{w.x, w.y, w.w, w.h}, x, y)) found = i;
  }
  return found;
}

// ---- Pointer ----

namespace {

void wheelScroll(Gui* gui, f32 x, f32 y, f32 wheel) {
  for (u32 i = 0; i < kSlotCount; ++i) {
    Widget& w = gui->widgets[i];
    if (w.kind != WidgetScrollArea || !contains(Rect{w.x, w.y, w.w, w.h}, x, y)) continue;
    if (i == 0) return;  // the canvas root never scrolls
    w.scroll = clampf(wheel * 120.0f * gui->scale + w.scroll, 0.0f, scrollRange(w));
    return;
  }
}

// The pressed scroll area's scrollbar: a press off the thumb centres the thumb
// under the pointer, a press on it and every drag move it by the pointer's travel.
void dragScrollbar(Gui* gui, Widget* area, f32 y, bool pressNow) {
  const f32 range = scrollRange(*area);
  if (area->h <= 0.0f || range <= 0.0f) return;
  const f32 t = area->trackH * area->trackH / area->h;
  const f32 travel = area->trackH - t;
  if (travel <= 0.0f) return;
  const f32 thumbTop = area->scroll / range * travel + area->trackY;
  f32 offset;
  if (pressNow && (y < thumbTop || y > thumbTop + t)) offset = (y - area->trackY - t / 2) / travel * range;
  else offset = (y - gui->lastY) / travel * range + area->scroll;
  area->scroll = clampf(offset, 0.0f, range);
}

}  // namespace

bool guiPointer(Gui* gui, f32 x, f32 y, bool down, bool touch, f32 wheel) {
  // 1. Canvas coordinates.
  x -= gui->offsetX;
  y -= gui->offsetY;
  // 2. The wheel scrolls the first scroll area under the pointer.
  if (wheel != 0.0f) wheelScroll(gui, x, y, wheel);
  // 3. What the pointer is over.
  const u32 hit = guiHitTest(gui, x, y, touch);
  gui->clicked = 0;
  const bool pressNow = !gui->pointerDown && down;
  if (!gui->pointerDown && !down) {
    // 4. A move with no button.
    gui->pressed = 0;
    gui->hovered = hit;
    gui->lastX = x;
    gui->lastY = y;
    return hit != 0;
  }
  if (pressNow) {
    gui->pressed = hit;
    gui->pressX = x;
    gui->pressY = y;
    gui->hovered = 0;
    if (gui->dialog != DialogNone && hit == 0) {
      guiCloseDialog(gui);
      gui->layoutWanted = 1;
    }
  } else if (!down) {
    // 5. A release clicks only the slot that took the press.
    if (gui->pressed != 0 && hit == gui->pressed) {
      gui->clicked = hit;
      Widget& w = gui->widgets[hit];
      if (w.kind == WidgetCheckbox) w.state = !w.state;
    }
    gui->hovered = gui->dragScrollArea ? 0 : hit;
    gui->dragScrollArea = 0;
    // Nothing is held any more: a slider that still counted as pressed would
    // keep applying its value over every other change. Its last value is
    // applied once more, for a drag whose release came before any frame.
    gui->released = gui->pressed;
    gui->pressed = 0;
    gui->lastX = x;
    gui->lastY = y;
    gui->pointerDown = 0;
    return hit != 0;
  }
  // 6. A press or a drag: a vertical drag of more than 10 pixels scrolls the
  // content under it and cancels the press, except on sliders and scrollbars.
  gui->focused = 0;
  const u32 pressedKind = gui->widgets[gui->pressed].kind;
  if (pressedKind != WidgetSlider && pressedKind != WidgetScrollArea && std::fabs(y - gui->pressY) > 10.0f)
    gui->dragScrollArea = guiScrollAreaAt(gui, x, y);
  if (gui->dragScrollArea != 0) {
    gui->widgets[gui->dragScrollArea].scroll -= y - gui->lastY;
    gui->pressed = 0;
  }
  // 7. The pressed slider or scrollbar follows the pointer.
  if (gui->pressed != 0) {
    Widget* p = &gui->widgets[gui->pressed];
    if (p->kind == WidgetSlider && p->w - p->h != 0.0f)
      p->value = clampf((x - (p->x + p->h / 2)) / (p->w - p->h), 0.0f, 1.0f);
    else if (p->kind == WidgetScrollArea)
      dragScrollbar(gui, p, y, pressNow);
  }
  // 8.
  gui->lastX = x;
  gui->lastY = y;
  gui->pointerDown = down;
  return hit != 0;
}

// ---- Focus ----

namespace {

bool live(const Gui* gui, u32 slot) { return slot < kSlotCount && gui->widgets[slot].kind != WidgetNone; }

// Live, and wholly inside its scroll area's window when it has one.
bool reachable(const Gui* gui, u32 slot) {
  if (!live(gui, slot)) return false;
  const Widget& w = gui->widgets[slot];
  const Widget& p = parentOf(gui, w);
  if (p.kind != WidgetScrollArea) return true;
  return w.y - p.scroll >= p.trackY && w.y + w.h - p.scroll <= p.trackY + p.trackH;
}

// The lowest reachable slot above from (up to the last cover), else 0.
u32 scanUp(const Gui* gui, u32 from) {
  for (u32 i = from + 1; i <= SlotLastCover; ++i)
    if (reachable(gui, i)) return i;
  return 0;
}

// The highest reachable slot below from (down to the first cover), else 0.
u32 scanDown(const Gui* gui, u32 from) {
  for (u32 i = from > SlotLastCover + 1 ? SlotLastCover + 1 : from; i-- > SlotFirstCover;)
    if (reachable(gui, i)) return i;
  return 0;
}

u32 orElse(u32 slot, u32 fallback) { return slot ? slot : fallback; }

u32 account(const Gui* gui) { return live(gui, SlotSignIn) ? SlotSignIn : SlotAccount; }

u32 libraryNext(const Gui* gui, u32 f) {
  switch (f) {
    case 0: return account(gui);
    case SlotSignIn:
    case SlotAccount: return SlotBooksFolder;
    case SlotBooksFolder: return SlotRefresh;
    case SlotRefresh: return SlotCoverSize;
    case SlotCoverSize: return SlotAbout;
    case SlotAbout: return SlotLibraryFullScreen;
    case SlotLibraryFullScreen: return orElse(scanUp(gui, SlotCoverHitArea), account(gui));
    case SlotCancel: return gui->dialog == DialogDownload ? gui->dialogOpener : SlotBooksFolder;
    case SlotSignInWithGoogle:
    case SlotSignOut: return SlotCancel;
    case SlotAboutText: return SlotLibraryFullScreen;
    case SlotDownloadHigh: return SlotDownloadLow;
    case SlotDownloadLow: return SlotCancel;
    default: break;
  }
  if (f <= SlotLastCover - 1) return orElse(scanUp(gui, f), account(gui));
  return account(gui);  // the last cover, the bar and everything of the other screen
}

u32 libraryPrevious(const Gui* gui, u32 f) {
  switch (f) {
    case 0:
    case SlotSignIn:
    case SlotAccount: return orElse(scanDown(gui, SlotTopBar), SlotLibraryFullScreen);
    case SlotBooksFolder: return account(gui);
    case SlotRefresh: return SlotBooksFolder;
    case SlotCoverSize: return SlotRefresh;
    case SlotAbout: return SlotCoverSize;
    case SlotLibraryFullScreen: return SlotAbout;
    case SlotCancel:
      return gui->dialog == DialogDownload ? SlotDownloadLow
             : gui->dialog == DialogSignOut ? SlotSignOut
                                            : SlotSignInWithGoogle;
    case SlotSignInWithGoogle: return SlotSignIn;
    case SlotSignOut: return SlotAccount;
    case SlotAboutText: return SlotAbout;
    case SlotDownloadHigh: return gui->dialogOpener;
    case SlotDownloadLow: return SlotDownloadHigh;
    default: break;
  }
  if (f <= SlotFirstCover) return SlotLibraryFullScreen;
  return orElse(scanDown(gui, f), SlotLibraryFullScreen);
}

// The page number is left out of the walk: it lies under the slider but
// its slot comes before the page buttons, and Ctrl+G does what it does.
bool walked(const Gui* gui, u32 slot) { return slot != SlotPageNumber && live(gui, slot); }

u32 liveAbove(const Gui* gui, u32 from) {
  for (u32 i = from + 1; i <= SlotLastContents; ++i)
    if (walked(gui, i)) return i;
  return 0;
}

u32 liveBelow(const Gui* gui, u32 from) {
  for (u32 i = from; i-- > SlotZoomOut;)
    if (walked(gui, i)) return i;
  return 0;
}

u32 readingStep(const Gui* gui, u32 f, bool next) {
  if (!live(gui, SlotSidebar)) return f == 0 ? u32(SlotShowSidebar) : 0;
  if (f == 0) return next ? SlotBack : SlotHideSidebar;
  if (f == SlotHideSidebar) return next ? SlotBack : liveBelow(gui, SlotHideSidebar);
  if (f == SlotBack) return next ? SlotZoomOut : SlotHideSidebar;
  if (f == SlotZoomOut) return next ? liveAbove(gui, f) : SlotBack;
  if (f > SlotZoomOut && f <= SlotLastContents) return next ? liveAbove(gui, f) : liveBelow(gui, f);
  return 0;
}

}  // namespace

u32 guiFocusNext(const Gui* gui) {
  return gui->screen == ScreenReading ? readingStep(gui, gui->focused, true) : libraryNext(gui, gui->focused);
}

u32 guiFocusPrevious(const Gui* gui) {
  return gui->screen == ScreenReading ? readingStep(gui, gui->focused, false) : libraryPrevious(gui, gui->focused);
}

void guiRevealFocused(Gui* gui) {
  if (!live(gui, gui->focused)) return;
  const Widget& w = gui->widgets[gui->focused];
  if (w.parent == 0 || w.parent >= kSlotCount) return;
  Widget& area = gui->widgets[w.parent];
  if (area.kind != WidgetScrollArea) return;
  const f32 o = area.scroll;
  const f32 below = area.trackY + area.trackH - (w.y + w.h - o);  // room under the slot's bottom
  const f32 above = area.trackY - (w.y - o);                      // window top below the slot's top
  if (below <= 0.0f) area.scroll = o - below;
  if (above >= 0.0f) area.scroll -= above;
}

GuiKeyResult guiKey(Gui* gui, GuiKey key, bool shift) {
  GuiKeyResult result{};
  if (key == GuiKeyTab) {
    gui->focused = shift ? guiFocusPrevious(gui) : guiFocusNext(gui);
    if (gui->focused < SlotDialogLayer) guiCloseDialog(gui);
    guiRevealFocused(gui);
    result.rebuild = true;
  } else if (key == GuiKeyEnter) {
    // Only what the focus frame shows is activated: without one, Enter would
    // repeat whatever the mouse clicked last.
    gui->clicked = 0;
    if (guiFocusShown(gui)) {
      gui->clicked = gui->focused;
      Widget& w = gui->widgets[gui->focused];
      if (w.kind == WidgetCheckbox) w.state = !w.state;
    }
    switch (gui->dialog) {
      case DialogAbout: gui->focused = SlotAbout; break;
      case DialogSignOut: gui->focused = SlotAccount; break;
      case DialogSignIn: gui->focused = SlotSignIn; break;
      case DialogDownload: gui->focused = gui->dialogOpener; break;
      case DialogGoToPage: gui->focused = 0; break;
      default: break;
    }
    if (gui->focused == SlotHideSidebar || gui->focused == SlotShowSidebar) gui->focused = 0;
    result.runClicks = true;
  }
  return result;
}

bool guiFocusShown(const Gui* gui) {
  if (gui->focused == 0 || gui->focused >= kSlotCount) return false;
  const u32 kind = gui->widgets[gui->focused].kind;
  return kind != WidgetNone && kind != WidgetPanel && kind != WidgetScrollArea && kind != WidgetModal;
}

// ---- Dialogs ----

// The dialog's slots go at once, not at the next layout: until then they would
// still be drawn, and with no dialog open they would take input like any other.
void guiCloseDialog(Gui* gui) {
  gui->dialog = DialogNone;
  for (u32 slot = SlotDialogLayer; slot < kSlotCount; ++slot) gui->widgets[slot].kind = WidgetNone;
  gui->widgets[SlotPageEntry].kind = WidgetNone;
  gui->widgets[SlotKeysHelp].kind = WidgetNone;
}

// ---- Scale ----

void guiSetScale(Gui* gui, f32 dpiScale, f32 uiScale) {
  gui->scale = dpiScale * uiScale;
  if (gui->textFormat.fonts == nullptr || gui->textFormat.sizeKey != 16.0f * gui->scale)
    remakeTextFormat(&gui->textFormat, gui->scale);
}

void guiReleaseLabels(Gui* gui) {
  for (Widget& w : gui->widgets) {
    if (gui->drawContext) context_defer_release(gui->drawContext, &w.text.texture);
    free(w.text.text);
    w.text = {};
    free(w.entryName);
    w.entryName = nullptr;
  }
}
