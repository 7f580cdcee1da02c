// The layout builder: every slot emptied, then filled from the application's
// state. The library screen (x 0 … W) holds the top bar and the cover grid, the
// reading screen (x W … 2W) the sidebar; both are built on every rebuild, and
// the open dialog over the library screen last, as it is placed by what the
// grid shows.
#include "gui/gui.h"

#include "books/book.h"
#include "library/files.h"
#include "library/library.h"
#include "view/reading.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr f32 kBarGrey = 0.125f;
constexpr f32 kGroupGrey = 0.155f;
constexpr u32 kMaxCovers = SlotLastCover - SlotFirstCover + 1;
constexpr u32 kNoEntry = 0xFFFFFFFFu;  // a cover slot left empty
constexpr u32 kMaxContents = SlotLastContents - SlotFirstContents + 1;
constexpr f32 kMarkerTints[3][4] = {{0.0588235f, 0.5098039f, 0.6549020f, 1},
                                    {0.8823529f, 0.3647059f, 0.8627451f, 1},
                                    {0.8823529f, 0.8235294f, 0.3647059f, 1}};
constexpr const char* kEmptyLibraryHint = "No books yet. Choose your books folder with the folder button above.";

WidgetStyle standardStyle(f32 P) { return {5 * P, {0.18f, 0.18f, 0.18f, 1}, {0.25f, 0.25f, 0.25f, 1}}; }
WidgetStyle barStyle(f32 margin) { return {margin, {kBarGrey, kBarGrey, kBarGrey, 1}, {0.25f, 0.25f, 0.25f, 1}}; }

const AtlasRect* iconOf(u32 slot) {
  const u32 icon = slotRole(slot)->icon;
  return icon ? &kIconRects[icon - 1] : nullptr;
}

void panel(Gui* gui, u32 slot, f32 x, f32 y, f32 w, f32 h, f32 grey, u32 parent = 0) {
  LayoutCursor c{x, y, w, h, parent, CursorStay};
  const WidgetStyle style{0, {grey, grey, grey, 1}, {grey, grey, grey, 1}};
  guiAddButton(gui, slot, nullptr, WidgetPanel, &c, &style, nullptr);
}

// A labelled or iconic slot with the kind, label and icon its role names.
void button(Gui* gui, u32 slot, WidgetKind kind, LayoutCursor* c, const WidgetStyle& style) {
  const SlotRole* role = slotRole(slot);
  guiAddButton(gui, slot, role->label, kind, c, &style, iconOf(slot));
  gui->widgets[slot].dimmed = 0;
}

void placeIcon(Widget* w, f32 x, f32 y, f32 h) {
  w->iconX = x, w->iconY = y, w->iconH = h;
  w->iconW = w->icon.h > 0.0f ? h * (w->icon.w / w->icon.h) : 0.0f;
}

