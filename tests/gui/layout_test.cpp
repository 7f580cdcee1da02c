// The layout builder on plain records: the library's top bar at several widths,
// the cover grid's justified rows and its 100 slots, the sidebar's settings
// group, markers and contents, the download dialog's place, both focus orders
// and the hint on an empty library. Labels need the headless renderer; only the
// last tests make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "books/book.h"
#include "gui/gui.h"
#include "library/files.h"
#include "library/library.h"
#include "view/reading.h"

namespace {

// Tolerance for positions that come out of divisions, such as 219.23 or 438.46; the expected
// tables round them to two decimals, and 0.05 absorbs that rounding.
constexpr f32 kNear = 0.05f;

// A cover of width over height `aspect`; 0: still being made.
LibraryEntry cover(f32 aspect, EntryLocation location = LocationUserFolder) {
  // Value-initialised, so a cover with aspect 0 keeps a 0 × 0 size; the grid cases treat that as a
  // cover still being made, taking no width and no gap.
  LibraryEntry e{};
  // The height is fixed at 1000 and the width is rounded to the nearest integer. So 0.5 gives 500
  // × 1000, 2.0 gives 2000 × 1000 and 4.0 gives 4000 × 1000. The comma operator keeps both
  // assignments under the if.
  if (aspect > 0) e.cover.width = u32(aspect * 1000 + 0.5f), e.cover.height = 1000;
  e.location = location;
  return e;
}

// A cover that could not be made, sized by its height-to-width ratio. At the base height 358.4, a
// ratio of 2.0 gives 179.2 wide. A ratio of 0 falls back to 1.5, giving 358.4 / 1.5 = 238.93 wide.
LibraryEntry failedCover(f32 heightToWidth) {
  LibraryEntry e{};
  e.coverFailed = 1;
  e.heightToWidth = heightToWidth;
  return e;
}

// Holds every record buildLayout reads. A test sets fields, then calls build. Because build
// re-points the library at `entries` each time, the vector may be assigned, resized or cleared
// between builds.
struct Layout {
  std::unique_ptr<Gui> gui = std::make_unique<Gui>();
  Settings settings{};
  std::vector<LibraryEntry> entries;
  Library library{};
  Book book{};
  std::vector<ContentsEntry> contents;
  ReadingState reading{};