bool sameName(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

const LibraryEntry* entryNamed(const Library* library, const char* name) {
  for (u32 i = 0; library && name && i < library->count; ++i)
    if (sameName(library->entries[i].name, name)) return &library->entries[i];
  return nullptr;
}

// ---- Library screen ----

// Each item of the bar only while the canvas still has room for it after those to its left.
void libraryTopBar(Gui* gui, const Settings* settings) {
  const f32 P = gui->scale, W = gui->canvasWidth;
  const WidgetStyle standard = standardStyle(P);
  f32 U = 60 * P, x = 10 * P;
  if (W - 10 * P >= 210 * P) {
    const bool signedIn = settings && settings->userName[0];
    LayoutCursor c{10 * P, 10 * P, 200 * P, 40 * P, 0, CursorStay};
    const u32 slot = signedIn ? SlotAccount : SlotSignIn;
    guiAddButton(gui, slot, signedIn ? settings->userName : slotRole(SlotSignIn)->label, WidgetButton, &c, &standard,
                 nullptr);
    if (signedIn) U = 20 * P + gui->widgets[slot].h;
    x = 210 * P;
  }
  x += 15 * P;
  const f32 rowY = U / 2 - 20 * P;
  if (W - 10 * P >= x + 80 * P) {
    LayoutCursor c{x, rowY, 40 * P, 40 * P, 0, CursorRight};
    button(gui, SlotBooksFolder, WidgetButtonLeft, &c, standard);
    button(gui, SlotRefresh, WidgetButtonRight, &c, standard);
    x += 80 * P;
  }
  if (W - 10 * P >= x + 150 * P) {
    LayoutCursor c{x, rowY, 150 * P, 40 * P, 0, CursorStay};
    guiAddButton(gui, SlotCoverSize, nullptr, WidgetSlider, &c, &standard, nullptr);
    x += 150 * P;
  }
  if (W - 10 * P >= x + 90 * P) {
    LayoutCursor c{W - 100 * P, rowY, 40 * P, 40 * P, 0, CursorStay};
    button(gui, SlotAbout, WidgetButton, &c, standard);
    x = W - 100 * P;
  }
  if (W - 10 * P >= x + 40 * P) {
    LayoutCursor c{W - 50 * P, rowY, 40 * P, 40 * P, 0, CursorStay};
    button(gui, SlotLibraryFullScreen, WidgetButton, &c, standard);
  }
  panel(gui, SlotTopBar, 0, 0, W, U, kBarGrey);
}

// Width over height of an entry's cover: 0 while it is being made (it takes no
// room), the service's or measured proportion when making it failed or when
// the cover was let go off screen.
f32 coverAspect(const LibraryEntry& e) {
  if (e.cover.width > 0 && e.cover.height > 0) return f32(e.cover.width) / f32(e.cover.height);
  if (!e.coverFailed && !e.coverReleased) return 0.0f;
  const f32 heightToWidth = e.heightToWidth > 0.0f && std::isfinite(e.heightToWidth) ? e.heightToWidth : 1.5f;
  return 1.0f / heightToWidth;
}

struct CoverPlace {
  f32 x, y, w, h;  // y from the grid's top
};

// Around every cover a gap, and under it a band for its title (gui units;
// times the GUI scale).
constexpr f32 kCoverGap = 10.0f;
constexpr f32 kTitleBand = 22.0f;

// Justified rows: visit(entry, place) for every entry in order, the place
// being the cover's own rectangle; returns the rows' total height. Each cover
// has `gap` before it, the row ends with one, and `band` under each row holds
// the titles.
template <typename Visit>
f32 justifiedRows(const Library* library, f32 base, f32 available, f32 gap, f32 band, Visit visit) {
  const u32 count = library ? library->count : 0;
  f32 top = 0.0f;
  for (u32 first = 0; first < count;) {
    // A row takes entries while their widths at the base height and their
    // gaps fit; one that alone is wider forms a row by itself. Covers still
    // being made fit anywhere, without a gap.
    u32 end = first;
    f32 width = 0.0f, gaps = gap;
    while (end < count) {
      const f32 w = coverAspect(library->entries[end]) * base;
      const f32 g = w > 0.0f ? gap : 0.0f;
      if (width + w + gaps + g <= available || end == first) {
        width += w;
        gaps += g;
        ++end;
        if (width + gaps > available) break;
      } else {
        break;
      }
    }
    // A short row (the last one, or one of covers still being made) keeps the base height.
    const f32 room = available - gaps > 1.0f ? available - gaps : 1.0f;
    const bool stretched = width > 0.0f && room / width <= 1.5f;
    const f32 coverHeight = stretched || width > room ? base * (room / width) : base;
    f32 x = gap;
    for (u32 i = first; i < end; ++i) {
      const f32 w = coverAspect(library->entries[i]) * coverHeight;
      visit(i, CoverPlace{x, top + gap, w, coverHeight});
      x += w > 0.0f ? w + gap : 0.0f;
    }
    top += gap + coverHeight + band;
    first = end;
  }
  return count ? top + gap : 0.0f;
}

void clearCoverSlot(Widget* w) {
  free(w->entryName);
  w->entryName = nullptr;
  w->cover = {};
  w->entryIndex = kNoEntry;
  w->kind = WidgetNone;
}

// What the library shows of a book: its title, else its key's file name.
const char* shownTitle(const LibraryEntry& e) {
  if (e.title && e.title[0]) return e.title;
  const char* slash = e.name ? strrchr(e.name, '/') : nullptr;
  return slash ? slash + 1 : e.name;
}

// Every cover has its title under it, on one line cut with an ellipsis, so
// it never runs under its neighbours.
void coverTitleLabel(Gui* gui, Widget* w, const LibraryEntry& e) {
  if (!gui->renderer) return;
  const char* title = shownTitle(e);
  if (!title || w->w <= 0.0f) return;
  refreshTextSlot(gui->renderer, gui->drawContext, gui->textBridge, &gui->textFormat, &w->text, title, w->w,
                  2 * gui->scale, AlignCentred, kTitleBand * gui->scale);
}

// Puts the download dialog's opener back on the slot that now shows the same
// book (by name; by place in the list for a book without one), or closes the
// dialog when that book is no longer in view.
void followDialogOpener(Gui* gui, bool wasOpen, const char* openerName, u32 openerEntry) {
  if (gui->dialog != DialogDownload) return;
  for (u32 s = SlotFirstCover; wasOpen && s <= SlotLastCover; ++s) {
    const Widget& w = gui->widgets[s];
    const bool same = openerName ? sameName(w.entryName, openerName) : !w.entryName && w.entryIndex == openerEntry;
    if (w.kind == WidgetCover && same) {
      gui->dialogOpener = s;
      return;
    }
  }
  gui->dialog = DialogNone;
}

// ---- Reading screen ----

struct Column {
  f32 x, u, y;  // left edge, width, next free y
};

void contentRow(Gui* gui, const Column& col, u32 first, const WidgetKind* kinds, u32 n) {
  const f32 P = gui->scale;
  const WidgetStyle standard = standardStyle(P);
  const f32 part = std::floor(col.u / f32(n));
  LayoutCursor c{col.x, col.y, part, 40 * P, SlotSidebarContent, CursorRight};
  for (u32 i = 0; i < n; ++i) {
    c.w = i + 1 == n ? col.u - f32(n - 1) * part : part;
    button(gui, first + i, kinds[i], &c, standard);
  }
}

// The checkboxes, the pointer modes, the reading direction for
// books that are not our own container, and the uninstall button for a
// downloaded book.
void settingsGroup(Gui* gui, Column* col, const Book* book, const Library* library) {
  const f32 P = gui->scale;
  const WidgetStyle toggles{0, {0.18f, 0.18f, 0.18f, 1}, {0.25f, 0.25f, 0.25f, 1}};
  panel(gui, SlotSettingsGroup, col->x, col->y, col->u, 0, kGroupGrey, SlotSidebarContent);
  LayoutCursor c{col->x + 15 * P, col->y + 15 * P, col->u - 15 * P, 40 * P, SlotSidebarContent, CursorDown};
  guiAddCheckbox(gui, SlotScrollToZoom, slotRole(SlotScrollToZoom)->label, &c, &toggles);
  guiAddCheckbox(gui, SlotFollowPageTurn, slotRole(SlotFollowPageTurn)->label, &c, &toggles);
  c.y += 15 * P;
  for (u32 s = SlotPointerGrab; s <= SlotPointerLook; ++s) guiAddRadio(gui, s, slotRole(s)->label, &c, &toggles);
  const bool open = book && book->pageCount != 0;
  if (open && book->kind != BookContainer) {
    c.y += 15 * P;
    guiAddRadio(gui, SlotLeftToRight, slotRole(SlotLeftToRight)->label, &c, &toggles);
    guiAddRadio(gui, SlotRightToLeft, slotRole(SlotRightToLeft)->label, &c, &toggles);
  }
  const LibraryEntry* entry = open ? entryNamed(library, book->key ? book->key : book->name) : nullptr;
  if (entry && entry->location == LocationDownloaded) {
    c.y += 15 * P;
    c.w = col->u - 30 * P;
    const WidgetStyle uninstall{5 * P, {0.38f, 0.18f, 0.18f, 1}, {0.6f, 0.3f, 0.3f, 1}};
    button(gui, SlotUninstall, WidgetButton, &c, uninstall);
  }
  gui->widgets[SlotSettingsGroup].h = c.y + 15 * P - col->y;
  col->y = c.y + 15 * P;
}

// A marker per set bookmark along the page slider; markers of one
// page stack upwards in slot order.
void bookmarkMarkers(Gui* gui, const Column& col, f32 b, const ReadingState* reading) {
  if (!reading || reading->pageCount == 0) return;
  const f32 P = gui->scale;
  for (u32 k = 0; k < 3; ++k) {
    const i32 page = reading->bookmark[k];
    if (page < 0 || u32(page) > reading->pageCount) continue;
    u32 below = 0;
    for (u32 j = 0; j < k; ++j) below += reading->bookmark[j] == page;
    const f32 f = f32(page) / f32(reading->pageCount);
    const f32 mx = reading->direction == 1 ? col.x + col.u - 20 * P - f * (col.u - 33 * P)
                                           : col.x + 13 * P + f * (col.u - 33 * P);
    LayoutCursor c{mx, b + 17 * P - 5 * P * f32(below), 8 * P, 16 * P, SlotSidebarContent, CursorStay};
    const WidgetStyle tint{0, {kMarkerTints[k][0], kMarkerTints[k][1], kMarkerTints[k][2], kMarkerTints[k][3]}, {}};
    guiAddButton(gui, SlotBookmarkMarker1 + k, nullptr, WidgetImage, &c, &tint, nullptr);
    gui->widgets[SlotBookmarkMarker1 + k].icon = kIconRects[IconBookmarkMarker - 1];
  }
}

// Under the slider, the pages shown; a click on it asks for a page.
void pageNumber(Gui* gui, Column* col, f32 y, const ReadingState* reading) {
  char text[64];
  pageNumberText(text, sizeof text, reading);
  if (!text[0]) return;
  const f32 P = gui->scale;
  const WidgetStyle quiet{5 * P, {0, 0, 0, 0}, {0.25f, 0.25f, 0.25f, 1}};
  LayoutCursor c{col->x, y, col->u, 30 * P, SlotSidebarContent, CursorDown};
  guiAddButton(gui, SlotPageNumber, text, WidgetButton, &c, &quiet, nullptr);
  gui->numberedPage = reading->pageIndex;
  gui->widgets[SlotPageNumber].dimmed = 0;
  col->y = c.y + 10 * P > col->y ? c.y + 10 * P : col->y;
}

// The first 80 contents entries one below the other, the outer corners of the list rounded.
void contentsList(Gui* gui, Column* col, const Book* book, const ReadingState* reading) {
  if (!book || book->pageCount == 0 || book->contentsCount <= 1 || !book->contents) return;
  const f32 P = gui->scale;
  const WidgetStyle standard = standardStyle(P);
  const u32 shown = book->contentsCount < kMaxContents ? book->contentsCount : kMaxContents;
  const u32 pageCount = reading ? reading->pageCount : book->pageCount;
  LayoutCursor c{col->x, col->y, col->u, 40 * P, SlotSidebarContent, CursorDown};
  for (u32 i = 0; i < shown; ++i) {
    const WidgetKind kind = i == 0                         ? WidgetButtonTop
                            : i == book->contentsCount - 1 ? WidgetButtonBottom
                                                           : WidgetButtonSquare;
    const ContentsEntry& entry = book->contents[i];
    // An entry without a name is known by its page.
    char page[32];
    snprintf(page, sizeof page, "Page %llu", static_cast<unsigned long long>(entry.pageIndex) + 1);
    const char* label = entry.name && entry.name[0] ? entry.name : page;
    guiAddButton(gui, SlotFirstContents + i, label, kind, &c, &standard, nullptr);
    gui->widgets[SlotFirstContents + i].dimmed = book->partialContents && u64(entry.pageIndex) + 1 >= pageCount;
  }
  col->y = c.y + 10 * P;
}

// The sidebar and its groups; the reading screen lies one canvas width to the right.
void readingScreen(Gui* gui, const Book* book, const Library* library, const Settings* settings,
                   const ReadingState* reading) {
  const f32 P = gui->scale, W = gui->canvasWidth, H = gui->canvasHeight;
  const bool hidden = settings && settings->sidebarHidden;
  const f32 L = hidden ? 10 * P : 220 * P;
  // The radios show the pointer mode and the open book's reading direction.
  for (u32 mode = 0; mode < 3; ++mode)
    gui->widgets[SlotPointerGrab + mode].state = settings && settings->pointerMode == i32(mode);
  const i32 direction = reading ? reading->direction : 0;
  gui->widgets[SlotLeftToRight].state = direction != 1;
  gui->widgets[SlotRightToLeft].state = direction == 1;
  // 9.
  if (hidden) {
    LayoutCursor c{W, 0, L, H, 0, CursorStay};
    const WidgetStyle bar = barStyle(0);
    button(gui, SlotShowSidebar, WidgetButtonSquare, &c, bar);
    Widget* strip = &gui->widgets[SlotShowSidebar];
    strip->iconX = W, strip->iconY = H / 2 - 40 * P, strip->iconW = 10 * P, strip->iconH = 80 * P;
    return;
  }
  // 10.1
  const WidgetStyle bar = barStyle(10 * P);
  LayoutCursor c{W, 0, L, 40 * P, 0, CursorStay};
  button(gui, SlotBack, WidgetButtonSquare, &c, bar);
  Widget* back = &gui->widgets[SlotBack];
  placeIcon(back, W + 25 * P, 10 * P, back->h - 20 * P);
  const f32 backHeight = back->h;
  // 10.2, 10.3
  Column col{W + 10 * P, 195 * P, backHeight + 10 * P};
  const WidgetKind rowKinds[4] = {WidgetButtonTopLeft, WidgetButtonSquare, WidgetButtonSquare, WidgetButtonTopRight};
  contentRow(gui, col, SlotZoomOut, rowKinds, 4);
  col.y += 40 * P;
  // 10.4
  if (settings && settings->settingsExpanded) settingsGroup(gui, &col, book, library);
  // 10.5
  const WidgetStyle standard = standardStyle(P);
  c = {col.x, col.y, col.u, 40 * P, SlotSidebarContent, CursorDown};
  button(gui, SlotNextPage, WidgetButtonSquare, &c, standard);
  c.h = 40 * P;
  button(gui, SlotPreviousPage, WidgetButtonBottom, &c, standard);
  col.y = c.y + 15 * P;
  // 10.6, 10.7
  const WidgetKind bookmarkKinds[3] = {WidgetButtonLeft, WidgetButtonSquare, WidgetButtonRight};
  contentRow(gui, col, SlotSetBookmark1, bookmarkKinds, 3);
  const f32 b = col.y + 40 * P;
  bookmarkMarkers(gui, col, b, reading);
  // 10.8
  c = {col.x, b + 30 * P, col.u, 40 * P, SlotSidebarContent, CursorStay};
  guiAddButton(gui, SlotPagePosition, nullptr, WidgetSlider, &c, &standard, nullptr);
  col.y = b + 85 * P;
  pageNumber(gui, &col, b + 70 * P, reading);
  // 10.9
  contentsList(gui, &col, book, reading);
  // 10.10 The height comes from the label, then the place at the bottom.
  c = {W, 0, L, 40 * P, 0, CursorStay};
  button(gui, SlotHideSidebar, WidgetButtonSquare, &c, bar);
  Widget* hide = &gui->widgets[SlotHideSidebar];
  hide->y = H - hide->h;
  placeIcon(hide, W + 10 * P, hide->y + 10 * P, hide->h - 20 * P);
  // 10.11
  panel(gui, SlotSidebar, W, 0, L, H, kBarGrey);
  // 10.12 The content scrolls between "Back" and "Hide Sidebar" when it is taller than that.
  Widget* content = &gui->widgets[SlotSidebarContent];
  content->parent = 0;
  if (col.y > H - hide->h) {
    content->kind = WidgetScrollArea;
    content->x = W, content->y = 0, content->w = L, content->h = col.y - backHeight;
    content->trackX = W + L - 10 * P, content->trackY = backHeight, content->trackW = 10 * P;
    content->trackH = H - hide->h - backHeight;
  } else {
    content->scroll = 0.0f;
  }
}

// ---- Dialogs ----

void dialogButton(Gui* gui, u32 slot, const char* text, WidgetKind kind, LayoutCursor* c, const WidgetStyle& style) {
  guiAddButton(gui, slot, text, kind, c, &style, nullptr);
  gui->widgets[slot].dimmed = 0;
  c->h = 60 * gui->scale;
}

// The go-to dialog over the book, beside the sidebar: the field with the
// digits typed so far, then Cancel.
void goToPageDialog(Gui* gui, const ReadingState* reading, const WidgetStyle& style) {
  const f32 P = gui->scale, W = gui->canvasWidth, H = gui->canvasHeight;
  const u32 pages = reading ? reading->pageCount : 0;
  const Widget& sidebar = gui->widgets[SlotSidebar].kind != WidgetNone ? gui->widgets[SlotSidebar]
                                                                        : gui->widgets[SlotShowSidebar];
  const f32 left = W + sidebar.w;
  f32 x = left + (W - sidebar.w - 300 * P) / 2;
  x = x < left ? left : x;
  LayoutCursor c{x, H / 3 - 60 * P, 300 * P, 60 * P, SlotDialogLayer, CursorDown};
  char text[160];
  if (gui->pageEntryRefused)
    snprintf(text, sizeof text, "No page %s: pages are 1 to %u", gui->pageEntry, pages);
  else
    snprintf(text, sizeof text, "Go to page (1 to %u): %s_", pages, gui->pageEntry);
  gui->focused = SlotPageEntry;
  dialogButton(gui, SlotPageEntry, text, WidgetButtonTop, &c, style);
  dialogButton(gui, SlotCancel, slotRole(SlotCancel)->label, WidgetButtonBottom, &c, style);
}

// Every key and gesture over the screen shown, lines aligned on their left.
void keysHelp(Gui* gui) {
  const f32 P = gui->scale, W = gui->canvasWidth;
  const f32 x = gui->screen == ScreenReading ? W + 40 * P : 40 * P;
  // Opaque: the rounded fill is drawn in overlapping pieces.
  const WidgetStyle panel{20 * P, {0.08f, 0.08f, 0.08f, 1}, {0.08f, 0.08f, 0.08f, 1}};
  LayoutCursor c{x, 40 * P, W - 80 * P, 0, SlotDialogLayer, CursorStay};
  guiAddButton(gui, SlotKeysHelp, nullptr, WidgetButton, &c, &panel, nullptr);
  Widget* w = &gui->widgets[SlotKeysHelp];
  w->dimmed = 0;
  if (!gui->renderer || w->w <= 0.0f) return;
  refreshTextSlot(gui->renderer, gui->drawContext, gui->textBridge, &gui->textFormat, &w->text, kKeysHelpText, w->w,
                  20 * P, AlignLeading);
  w->h = f32(w->text.height);
}

void dialogs(Gui* gui, const Library* library, const ReadingState* reading) {
  const f32 P = gui->scale, W = gui->canvasWidth, H = gui->canvasHeight;
  if (gui->dialog == DialogDownload) {
    const Widget& opener = gui->widgets[gui->dialogOpener < kSlotCount ? gui->dialogOpener : 0];
    const bool valid = opener.kind == WidgetCover && library && opener.entryIndex < library->count;
    if (!valid) gui->dialog = DialogNone;
  }
  if (gui->dialog < DialogSignIn || gui->dialog > DialogHelp) {
    gui->dialog = DialogNone;
    return;
  }
  WidgetStyle style = standardStyle(P);
  style.margin = 10 * P;
  const f32 U = gui->widgets[SlotTopBar].h;
  LayoutCursor layer{0, 0, 0, 0, 0, CursorStay};
  const WidgetStyle clear{0, {0, 0, 0, 0}, {0, 0, 0, 0}};
  guiAddButton(gui, SlotDialogLayer, nullptr, WidgetModal, &layer, &clear, nullptr);
  if (gui->dialog == DialogHelp) {
    keysHelp(gui);
    return;
  }
  if (gui->dialog == DialogGoToPage) {
    goToPageDialog(gui, reading, style);
    return;
  }
  const bool focusOutside = gui->focused >= 1 && gui->focused <= SlotDialogLayer;
  LayoutCursor c{10 * P, U - 5 * P, 200 * P, 60 * P, SlotDialogLayer, CursorDown};
  switch (gui->dialog) {
    case DialogSignIn:
    case DialogSignOut: {
      const u32 slot = gui->dialog == DialogSignIn ? SlotSignInWithGoogle : SlotSignOut;
      if (focusOutside) gui->focused = slot;
      dialogButton(gui, slot, slotRole(slot)->label, WidgetButtonTop, &c, style);
      dialogButton(gui, SlotCancel, slotRole(SlotCancel)->label, WidgetButtonBottom, &c, style);
      break;
    }
    case DialogDownload: {
      const Widget& cover = gui->widgets[gui->dialogOpener];
      const LibraryEntry& entry = library->entries[cover.entryIndex];
      const f32 scroll = gui->widgets[SlotCoverGrid].kind == WidgetScrollArea ? gui->widgets[SlotCoverGrid].scroll : 0;
      f32 x = cover.x + cover.w;
      if (W - x < 300 * P) x = cover.x - 300 * P;
      x = x > W - 300 * P ? W - 300 * P : x;
      x = x < 0 ? 0 : x;
      f32 y = cover.y + cover.h / 2 - std::round(scroll) - 90 * P;
      y = y > H - 180 * P ? H - 180 * P : y;
      y = y < 0 ? 0 : y;
      c = {x, y, 300 * P, 60 * P, SlotDialogLayer, CursorDown};
      if (focusOutside) gui->focused = SlotDownloadHigh;
      char text[128];
      snprintf(text, sizeof text, slotRole(SlotDownloadHigh)->label, f64(entry.highSizeMB));
      dialogButton(gui, SlotDownloadHigh, text, WidgetButtonTop, &c, style);
      snprintf(text, sizeof text, slotRole(SlotDownloadLow)->label, f64(entry.lowSizeMB));
      dialogButton(gui, SlotDownloadLow, text, WidgetButtonSquare, &c, style);
      dialogButton(gui, SlotCancel, slotRole(SlotCancel)->label, WidgetButtonBottom, &c, style);
      break;
    }
    case DialogAbout: {
      gui->focused = SlotAboutText;
      c.x = W - 210 * P;
      dialogButton(gui, SlotAboutText, kAboutText, WidgetButton, &c, style);
      break;
    }
    default: break;
  }
}

}  // namespace

void layoutLibraryGrid(Gui* gui, const Library* library) {
  const f32 P = gui->scale, W = gui->canvasWidth, H = gui->canvasHeight;
  f32 s = gui->widgets[SlotCoverSize].value;
  s = s > 0.0f ? (s < 1.0f ? s : 1.0f) : 0.0f;  // NaN too becomes 0
  // 1.
  const f32 base = 256 * P * ((s + 0.28f) * (s + 0.28f) + 0.4f);
  const f32 available = W - 10 * P;
  const f32 gap = kCoverGap * P, band = kTitleBand * P;
  const f32 top = gui->widgets[SlotTopBar].kind != WidgetNone ? gui->widgets[SlotTopBar].h : 0.0f;
  // 2, 3. The rows' height first: the scroll offset decides which covers are in view.
  const f32 total = justifiedRows(library, base, available, gap, band, [](u32, const CoverPlace&) {});
  // 4.
  Widget* grid = &gui->widgets[SlotCoverGrid];
  grid->parent = 0;
  grid->x = 0, grid->y = top, grid->w = W, grid->h = total;
  grid->trackX = W - 10 * P, grid->trackY = top, grid->trackW = 10 * P, grid->trackH = H - top;
  if (top + total > H) {
    grid->kind = WidgetScrollArea;
    const f32 range = total - (H - top);
    grid->scroll = grid->scroll > 0.0f ? (grid->scroll < range ? grid->scroll : range) : 0.0f;
  } else {
    grid->kind = WidgetNone;
    grid->scroll = 0.0f;
  }
  const f32 offset = grid->scroll;
  // 5. The download dialog's book is found again after the slots are dealt anew.
  // (A full rebuild has emptied the kinds already: a cover slot is known by
  // what it held, which stays until the slots are cleared here.)
  const bool openerShown = gui->dialog == DialogDownload && gui->dialogOpener >= SlotFirstCover &&
                           gui->dialogOpener <= SlotLastCover && gui->widgets[gui->dialogOpener].entryIndex != kNoEntry;
  const Widget& opener = gui->widgets[openerShown ? gui->dialogOpener : 0];
  char* openerName = openerShown && opener.entryName ? strdup(opener.entryName) : nullptr;
  const u32 openerEntry = opener.entryIndex;
  for (u32 slot = SlotFirstCover; slot <= SlotLastCover; ++slot) clearCoverSlot(&gui->widgets[slot]);
  u32 next = SlotFirstCover;
  justifiedRows(library, base, available, gap, band, [&](u32 index, const CoverPlace& p) {
    const f32 y = top + p.y;
    if (next - SlotFirstCover >= kMaxCovers) return;
    if (p.x + p.w < 0 || p.x > W - 10 * P || y + p.h + band < offset + top || y > offset + H) return;
    const LibraryEntry& e = library->entries[index];
    Widget* w = &gui->widgets[next++];
    w->kind = WidgetCover;
    w->parent = SlotCoverGrid;
    w->x = p.x, w->y = y, w->w = p.w, w->h = p.h;
    w->cover = e.cover;
    w->entryIndex = index;
    w->entryName = e.name ? strdup(e.name) : nullptr;
    const f32 alpha = e.location == LocationOnline ? 0.5f : 1.0f;
    w->colour[0] = w->colour[1] = w->colour[2] = 1.0f, w->colour[3] = alpha;
    w->dimmed = 0;
    coverTitleLabel(gui, w, e);
  });
  followDialogOpener(gui, openerShown, openerName, openerEntry);
  free(openerName);
  // 6. Presses between covers belong to the GUI, not to whatever lies behind.
  LayoutCursor c{0, top, W - 10 * P, total, 0, CursorStay};
  const WidgetStyle clear{0, {0, 0, 0, 0}, {0, 0, 0, 0}};
  guiAddButton(gui, SlotCoverHitArea, nullptr, WidgetPanel, &c, &clear, nullptr);
}