  // The defaults of 1010 × 600 at scale 1 are what most expectations rest on: the sidebar at x
  // 1010, 220 wide, and the grid window of 540 under the 60-pixel bar.
  explicit Layout(f32 width = 1010, f32 height = 600, f32 scale = 1) {
    *gui = {};
    gui->canvasWidth = width, gui->canvasHeight = height, gui->scale = scale;
    gui->widgets[SlotCoverSize].value = 0.72f;  // base row height 256 × 1.4 = 358.4
    // -1 marks a bookmark as unset. Leaving them at 0 would place bookmarks on page 0, which the
    // marker cases show as visible markers.
    reading.bookmark[0] = reading.bookmark[1] = reading.bookmark[2] = -1;
  }
  // Releases any labels built during the Layout's builds; labels only exist in the fixture that
  // has a renderer.
  ~Layout() { guiReleaseLabels(gui.get()); }
  // An open book of pageCount pages with `entries` contents entries, entry i at page i.
  void openBook(BookKind kind, u32 pageCount, u32 contentsCount = 0, const char* name = "Tales") {
    // Book holds a non-const char*, so the literal is cast. The same cast is used for the entry
    // and contents names below.
    book.kind = kind, book.pageCount = pageCount, book.name = const_cast<char*>(name);
    contents.resize(contentsCount);
    // Entry i is named "Chapter" and points at page i; the partial-contents and page-label tests
    // rely on this mapping.
    for (u32 i = 0; i < contentsCount; ++i) contents[i] = {const_cast<char*>("Chapter"), i};
    book.contentsCount = contentsCount;
    // Points into `contents`, so openBook must be called again after that vector changes size.
    book.contents = contents.data();
    // The reading state keeps its own page count. The markers and the page label read it rather
    // than the book's.
    reading.pageCount = pageCount;
  }
  void build() {
    // Re-pointed on every build because the entries vector may have reallocated since the last
    // one.
    library.count = u32(entries.size());
    library.entries = entries.data();
    buildLayout(gui.get(), &book, &library, &settings, &reading);
  }
  const Widget& operator[](u32 slot) const { return gui->widgets[slot]; }
  // A slot counts as laid out when its kind is anything but WidgetNone.
  bool live(u32 slot) const { return gui->widgets[slot].kind != WidgetNone; }
};

// ---- Library top bar ----

TEST(LayoutTopBar, ItemsAppearOnlyWhileTheCanvasHasRoomForThem) {
  // One row per canvas width and scale, listing which top-bar items are expected to be laid out.
  struct Case {
    f32 width, scale;
    bool account, folder, coverSize, about, fullScreen;
  };
  // As the canvas narrows, items drop out one by one. Once the account button no longer fits, at
  // 219 and below, it goes and the rest move left and reappear. At scale 2 every threshold
  // doubles: 440 keeps the account, 438 does not.
  const Case cases[] = {
      {1010, 1, true, true, true, true, true},
      {560, 1, true, true, true, true, true},      // the about button just fits after the slider
      {550, 1, true, true, true, false, true},
      {470, 1, true, true, true, false, false},    // the slider ends at 455 of the 460 available
      {320, 1, true, true, false, false, false},
      {220, 1, true, false, false, false, false},  // the account button alone
      {219, 1, false, true, false, true, true},    // too narrow for the account: the rest moves left
      {100, 1, false, false, false, false, true},
      {440, 2, true, false, false, false, false},
      {438, 2, false, true, false, true, true},
  };
  for (const Case& c : cases) {
    // A fresh Layout per case, so no widget state carries from one width to the next.
    Layout l(c.width, 600, c.scale);
    l.build();
    SCOPED_TRACE(testing::Message() << "width " << c.width << " scale " << c.scale);
    // When signed out, the account item lives in SlotSignIn; SlotAccount stays empty.
    EXPECT_EQ(l.live(SlotSignIn), c.account);
    EXPECT_FALSE(l.live(SlotAccount)) << "nobody signed in";
    EXPECT_EQ(l.live(SlotBooksFolder), c.folder);
    EXPECT_EQ(l.live(SlotRefresh), c.folder);
    EXPECT_EQ(l.live(SlotCoverSize), c.coverSize);
    EXPECT_EQ(l.live(SlotAbout), c.about);
    EXPECT_EQ(l.live(SlotLibraryFullScreen), c.fullScreen);
    // Every top-bar measure scales with P: at scale 2 the bar is 120 high and the folder button
    // starts at 450 after the account.
    const f32 P = c.scale;
    EXPECT_EQ(l[SlotTopBar].h, 60 * P);
    EXPECT_EQ(l[SlotTopBar].w, c.width);
    // Both anchor to the right edge: at 1010 wide the about button sits at 910 and full screen at
    // 960.
    if (c.about) { EXPECT_EQ(l[SlotAbout].x, c.width - 100 * P); }
    if (c.fullScreen) { EXPECT_EQ(l[SlotLibraryFullScreen].x, c.width - 50 * P); }
    // The folder button starts at 225 when the account button precedes it and at 25 when it does
    // not, times P.
    if (c.folder) { EXPECT_EQ(l[SlotBooksFolder].x, (c.account ? 225 : 25) * P); }
    // The refresh button follows the folder button 40 pixels to its right.
    if (c.folder) { EXPECT_EQ(l[SlotRefresh].x, l[SlotBooksFolder].x + 40 * P); }
    if (c.folder) { EXPECT_EQ(l[SlotBooksFolder].y, 10 * P) << "the row is centred in the bar"; }
  }
}

TEST(LayoutTopBar, ASignedInUserHasTheAccountButton) {
  Layout l;
  // Any non-empty user name counts as signed in. The sign-in slot then empties and the account
  // slot gets a plain button.
  strcpy(l.settings.userName, "Ada");
  l.build();
  EXPECT_FALSE(l.live(SlotSignIn));
  EXPECT_EQ(l[SlotAccount].kind, u32(WidgetButton));
  EXPECT_EQ(l[SlotTopBar].h, 60.0f) << "one line: 20 + 40";
}

// ---- Cover grid ----

struct Rect {
  // An expected cover rectangle in canvas pixels.
  f32 x, y, w, h;
};

TEST(LayoutGrid, JustifiedRowsStretchAtMostOneAndAHalfTimes) {
  // Canvas 1010 wide: rows are 1000 wide below the 60-pixel bar; base height
  // 358.4. A gap of 10 before each cover and at the row's end; the titles'
  // band of 22 under each row.
  struct Case {
    const char* what;
    std::vector<LibraryEntry> entries;
    std::vector<Rect> expected;
  };
  // Aspects 0.5, 4.0 and 2.0 give widths of 179.2, 1433.6 and 716.8 at the base height; `making`
  // has no size at all.
  const LibraryEntry half = cover(0.5f), wide = cover(4.0f), two = cover(2.0f), making = cover(0);
  const Case cases[] = {
      {"five of 179.2 and six gaps fill a row to 376 high; the short last row keeps the base height",
       {half, half, half, half, half, half, half},
       // 940 / 896 = 1.049; the next row 10 + 376 + 22 lower
       {{10, 70, 188, 376}, {208, 70, 188, 376}, {406, 70, 188, 376}, {604, 70, 188, 376}, {802, 70, 188, 376},
        {10, 478, 179.2f, 358.4f}, {199.2f, 478, 179.2f, 358.4f}}},
      {"a cover wider than the row stands alone, shrunk to fit between its gaps",
       {wide, half},
       {{10, 70, 980, 245}, {10, 347, 179.2f, 358.4f}}},
      {"covers being made take no room and no gap: one row takes them all",
       {making, making, making},
       {{10, 70, 0, 358.4f}, {10, 70, 0, 358.4f}, {10, 70, 0, 358.4f}}},
      {"after a wide row, the rest join one row beside the missing ones",
       {two, two, making, making, making},
       // 980 / 716.8 = 1.367: 490 high
       {{10, 70, 980, 490}, {10, 592, 980, 490}, {1000, 592, 0, 490}, {1000, 592, 0, 490}, {1000, 592, 0, 490}}},
      {"failed covers take their proportion, or 1.5 high for 1 wide",
       {half, making, failedCover(2.0f), failedCover(0)},
       // widths at the base 179.2 + 0 + 179.2 + 238.93 = 597.3 beside 40 of gaps: 960 / 597.3 > 1.5, not stretched
       {{10, 70, 179.2f, 358.4f}, {199.2f, 70, 0, 358.4f}, {199.2f, 70, 179.2f, 358.4f},
        {388.4f, 70, 238.93f, 358.4f}}},
      {"a row stretched by less than 1.5",
       {half, half, half, failedCover(1.5f)},
       // 3 × 179.2 + 238.93 = 776.53 beside 50 of gaps: × 950 / 776.53 to 438.46 high
       {{10, 70, 219.23f, 438.46f}, {239.23f, 70, 219.23f, 438.46f}, {468.46f, 70, 219.23f, 438.46f},
        {697.69f, 70, 292.31f, 438.46f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l(1010, 3000);  // tall enough for every row: all in view
    l.entries = c.entries;
    l.build();
    EXPECT_EQ(l[SlotCoverGrid].kind, u32(WidgetNone)) << "the rows fit";
    for (u32 i = 0; i < c.expected.size(); ++i) {
      // With every row in view, covers fill consecutive slots from SlotFirstCover in entry order.
      const Widget& w = l[SlotFirstCover + i];
      ASSERT_EQ(w.kind, u32(WidgetCover)) << i;
      EXPECT_EQ(w.entryIndex, i);
      EXPECT_EQ(w.parent, u32(SlotCoverGrid));
      EXPECT_NEAR(w.x, c.expected[i].x, kNear) << i;
      EXPECT_NEAR(w.y, c.expected[i].y, kNear) << i;
      EXPECT_NEAR(w.w, c.expected[i].w, kNear) << i;
      EXPECT_NEAR(w.h, c.expected[i].h, kNear) << i;
    }
    // The slot after the last expected cover must stay empty, so nothing is laid out twice.
    EXPECT_FALSE(l.live(SlotFirstCover + u32(c.expected.size())));
    const Rect& last = c.expected.back();
    // For the first case, 478 + 358.4 + 22 + 10 − 60 = 808.4.
    EXPECT_NEAR(l[SlotCoverHitArea].h, last.y + last.h + 22 + 10 - 60, kNear)
        << "the hit area spans the rows, their titles and the last gap";
    // The hit area is fully transparent.
    EXPECT_EQ(l[SlotCoverHitArea].colour[3], 0.0f);
  }
}

TEST(LayoutGrid, TheHundredAndFirstVisibleCoverGetsNoSlot) {
  Layout l;
  // 150 zero-width covers fit in one row, so all of them are in view and only the slot count
  // limits them.
  l.entries.assign(150, cover(0));  // one row of nothing: every cover is in view
  l.build();
  // Slots SlotFirstCover through SlotLastCover hold entries 0 onward in order, and the last one
  // holds entry 99.
  for (u32 s = SlotFirstCover; s <= SlotLastCover; ++s) {
    ASSERT_EQ(l[s].kind, u32(WidgetCover)) << s;
    EXPECT_EQ(l[s].entryIndex, s - SlotFirstCover);
  }
  EXPECT_EQ(l[SlotLastCover].entryIndex, 99u);
  u32 covers = 0;
  // Counting covers across every widget slot shows none spill outside the cover range.
  for (const Widget& w : l.gui->widgets) covers += w.kind == WidgetCover;
  EXPECT_EQ(covers, 100u) << "entries 100 on have no slot";
}

TEST(LayoutGrid, TallGridScrollsWithAClampedOffsetAndOnlyVisibleCoversGetSlots) {
  Layout l;
  // Each row is 10 + 376 + 22 = 408 high, so 8 × 408 + 10 = 3274.
  l.entries.assign(40, cover(0.5f));  // 8 rows of 5, 408 high with gap and title band, and the last gap: 3274
  // Entry 31 is online only; the check below expects it drawn half transparent.
  l.entries[31].location = LocationOnline;
  // A scroll far past the end, to see it clamped.
  l.gui->widgets[SlotCoverGrid].scroll = 1e6f;
  l.build();
  const Widget& grid = l[SlotCoverGrid];
  ASSERT_EQ(grid.kind, u32(WidgetScrollArea));
  EXPECT_NEAR(grid.h, 3274, kNear);
  EXPECT_EQ(grid.y, 60.0f);
  // The track runs at canvas width − 10 = 1000, from the bar's bottom at 60, over 600 − 60 = 540.
  EXPECT_EQ(grid.trackX, 1000.0f);
  EXPECT_EQ(grid.trackY, 60.0f);
  EXPECT_EQ(grid.trackH, 540.0f);
  // The largest scroll is the content height less the window: 3274 − 540 = 2734.
  EXPECT_NEAR(grid.scroll, 3274 - 540, kNear);
  // In view: content 2734 … 3274, the last two rows (the first of them by its titles).
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(l[SlotFirstCover + i].entryIndex, 30 + i);
  EXPECT_FALSE(l.live(SlotFirstCover + 10));
  // Slot 1 holds entry 31, the online one.
  EXPECT_EQ(l[SlotFirstCover + 1].colour[3], 0.5f) << "not downloaded: half transparent";
  EXPECT_EQ(l[SlotFirstCover].colour[3], 1.0f);
  // Back to the top once the rows fit.
  l.entries.resize(5);
  l.build();
  EXPECT_EQ(l[SlotCoverGrid].kind, u32(WidgetNone));
  EXPECT_EQ(l[SlotCoverGrid].scroll, 0.0f);
}

// ---- Sidebar ----

// Without labels every button keeps its 40 pixels: "Back" ends at 40, the view
// row runs 50 … 90, and so on.
TEST(LayoutSidebar, SettingsGroupByBookKindAndLocation) {
  struct Case {
    const char* what;
    BookKind kind;
    EntryLocation location;
    // Raw slot numbers of the settings items, in the order they stack.
    std::vector<u32> items;  // top to bottom
  };
  // Which items appear depends on kind and location. 124 and 125 are listed only for the cbz and
  // the pdf. 126 is listed only for the downloaded books. The container of the user's folder lists
  // just 119 … 123.
  const Case cases[] = {
      {"a downloaded cbz", BookCbz, LocationDownloaded, {119, 120, 121, 122, 123, 124, 125, 126}},
      {"a pdf of the user's folder", BookPdf, LocationUserFolder, {119, 120, 121, 122, 123, 124, 125}},
      {"our own container, downloaded", BookContainer, LocationDownloaded, {119, 120, 121, 122, 123, 126}},
      {"our own container of the user's folder", BookContainer, LocationUserFolder, {119, 120, 121, 122, 123}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    // The group is laid out only when expanded.
    l.settings.settingsExpanded = 1;
    l.openBook(c.kind, 10);
    // The entry is named like the book openBook opened, and its location is the one under test.
    l.entries = {cover(0.5f, c.location)};
    l.entries[0].name = const_cast<char*>("Tales");
    l.build();
    // The sidebar's left edge plus the content margin; items sit a further 15 in.
    const f32 x = 1010 + 10;
    const Widget& group = l[SlotSettingsGroup];
    ASSERT_EQ(group.kind, u32(WidgetPanel));
    // The group starts at 90, just below the view row that runs 50 … 90.
    EXPECT_EQ(group.y, 90.0f);
    EXPECT_EQ(group.parent, u32(SlotSidebarContent));
    f32 y = group.y + 15;
    u32 previous = 0;
    for (u32 s : c.items) {
      // Extra 15-pixel gaps come between 120 and 121, between 123 and 124, and before 126. For the
      // cbz, items start at 105, 145, 200, 240, 280, 335, 375 and 430, and y ends at 470.
      if ((s == 121 && previous == 120) || (s == 124 && previous == 123) || s == 126) y += 15;  // the gaps
      ASSERT_TRUE(l.live(s)) << s;
      EXPECT_EQ(l[s].x, x + 15) << s;
      EXPECT_EQ(l[s].y, y) << s;
      // The uninstall item is 15 narrower than the other items.
      EXPECT_EQ(l[s].w, s == SlotUninstall ? 165.0f : 180.0f) << s;
      EXPECT_EQ(l[s].parent, u32(SlotSidebarContent));
      y += 40;
      previous = s;
    }
    // Every slot of the settings range that a case does not list must be empty.
    for (u32 s = SlotScrollToZoom; s <= SlotUninstall; ++s)
      if (std::find(c.items.begin(), c.items.end(), s) == c.items.end()) { EXPECT_FALSE(l.live(s)) << s; }
    EXPECT_EQ(group.y + group.h, y + 15) << "15 below the last item";
    // Next page starts where the group ends: 485 for the cbz.
    EXPECT_EQ(l[SlotNextPage].y, y + 15) << "next page follows the group";
    if (l.live(SlotUninstall)) { EXPECT_EQ(l[SlotUninstall].colour[0], 0.38f); }
  }
}

TEST(LayoutSidebar, CollapsedGroupAndTheRowsAroundIt) {
  Layout l;
  // settingsExpanded stays 0, so the group is collapsed.
  l.openBook(BookContainer, 10);
  l.build();
  EXPECT_FALSE(l.live(SlotSettingsGroup));
  for (u32 s = SlotScrollToZoom; s <= SlotUninstall; ++s) EXPECT_FALSE(l.live(s)) << s;
  // The rows split the 195-pixel content column: 48 + 48 + 48 + 51 for the first, 65 × 3 for the
  // later one.
  const struct {
    u32 slot;
    WidgetKind kind;
    f32 x, y, w;
  } expected[] = {
      {115, WidgetButtonTopLeft, 1020, 50, 48},   {116, WidgetButtonSquare, 1068, 50, 48},
      {117, WidgetButtonSquare, 1116, 50, 48},    {118, WidgetButtonTopRight, 1164, 50, 51},
      {130, WidgetButtonSquare, 1020, 90, 195},   {131, WidgetButtonBottom, 1020, 130, 195},
      {132, WidgetButtonLeft, 1020, 185, 65},     {133, WidgetButtonSquare, 1085, 185, 65},
      {134, WidgetButtonRight, 1150, 185, 65},    {138, WidgetSlider, 1020, 255, 195},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(l[e.slot].kind, u32(e.kind)) << e.slot;
    EXPECT_EQ(l[e.slot].x, e.x) << e.slot;
    EXPECT_EQ(l[e.slot].y, e.y) << e.slot;
    EXPECT_EQ(l[e.slot].w, e.w) << e.slot;
  }
  EXPECT_EQ(l[SlotSidebar].x, 1010.0f);
  EXPECT_EQ(l[SlotSidebar].w, 220.0f);
  // Pinned to the canvas bottom: 600 − 40.
  EXPECT_EQ(l[SlotHideSidebar].y, 560.0f);
  EXPECT_FALSE(l.live(SlotSidebarContent)) << "everything fits";
  // direction is 0 by default, which selects left-to-right.
  EXPECT_TRUE(l[SlotLeftToRight].state) << "the radios show the reading direction";
  EXPECT_FALSE(l[SlotRightToLeft].state);
}

TEST(LayoutSidebar, BookmarkMarkersStackAndUnsetOnesAreNotShown) {
  // The bookmark row ends at b = 225; the content column is 1020 … 1215.
  struct Marker {
    bool shown;
    f32 x, y;
  };
  struct Case {
    const char* what;
    u32 pageCount;
    i32 direction;
    i32 bookmarks[3];
    Marker markers[3];
  };
  // Markers lie on 1033 + 162 × page / pageCount, mirrored to 1195 − 162 × page / pageCount when
  // right to left: page 4 of 10 is 1097.8, page 5 is 1114. Page pageCount itself is shown,
  // pageCount + 1 is not. Each later bookmark on an already marked page rises 5, from 242 to 237
  // to 232.
  const Case cases[] = {
      {"two on one page stack 5 apart", 10, 0, {4, 4, -1}, {{true, 1097.8f, 242}, {true, 1097.8f, 237}, {false, 0, 0}}},
      {"right to left runs from the right", 10, 1, {0, 10, 0},
       {{true, 1195, 242}, {true, 1033, 242}, {true, 1195, 237}}},
      {"past the end or unset", 10, 0, {11, -1, 5}, {{false, 0, 0}, {false, 0, 0}, {true, 1114, 242}}},
      {"three on one page", 8, 0, {8, 8, 8}, {{true, 1195, 242}, {true, 1195, 237}, {true, 1195, 232}}},
      {"no pages, no markers", 0, 0, {0, 0, 0}, {{false, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    l.openBook(BookCbz, c.pageCount);
    l.reading.direction = c.direction;
    for (u32 k = 0; k < 3; ++k) l.reading.bookmark[k] = c.bookmarks[k];
    l.build();
    // The bookmark buttons' row ends at 225 in every case, with or without markers.
    EXPECT_EQ(l[SlotSetBookmark1].y + l[SlotSetBookmark1].h, 225.0f);
    for (u32 k = 0; k < 3; ++k) {
      const Widget& m = l[SlotBookmarkMarker1 + k];
      // A marker is shown exactly when its slot holds an image.
      ASSERT_EQ(m.kind == WidgetImage, c.markers[k].shown) << k;
      if (!c.markers[k].shown) continue;
      EXPECT_NEAR(m.x, c.markers[k].x, kNear) << k;
      EXPECT_EQ(m.y, c.markers[k].y) << k;
      EXPECT_EQ(m.w, 8.0f);
      EXPECT_EQ(m.h, 16.0f);
      // Every marker uses the same icon rectangle, looked up at IconBookmarkMarker − 1.
      EXPECT_EQ(m.icon.u, kIconRects[IconBookmarkMarker - 1].u);
    }
  }
  // A lone second bookmark, to check its marker's red component.
  Layout l;
  l.openBook(BookCbz, 10);
  l.reading.bookmark[1] = 3;
  l.build();
  EXPECT_NEAR(l[SlotBookmarkMarker1 + 1].colour[0], 0.8823529f, 1e-6f) << "each marker has its bookmark's tint";
}

TEST(LayoutSidebar, ContentsListsOfOneTwoAndAHundredEntries) {
  struct Case {
    u32 count;
    u32 shown;
  };
  // A single entry gets no contents list at all. Two show both. A hundred fill only the 80
  // contents slots.
  for (const Case& c : {Case{1, 0}, Case{2, 2}, Case{100, 80}}) {
    SCOPED_TRACE(c.count);
    Layout l;
    l.openBook(BookContainer, 200, c.count);
    l.build();
    for (u32 i = 0; i < 80; ++i) {
      const Widget& w = l[SlotFirstContents + i];
      if (i >= c.shown) {
        EXPECT_EQ(w.kind, u32(WidgetNone)) << i;
        continue;
      }
      // The first entry is rounded at the top and the last at the bottom. With 100 entries the
      // last is never in a slot, so slot 79 stays square.
      const WidgetKind kind =
          i == 0 ? WidgetButtonTop : (i == c.count - 1 ? WidgetButtonBottom : WidgetButtonSquare);
      EXPECT_EQ(w.kind, u32(kind)) << i;
      // Below the slider and the page number under it.
      EXPECT_EQ(w.y, 335.0f + 40 * f32(i)) << i;
      EXPECT_EQ(w.x, 1020.0f);
      EXPECT_EQ(w.w, 195.0f);
    }
    const Widget& content = l[SlotSidebarContent];
    if (c.count == 100) {
      // 335 + 80 × 40 + 10 = 3545 of content below "Back"; the window between the bars.
      ASSERT_EQ(content.kind, u32(WidgetScrollArea));
      // The sidebar's content is measured below the 40-pixel Back button: 3545 − 40 = 3505.
      EXPECT_EQ(content.h, 3545.0f - 40);
      // The track hugs the sidebar's right edge less 10 (1220) and runs between the 40-pixel bars:
      // 600 − 40 − 40 = 520.
      EXPECT_EQ(content.trackX, 1010.0f + 220 - 10);
      EXPECT_EQ(content.trackY, 40.0f);
      EXPECT_EQ(content.trackH, 600.0f - 40 - 40);
    } else {
      EXPECT_EQ(content.kind, u32(WidgetNone));
    }
  }
}

TEST(LayoutSidebar, PartialContentsDimEntriesFromTheLastPageOn) {
  Layout l;
  l.openBook(BookContainer, 10, 12);
  // Entries at or past the last page (index 9) are expected dimmed, that is entries 9, 10 and 11.
  l.book.partialContents = 1;
  // Set before any build; the expectation below is the same whether build keeps or sets it.
  l.gui->widgets[SlotFirstContents + 11].dimmed = 1;
  l.build();
  for (u32 i = 0; i < 12; ++i) EXPECT_EQ(l[SlotFirstContents + i].dimmed, i + 1 >= 10 ? 1 : 0) << i;
  l.book.partialContents = 0;
  // With partial contents off, every dimmed flag returns to 0, so a build clears what an earlier
  // build set.
  l.build();
  for (u32 i = 0; i < 12; ++i) EXPECT_EQ(l[SlotFirstContents + i].dimmed, 0) << i;
}

TEST(LayoutSidebar, ThePageNumberSaysWhatTheSpreadShows) {
  struct Case {
    u32 pageCount, pageIndex;
    const char* want;
  } cases[] = {
      {30, 0, "page 1 of 30"},         {30, 12, "12\u2013" "13 of 30"}, {30, 11, "12\u2013" "13 of 30"},
      {30, 29, "page 30 of 30"},       {31, 30, "30\u2013" "31 of 31"}, {1, 0, "page 1 of 1"},
      {2, 1, "page 2 of 2"},           {0, 0, ""},
  };
  for (const Case& c : cases) {
    ReadingState reading{};
    reading.pageCount = c.pageCount, reading.pageIndex = c.pageIndex;
    char text[64];
    pageNumberText(text, sizeof text, &reading);
    EXPECT_STREQ(text, c.want) << c.pageCount << " " << c.pageIndex;
  }
  // A six-byte buffer takes five characters and the terminator.
  char small[6];
  ReadingState reading{};
  reading.pageCount = 300, reading.pageIndex = 120;
  pageNumberText(small, sizeof small, &reading);
  EXPECT_EQ(strlen(small), 5u) << "cut to the buffer";
}

TEST(LayoutSidebar, ThePageNumberLiesUnderTheSliderAndTheContentsBelowIt) {
  Layout l;
  l.openBook(BookPdf, 10, 3);
  l.reading.pageIndex = 4;
  l.build();
  ASSERT_TRUE(l.live(SlotPageNumber));
  EXPECT_EQ(l[SlotPageNumber].kind, u32(WidgetButton));
  EXPECT_EQ(l[SlotPageNumber].parent, u32(SlotSidebarContent));
  // Both checks below allow a gap: the number lies at or below the slider's bottom, and the
  // contents at or below the number's.
  EXPECT_GE(l[SlotPageNumber].y, l[SlotPagePosition].y + l[SlotPagePosition].h);
  EXPECT_EQ(l[SlotPageNumber].x, l[SlotPagePosition].x);
  EXPECT_GE(l[SlotFirstContents].y, l[SlotPageNumber].y + l[SlotPageNumber].h);
  // Without a book there is no number.
  Layout none;
  none.build();
  EXPECT_FALSE(none.live(SlotPageNumber));
}

TEST(LayoutDialogs, GoToPageOverTheBookAndHelpOverTheScreenShown) {
  Layout l;
  l.openBook(BookPdf, 30);
  l.gui->dialog = DialogGoToPage;
  l.build();
  EXPECT_TRUE(l.live(SlotDialogLayer));
  ASSERT_TRUE(l.live(SlotPageEntry));
  EXPECT_EQ(l[SlotPageEntry].parent, u32(SlotDialogLayer));
  EXPECT_TRUE(l.live(SlotCancel));
  // Opening Go to page moves the focus into the page entry.
  EXPECT_EQ(l.gui->focused, u32(SlotPageEntry));
  // Right of the sidebar, on the reading screen.
  EXPECT_GE(l[SlotPageEntry].x, 1010.0f + 220.0f);
  // The entry lies right of the sidebar's 1230 and ends by 2020.
  EXPECT_LE(l[SlotPageEntry].x + l[SlotPageEntry].w, 2020.0f);
  // The dialog's slots empty at once, without another build.
  guiCloseDialog(l.gui.get());
  EXPECT_FALSE(l.live(SlotPageEntry));
  for (i32 screen : {ScreenLibrary, ScreenReading}) {
    l.gui->screen = screen;
    l.gui->dialog = DialogHelp;
    l.build();
    ASSERT_TRUE(l.live(SlotKeysHelp)) << screen;
    // The help panel's x depends only on the screen: 1050 on the reading screen, 40 on the
    // library.
    EXPECT_EQ(l[SlotKeysHelp].x, screen == ScreenReading ? 1050.0f : 40.0f);
    EXPECT_FALSE(l.live(SlotCancel));
  }
  guiCloseDialog(l.gui.get());
  EXPECT_FALSE(l.live(SlotKeysHelp));
}

TEST(LayoutSidebar, HiddenSidebarIsOnlyTheStrip) {
  Layout l;
  l.openBook(BookContainer, 10, 5);
  l.settings.sidebarHidden = 1;
  l.build();
  EXPECT_EQ(l[SlotShowSidebar].kind, u32(WidgetButtonSquare));
  // Only a 10-pixel strip remains to bring the sidebar back.
  EXPECT_EQ(l[SlotShowSidebar].w, 10.0f);
  // Every slot from SlotSidebar to SlotBack, bar the strip, is empty.
  for (u32 s = SlotSidebar; s <= SlotBack; ++s)
    if (s != SlotShowSidebar) { EXPECT_FALSE(l.live(s)) << s; }
}

// ---- Dialogs ----

TEST(LayoutDialogs, DownloadDialogBesideItsCoverWithinTheCanvas) {
  struct Case {
    const char* what;
    u32 covers;
    f32 aspect, height, scroll;
    u32 opener;
    f32 x, y;
  };
  // The dialog is 300 wide and 180 high (three rows of 60), centred on its cover's middle: 70 +
  // 188 − 90 = 168. It goes right of the cover when 300 fit before the canvas edge, as at 198.
  // Otherwise it goes left, as at 802 − 300 = 502. Failing both it goes to x 0. It is then pushed
  // up to end at the canvas bottom (300 − 180 = 120) or down to 0. With a scroll of 600, slot 3
  // holds entry 5, whose middle lands at −24.
  const Case cases[] = {
      {"right of a cover with room", 5, 0.5f, 600, 0, 3, 198, 168},  // centre 70 + 188, − 90
      {"left of a cover at the right edge", 5, 0.5f, 600, 0, 7, 502, 168},
      {"no room on either side: at the left edge", 1, 4.0f, 600, 0, 3, 0, 102.5f},
      {"low canvas: the dialog's bottom at the canvas' bottom", 5, 0.5f, 300, 0, 4, 396, 120},
      {"scrolled up past the top: at the top", 15, 0.5f, 600, 600, 3, 198, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l(1010, c.height);
    l.entries.assign(c.covers, cover(c.aspect));
    // Only entry 0 gets a high-resolution size.
    l.entries[0].highSizeMB = 12.34f;
    l.gui->widgets[SlotCoverGrid].scroll = c.scroll;
    l.build();  // the covers are in their slots before a cover can open the dialog
    l.gui->dialog = DialogDownload;
    l.gui->dialogOpener = c.opener;
    // A focus outside the dialog moves to its first button.
    l.gui->focused = SlotBooksFolder;
    l.build();
    ASSERT_EQ(l.gui->dialog, DialogDownload);
    EXPECT_EQ(l[SlotDialogLayer].kind, u32(WidgetModal));
    EXPECT_EQ(l[SlotDownloadHigh].kind, u32(WidgetButtonTop));
    EXPECT_EQ(l[SlotDownloadHigh].x, c.x);
    EXPECT_EQ(l[SlotDownloadHigh].y, c.y);
    EXPECT_EQ(l[SlotDownloadHigh].w, 300.0f);
    EXPECT_EQ(l[SlotDownloadLow].kind, u32(WidgetButtonSquare));
    EXPECT_EQ(l[SlotDownloadLow].y, c.y + 60);
    EXPECT_EQ(l[SlotCancel].kind, u32(WidgetButtonBottom));
    EXPECT_EQ(l[SlotCancel].y, c.y + 120);
    EXPECT_EQ(l[SlotCancel].parent, u32(SlotDialogLayer));
    EXPECT_EQ(l.gui->focused, u32(SlotDownloadHigh));
  }
}

// A grid that scrolls under an open download dialog keeps the dialog on its
// book: the opener follows the book to its new slot, and the dialog closes
// when the book leaves the window.
TEST(LayoutDialogs, DownloadDialogFollowsItsBookAcrossSlots) {
  Layout l;
  l.entries.assign(15, cover(0.5f));  // covers at 70, 478, 886
  l.build();
  ASSERT_EQ(l[SlotFirstCover + 5].entryIndex, 5u);
  l.gui->dialog = DialogDownload;
  // Slot 8 holds entry 5, the first cover of the second row.
  l.gui->dialogOpener = SlotFirstCover + 5;
  l.build();
  // At 500 the first row, content 10 … 408, is wholly out of the window, so entry 5 moves to
  // SlotFirstCover and the opener follows it.
  l.gui->widgets[SlotCoverGrid].scroll = 500;  // the first row leaves the window
  l.build();
  EXPECT_EQ(l.gui->dialog, DialogDownload);
  EXPECT_EQ(l.gui->dialogOpener, u32(SlotFirstCover));
  EXPECT_EQ(l[SlotFirstCover].entryIndex, 5u);
  // 478 + 188 − 500 − 90 = 76.
  EXPECT_EQ(l[SlotDownloadHigh].y, 478 + 188 - 500 - 90.0f);
  // After the scroll, slot 7 holds entry 9.
  l.gui->dialogOpener = SlotFirstCover + 4;  // entry 9
  l.build();
  l.gui->widgets[SlotCoverGrid].scroll = 0;
  l.build();
  EXPECT_EQ(l[SlotFirstCover + 9].entryIndex, 9u);
  EXPECT_EQ(l.gui->dialogOpener, u32(SlotFirstCover + 9));
  EXPECT_EQ(l.gui->dialog, DialogDownload);
  // Back at scroll 0, SlotFirstCover holds entry 0. A scroll of 500 then takes entry 0 out of
  // view, so the dialog closes.
  l.gui->dialogOpener = SlotFirstCover;  // entry 0
  l.build();
  l.gui->widgets[SlotCoverGrid].scroll = 500;
  l.build();
  EXPECT_EQ(l.gui->dialog, DialogNone) << "its book is out of view";
  EXPECT_FALSE(l.live(SlotDownloadHigh));
}

TEST(LayoutDialogs, SignInSignOutAndAboutTakeTheFocus) {
  struct Case {
    Dialog dialog;
    u32 focusBefore;
    u32 first;
    u32 focusAfter;
    f32 x;
  };
  // The focus is taken by the dialog's first slot when it was on another slot. The rows show
  // exceptions: sign-in leaves focus 0 as it is, and sign-out keeps Cancel. About takes the focus
  // in both its rows, from 0 and from Cancel. Sign-in and sign-out sit at x 10 and about at 1010 −
  // 210 = 800.
  const Case cases[] = {
      {DialogSignIn, SlotSignIn, SlotSignInWithGoogle, SlotSignInWithGoogle, 10},
      {DialogSignIn, 0, SlotSignInWithGoogle, 0, 10},
      {DialogSignOut, 150, SlotSignOut, SlotSignOut, 10},
      {DialogSignOut, SlotCancel, SlotSignOut, SlotCancel, 10},
      {DialogAbout, 0, SlotAboutText, SlotAboutText, 1010 - 210},
      {DialogAbout, SlotCancel, SlotAboutText, SlotAboutText, 1010 - 210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dialog " << c.dialog << " focus " << c.focusBefore);
    Layout l;
    l.entries = {cover(0.5f)};
    l.gui->dialog = c.dialog;
    l.gui->focused = c.focusBefore;
    l.build();
    EXPECT_EQ(l.gui->focused, c.focusAfter);
    EXPECT_EQ(l[c.first].x, c.x);
    EXPECT_EQ(l[c.first].y, 55.0f);
    EXPECT_EQ(l[c.first].parent, u32(SlotDialogLayer));
    EXPECT_EQ(l.live(SlotCancel), c.dialog != DialogAbout);
    // Cancel is one 60-pixel row under the first button: 55 + 60.
    if (c.dialog != DialogAbout) { EXPECT_EQ(l[SlotCancel].y, 115.0f); }
  }
}

// ---- Focus order ----

TEST(LayoutFocus, LibraryTable) {
  struct Case {
    u32 focused;
    Dialog dialog;
    u32 next, previous;
  };
  // Three covers in slots 3 … 5, signed out: the account is 104.
  const Case cases[] = {
      {0, DialogNone, 104, 5},       {104, DialogNone, 106, 5},      {105, DialogNone, 106, 5},
      {106, DialogNone, 107, 104},   {107, DialogNone, 108, 106},    {108, DialogNone, 109, 107},
      {109, DialogNone, 110, 108},   {110, DialogNone, 3, 109},      {1, DialogNone, 2, 110},
      {2, DialogNone, 3, 110},       {3, DialogNone, 4, 110},        {4, DialogNone, 5, 3},
      {5, DialogNone, 104, 4},       {50, DialogNone, 104, 5},       {102, DialogNone, 104, 5},
      {103, DialogNone, 104, 5},     {150, DialogNone, 104, 5},      {221, DialogNone, 104, 5},
      {224, DialogDownload, 4, 229}, {224, DialogSignOut, 106, 226}, {224, DialogSignIn, 106, 225},
      {225, DialogSignIn, 224, 104}, {226, DialogSignOut, 224, 105}, {227, DialogAbout, 110, 109},
      {228, DialogDownload, 229, 4}, {229, DialogDownload, 224, 228},
  };
  Layout l;
  l.entries.assign(3, cover(0.5f));
  l.build();
  for (const Case& c : cases) {
    l.gui->focused = c.focused;
    l.gui->dialog = c.dialog;
    // The opener is slot 4, the middle cover, for every row.
    l.gui->dialogOpener = 4;
    EXPECT_EQ(guiFocusNext(l.gui.get()), c.next) << "next from " << c.focused;
    EXPECT_EQ(guiFocusPrevious(l.gui.get()), c.previous) << "previous from " << c.focused;
  }
  // Signed in, the account is 105; with no covers both ends wrap within the bar.
  Layout signedIn;
  strcpy(signedIn.settings.userName, "Ada");
  signedIn.build();
  signedIn.gui->focused = 0;
  // With no covers, both ends of the walk stay within the top bar: after full screen comes the
  // account, and before the folder button comes the account.
  EXPECT_EQ(guiFocusNext(signedIn.gui.get()), 105u);
  EXPECT_EQ(guiFocusPrevious(signedIn.gui.get()), 110u);
  signedIn.gui->focused = SlotLibraryFullScreen;
  EXPECT_EQ(guiFocusNext(signedIn.gui.get()), 105u);
  signedIn.gui->focused = SlotBooksFolder;
  EXPECT_EQ(guiFocusPrevious(signedIn.gui.get()), 105u);
}

TEST(LayoutFocus, ReadingTable) {
  struct Case {
    u32 focused, next, previous;
  };
  // Sidebar shown, group collapsed, bookmark 1 set (marker 135), three contents entries 139 … 141.
  const Case shown[] = {
      {0, 220, 219},   {50, 0, 0},      {114, 0, 0},     {219, 220, 141}, {220, 115, 219},
      {115, 116, 220}, {118, 130, 117}, {131, 132, 130}, {134, 135, 133}, {135, 138, 134},
      {138, 139, 135}, {139, 140, 138}, {141, 0, 140},   {225, 0, 0},
  };
  Layout l;
  l.gui->screen = ScreenReading;
  l.openBook(BookContainer, 10, 3);
  l.reading.bookmark[0] = 2;
  l.build();
  for (const Case& c : shown) {
    l.gui->focused = c.focused;
    EXPECT_EQ(guiFocusNext(l.gui.get()), c.next) << "next from " << c.focused;
    EXPECT_EQ(guiFocusPrevious(l.gui.get()), c.previous) << "previous from " << c.focused;
  }
  // The settings group opened: its items join the walk in slot order.
  l.settings.settingsExpanded = 1;
  l.build();
  for (const Case& c : {Case{118, 119, 117}, Case{123, 130, 122}, Case{130, 131, 123}}) {
    l.gui->focused = c.focused;
    EXPECT_EQ(guiFocusNext(l.gui.get()), c.next) << "next from " << c.focused;
    EXPECT_EQ(guiFocusPrevious(l.gui.get()), c.previous) << "previous from " << c.focused;
  }
  // Hidden: only the strip, and only from no focus.
  l.settings.sidebarHidden = 1;
  l.build();
  // With the sidebar hidden only the strip, 112, is a stop. It is reached from no focus and leads
  // back to it; 220 is no longer in the walk.
  for (const Case& c : {Case{0, 112, 112}, Case{112, 0, 0}, Case{220, 0, 0}}) {
    l.gui->focused = c.focused;
    EXPECT_EQ(guiFocusNext(l.gui.get()), c.next) << "next from " << c.focused;
    EXPECT_EQ(guiFocusPrevious(l.gui.get()), c.previous) << "previous from " << c.focused;
  }
}

// ---- Empty library ----

TEST(LayoutEmptyLibrary, AHintSaysWhatToDoAndTheFolderButtonTakesTheFocus) {
  struct Case {
    const char* what;
    u32 books;
    Screen screen;
    f32 width;
    u32 focusBefore;
    bool hint;
    u32 focusAfter;
  };
  // The folder button takes the focus only on the library screen, only when it is laid out, and
  // only when no other focus was chosen.
  const Case cases[] = {
      {"first start", 0, ScreenLibrary, 1010, 0, true, SlotBooksFolder},
      {"a focus the user chose stays", 0, ScreenLibrary, 1010, SlotAbout, true, SlotAbout},
      {"the reading screen keeps no focus", 0, ScreenReading, 1010, 0, true, 0},
      {"no folder button on a narrow canvas", 0, ScreenLibrary, 100, 0, true, 0},
      {"a library with books", 1, ScreenLibrary, 1010, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l(c.width);
    l.entries.assign(c.books, cover(0.5f));
    l.gui->screen = c.screen;
    l.gui->focused = c.focusBefore;
    l.build();
    EXPECT_EQ(l.live(SlotEmptyLibraryHint), c.hint);
    EXPECT_EQ(l.gui->focused, c.focusAfter);
    if (!c.hint) continue;
    EXPECT_EQ(l[SlotEmptyLibraryHint].kind, u32(WidgetButton));
    EXPECT_EQ(l[SlotEmptyLibraryHint].y, 80.0f) << "under the top bar";
    EXPECT_EQ(l[SlotEmptyLibraryHint].colour[3], 0.0f) << "a label, not a button to press";
  }
  // A list not read yet is no empty library: no hint, no focus.
  {
    Layout unread;
    // Null records stand for a library not yet read: no hint and no focus.
    buildLayout(unread.gui.get(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(unread.live(SlotEmptyLibraryHint));
    EXPECT_EQ(unread.gui->focused, 0u);
  }
  // The hint is no stop of the focus walk.
  Layout l;
  l.build();
  // Every stop of the empty library's walk is tried, both ways.
  for (u32 f : {0u, 104u, 106u, 107u, 108u, 109u, 110u}) {
    l.gui->focused = f;
    EXPECT_NE(guiFocusNext(l.gui.get()), u32(SlotEmptyLibraryHint));
    EXPECT_NE(guiFocusPrevious(l.gui.get()), u32(SlotEmptyLibraryHint));
  }
}

// ---- With labels ----

struct LabelledLayoutTest : ::testing::Test {
  Renderer* renderer = nullptr;
  CommandContext* context = nullptr;
  std::unique_ptr<Layout> layout;
  void SetUp() override {
    const f32 background[4] = {0, 0, 0, 1};
    // Labels need a renderer; a headless 64 × 64 one with a black background serves. If it fails,
    // ASSERT ends SetUp and TearDown returns early.
    renderer = renderer_create_headless(64, 64, background, true);
    ASSERT_NE(renderer, nullptr);
    context = context_create(renderer, 1 << 20, 64);
    // The context is reset so label drawing has a context to record into.
    context_reset(renderer, context);
    layout = std::make_unique<Layout>();
    Gui* gui = layout->gui.get();
    gui->renderer = renderer;
    gui->drawContext = context;
    gui->textBridge = renderer_text_bridge(renderer, 0);
    // The GUI scale is set while the renderer and text bridge are in place.
    guiSetScale(gui, 1.0f, 1.0f);
  }
  void TearDown() override {
    if (!renderer) return;
    // Labels and the text format are released while the renderer still exists. Then the layout
    // goes, and the context's work is submitted and waited on before the context and renderer are
    // destroyed.
    guiReleaseLabels(layout->gui.get());
    textFormatDestroy(&layout->gui->textFormat);
    layout.reset();
    context_submit(renderer, renderer_main_queue(renderer), context, NoPresent);
    context_wait(context);
    context_destroy(renderer, context);
    renderer_destroy(renderer);
  }
};

TEST_F(LabelledLayoutTest, AWrappedUserNameRaisesTheBarAndTheGrid) {
  Layout& l = *layout;
  l.entries = {cover(0.5f)};
  strcpy(l.settings.userName, "Wilhelmina MMMMMMMMMMMMM");
  l.build();
  const Widget& account = l[SlotAccount];
  ASSERT_EQ(account.kind, u32(WidgetButton));
  ASSERT_GT(account.h, 40.0f) << "the name wraps onto a second line";
  // The bar is 20 plus the account button's height, the same rule that gives 60 for one 40-pixel
  // line.
  const f32 bar = 20 + account.h;
  EXPECT_EQ(l[SlotTopBar].h, bar);
  // The 40-pixel row stays centred: bar / 2 − 20, or 10 in a 60 bar.
  EXPECT_EQ(l[SlotBooksFolder].y, bar / 2 - 20) << "the row stays centred in the taller bar";
  EXPECT_EQ(l[SlotCoverGrid].y, bar);
  EXPECT_EQ(l[SlotFirstCover].y, bar + 10) << "the grid starts lower";
  EXPECT_EQ(l[SlotCoverHitArea].y, bar);
  // A short name keeps the bar at 60.
  strcpy(l.settings.userName, "Ada");
  l.build();
  EXPECT_EQ(l[SlotTopBar].h, 60.0f);
  EXPECT_EQ(l[SlotFirstCover].y, 70.0f);
}

TEST_F(LabelledLayoutTest, DialogTextsTheHintAndAFailedCoversTitle) {
  Layout& l = *layout;
  l.entries = {cover(0.5f), failedCover(0)};
  l.entries[0].highSizeMB = 12.34f;
  l.entries[0].lowSizeMB = 3.05f;
  l.entries[0].name = const_cast<char*>("Series/Tales.cbz");
  l.entries[1].name = const_cast<char*>("tales-2");
  l.entries[1].title = const_cast<char*>("Tales Two");
  l.build();
  EXPECT_STREQ(l[SlotFirstCover + 1].text.text, "Tales Two") << "the title under a failed cover";
  // Without a title, the label is the part of the name after the last slash.
  EXPECT_STREQ(l[SlotFirstCover].text.text, "Tales.cbz") << "under every cover; without a title, the file's name";
  l.gui->dialog = DialogDownload;
  l.gui->dialogOpener = SlotFirstCover;
  l.build();
  // Sizes print with one decimal: 12.34 gives 12.3. 3.05f is stored just below 3.05, so it gives
  // 3.0.
  EXPECT_STREQ(l[SlotDownloadHigh].text.text, "Download high resolution (12.3MB)");
  EXPECT_STREQ(l[SlotDownloadLow].text.text, "Download low resolution (3.0MB)");
  EXPECT_STREQ(l[SlotCancel].text.text, "Cancel");
  EXPECT_GE(l[SlotDownloadHigh].h, 60.0f);
  l.gui->dialog = DialogAbout;
  l.build();
  EXPECT_STREQ(l[SlotAboutText].text.text, "Version 1.9\n\nClick here to open\nthe user guide.");
  EXPECT_GT(l[SlotAboutText].h, 60.0f) << "four lines";
  l.gui->dialog = DialogNone;
  // Clearing the entries leaves an empty library, so the hint is laid out.
  l.entries.clear();
  l.build();
  EXPECT_STREQ(l[SlotEmptyLibraryHint].text.text,
               "No books yet. Choose your books folder with the folder button above.");
  EXPECT_STREQ(l[SlotBack].text.text, "Back");
  EXPECT_STREQ(l[SlotNextPage].text.text, "Next Page");
}

// A long title on a cover that could not be made wraps inside its panel and
// is cut there; an unnamed contents entry is known by its page, never by what
// its slot showed for another book.
TEST_F(LabelledLayoutTest, LabelsStayInsideTheirSlotsAndFollowTheirEntries) {
  Layout& l = *layout;
  l.entries = {failedCover(1.5f), cover(0.7f), cover(0.7f)};
  l.entries[0].name = const_cast<char*>("chronicles");
  l.entries[0].title = const_cast<char*>(
      "The Extraordinary and Unabridged Chronicles of the Lighthouse Keeper's Daughter, Volume the Seventeenth, "
      "with Maps, Letters, Recipes and a Great Many Other Things Besides");
  // A value of 0 gives the smallest covers, so the long title has little room.
  l.gui->widgets[SlotCoverSize].value = 0.0f;  // small covers
  l.build();
  const Widget& placeholder = l[SlotFirstCover];
  ASSERT_EQ(placeholder.kind, u32(WidgetCover));
  ASSERT_GT(placeholder.text.height, 0u);
  // The label's pixel size is within the placeholder in both directions.
  EXPECT_LE(f32(placeholder.text.height), placeholder.h);
  EXPECT_LE(f32(placeholder.text.width), placeholder.w);

  // Opening a book on the same Layout adds contents; slot 1 first shows "Chapter".
  l.openBook(BookCbz, 20, 3);
  l.build();
  EXPECT_STREQ(l[SlotFirstContents + 1].text.text, "Chapter");
  l.contents[1].name = nullptr;
  // A null name and an empty one both get "Page N", with N the entry's page index plus one:
  // entries 1 and 2 point at pages 1 and 2. Neither keeps the text the slot showed before.
  l.contents[2].name = const_cast<char*>("");
  l.build();
  EXPECT_STREQ(l[SlotFirstContents + 1].text.text, "Page 2");
  EXPECT_STREQ(l[SlotFirstContents + 2].text.text, "Page 3");
}

}  // namespace