void buildLayout(Gui* gui, const Book* book, const Library* library, const Settings* settings,
                 const ReadingState* reading) {
  for (Widget& w : gui->widgets) w.kind = WidgetNone;
  // Library screen: rules 1 to 8.
  libraryTopBar(gui, settings);
  layoutLibraryGrid(gui, library);
  // With no books at all the screen says what to do, and the folder button
  // carries the focus until the user moves it. A list not read yet (null)
  // says nothing: the hint would flash, and its focus stay, before the books arrive.
  if (library && library->count == 0) {
    const f32 P = gui->scale;
    LayoutCursor c{10 * P, gui->widgets[SlotTopBar].h + 20 * P, gui->canvasWidth - 20 * P, 40 * P, 0, CursorStay};
    const WidgetStyle label{10 * P, {0, 0, 0, 0}, {0, 0, 0, 0}};
    guiAddButton(gui, SlotEmptyLibraryHint, kEmptyLibraryHint, WidgetButton, &c, &label, nullptr);
    if (gui->focused == 0 && gui->screen == ScreenLibrary && gui->widgets[SlotBooksFolder].kind != WidgetNone)
      gui->focused = SlotBooksFolder;
  }
  // Reading screen: rules 9 and 10.
  readingScreen(gui, book, library, settings, reading);
  // The dialog over the library screen.
  dialogs(gui, library, reading);
}

void pageNumberText(char* out, u32 size, const ReadingState* reading) {
  if (size == 0) return;
  out[0] = 0;
  if (!reading || reading->pageCount == 0) return;
  const ShownPages shown = shownPages(reading);
  if (shown.first == shown.last) snprintf(out, size, "page %u of %u", shown.first + 1, reading->pageCount);
  else snprintf(out, size, "%u\u2013%u of %u", shown.first + 1, shown.last + 1, reading->pageCount);
}

const char* const kKeysHelpText =
    "Right, Left: the next or previous spread; zoomed in, across the page first\n"
    "Space, Page Down: the next spread; zoomed in, down the page first\n"
    "Shift+Space, Page Up: the previous spread; zoomed in, up the page first\n"
    "Home, End: the first or last spread\n"
    "Ctrl+G, a click on the page number: go to a page\n"
    "Up, Down: move the view up or down\n"
    "=, -, 0: zoom in, out, fit the page\n"
    "Ctrl with =, -, 0: a larger, smaller or the usual interface\n"
    "F, F11: full screen; Escape leaves it\n"
    "H: hide or show the sidebar\n"
    "Escape, Backspace: back to the library\n"
    "Tab, Shift+Tab, Enter: move between the buttons and press one\n"
    "Ctrl+Q: quit\n"
    "?, F1: this list\n"
    "\n"
    "Drag a page to turn it, or flick it; click or tap a page to turn it\n"
    "Drag with the book zoomed in to move the view\n"
    "The wheel moves the view, or zooms with Scroll to zoom; Ctrl and the wheel zoom\n"
    "Two fingers pinch to zoom\n"
    "On the library: Up and Down scroll the covers; click a cover to read it";
