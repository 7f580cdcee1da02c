// Labels: the picture Pango and Cairo make (size, wrapping, line breaks,
// alignment, scripts that join or run right to left), and the per-slot cache on
// the headless renderer (one texture while nothing changes, a new one at a new
// scale with the old one released after the frame, slots that grow).
#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "gui/gui.h"

namespace {

struct Ink {
  u32 left, right, top, bottom;  // bounding box of pixels with alpha; left > right when none
  bool straightWhite;            // every pixel is white, its alpha the coverage
};

Ink inkOf(const TextImage& image) {
  // Starts with left at the width and top at the height, so a picture with no inked pixel ends
  // with left > right and top > bottom; straightWhite starts true and any non-white pixel clears
  // it.
  Ink ink{image.width, 0, image.height, 0, true};
  for (u32 y = 0; y < image.height; ++y)
    for (u32 x = 0; x < image.width; ++x) {
      // Pixels are packed four bytes each with no row padding, so pixel (x, y) starts at (y *
      // width + x) * 4, and p[3] is its alpha.
      const u8* p = image.pixels + (size_t(y) * image.width + x) * 4;
      // The colour check comes before the alpha skip, so fully transparent pixels must be white
      // too; with premultiplied alpha they would be black.
      if (p[0] != 255 || p[1] != 255 || p[2] != 255) ink.straightWhite = false;
      if (p[3] == 0) continue;
      if (x < ink.left) ink.left = x;
      if (x > ink.right) ink.right = x;
      if (y < ink.top) ink.top = y;
      if (y > ink.bottom) ink.bottom = y;
    }
  return ink;
}

// Saved beside the test program for a person to look at.
void savePicture(const TextImage& image, const char* name) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, i32(image.width), i32(image.height));
  u8* data = cairo_image_surface_get_data(s);
  // Cairo may pad its rows, so rows are addressed by its stride, not by width * 4.
  const i32 stride = cairo_image_surface_get_stride(s);
  for (u32 y = 0; y < image.height; ++y)
    for (u32 x = 0; x < image.width; ++x) {
      const u8* p = image.pixels + (size_t(y) * image.width + x) * 4;
      // On a dark grey backdrop, as in the GUI.
      const u32 a = p[3], v = (p[0] * a + (255 - a) * 46) / 255;
      // v blends the first channel over grey 46 by alpha: alpha 255 gives p[0], alpha 0 gives 46,
      // and white at alpha 128 gives (255*128 + 127*46) / 255 = 150. The pixel is stored as one
      // opaque grey ARGB32 word.
      reinterpret_cast<u32*>(data + size_t(y) * stride)[x] = 0xFF000000u | v << 16 | v << 8 | v;
    }
  // Cairo must be told the data changed behind its back before it writes the surface out.
  cairo_surface_mark_dirty(s);
  // The folder is made in SetUp; the result of the PNG write is not checked.
  cairo_surface_write_to_png(s, (std::string("pictures/") + name + ".png").c_str());
  cairo_surface_destroy(s);
}

// Each test gets a text format at scale 1 and an arena that make passes to every call; both are
// freed only in TearDown.
struct TextTest : ::testing::Test {
  TextFormat format{};
  Arena arena{};
  void SetUp() override {
    mkdir("pictures", 0755);
    // At scale 1 the font size key is 16, as the first test checks.
    remakeTextFormat(&format, 1.0f);
  }
  void TearDown() override {
    textFormatDestroy(&format);
    arenaRelease(&arena);
  }
  TextImage make(const char* text, f32 width, f32 margin = 5, TextAlignment align = AlignLeading, f32 maxHeight = 0) {
    return textToPixels(&arena, nullptr, &format, text, width, margin, align, maxHeight);
  }
};

// 195.8 truncates to 195; raising the margin from 5 to 10 adds 5 above and 5 below, so the height
// grows by 10.
TEST_F(TextTest, SizeIsTheTruncatedWidthAndTheTextHeightPlusMargins) {
  const TextImage a = make("Next Page", 195.8f, 5);
  const TextImage b = make("Next Page", 195.8f, 10);
  EXPECT_EQ(a.width, 195u);
  EXPECT_EQ(b.height, a.height + 10);
  // The bounds allow one line of 16 to 24 pixels plus two margins of 5.
  EXPECT_GE(a.height, 10u + 16u);  // at least one 16-pixel line
  EXPECT_LE(a.height, 10u + 24u);
  const Ink ink = inkOf(a);
  // Straight alpha, as the GUI blends: the edges keep their full coverage.
  EXPECT_TRUE(ink.straightWhite);
  EXPECT_LE(ink.left, ink.right);
  EXPECT_GE(ink.left, 5u);
  EXPECT_EQ(format.sizeKey, 16.0f);
}

TEST_F(TextTest, LongTextWrapsAndLineBreaksStack) {
  const TextImage one = make("Grab", 200);
  const TextImage wrapped = make("Updates and user guide available at the product's pages", 120);
  const TextImage broken = make("Version 1.9\n\nUpdates", 300);
  // The height of one line is a one-line picture's height less its two margins of 5.
  const u32 line = one.height - 10;
  EXPECT_GE(wrapped.height - 10, 3 * line);
  // The three lines include the empty one between the two breaks, and the equality shows that an
  // empty line takes a full line height.
  EXPECT_EQ(broken.height - 10, 3 * line);
  // Wrapped ink keeps clear of the right margin.
  EXPECT_LE(inkOf(wrapped).right, 120u - 5u);
  savePicture(wrapped, "wrapped");
}

TEST_F(TextTest, AHeightLimitKeepsTheLinesThatFitAndCutsTheLast) {
  const char* title = "The Extraordinary and Unabridged Chronicles of the Lighthouse Keeper's Daughter";
  const TextImage free = make(title, 120, 5, AlignCentred);
  const TextImage cut = make(title, 120, 5, AlignCentred, 70);
  // Without the limit the title is taller than 70, so the limit below must cut something.
  EXPECT_GT(free.height, 70u);
  EXPECT_LE(cut.height, 70u);
  EXPECT_GE(cut.height, 10u + 2 * 16u) << "two lines fit in 60";
  EXPECT_LE(inkOf(cut).right, 120u - 5u);
  savePicture(cut, "cut");
}

TEST_F(TextTest, AHugeTitleIsCutBeforeLayoutToWhatALabelShows) {
  // 100,000 bytes of two-byte characters: the cut falls between two of them.
  std::string title;
  while (title.size() < 100000) title += "\u00e9t\u00e9 ";
  const TextImage whole = make(title.c_str(), 2000, 5);
  u64 n = 2048;
  while ((u8(title[n]) & 0xC0) == 0x80) --n;
  const std::string shown = title.substr(0, n);
  // The test expects the huge title to render exactly like its first n bytes followed by an
  // ellipsis.
  const TextImage cut = make((shown + "\u2026").c_str(), 2000, 5);
  ASSERT_NE(whole.pixels, nullptr);
  ASSERT_EQ(whole.height, cut.height);
  EXPECT_LT(whole.height, 300u) << "a few lines, not the 1000 of the whole title";
  // Both pictures have the same height, so comparing width * height * 4 bytes covers every pixel
  // of both.
  EXPECT_EQ(memcmp(whole.pixels, cut.pixels, u64(cut.width) * cut.height * 4), 0);
}

TEST_F(TextTest, AlignmentPlacesTheInk) {
  const Ink leading = inkOf(make("Back", 300, 10, AlignLeading));
  const Ink trailing = inkOf(make("Back", 300, 10, AlignTrailing));
  const Ink centred = inkOf(make("Back", 300, 10, AlignCentred));
  // With a margin of 10, leading ink must start within 4 pixels of the margin.
  EXPECT_LT(leading.left, 14u);
  EXPECT_GT(trailing.right, 300u - 14u);
  // Centred ink must have its midpoint within 3 pixels of 150, half of the 300 width.
  const i32 middle = i32(centred.left + centred.right) / 2;
  EXPECT_NEAR(middle, 150, 3);
}

TEST_F(TextTest, ScaleTwoDoublesTheFont) {
  // With no margin, the height ratio comes from the font alone.
  const TextImage small = make("Previous Page", 400, 0);
  remakeTextFormat(&format, 2.0f);
  EXPECT_EQ(format.sizeKey, 32.0f);
  const TextImage large = make("Previous Page", 400, 0);
  const Ink s = inkOf(small), l = inkOf(large);
  EXPECT_NEAR(f32(l.right - l.left) / f32(s.right - s.left), 2.0f, 0.15f);
  EXPECT_NEAR(f32(large.height) / f32(small.height), 2.0f, 0.15f);
}

TEST_F(TextTest, ArabicRunsRightToLeftAndDevanagariIsShaped) {
  // Every character has a glyph in an installed face.
  const char* arabic = "\u0643\u062A\u0627\u0628 \u0627\u0644\u0642\u0635\u0635";  // a book of tales
  const char* devanagari = "\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F \u0915\u0940 \u0915\u0925\u093E";
  EXPECT_EQ(textUnknownGlyphs(&format, arabic), 0u);
  EXPECT_EQ(textUnknownGlyphs(&format, devanagari), 0u);
  // A right-to-left paragraph starts at the right edge.
  const TextImage a = make(arabic, 400, 5, AlignLeading);
  const Ink ink = inkOf(a);
  EXPECT_GT(ink.right, 400u - 12u);
  EXPECT_GT(ink.left, 150u);
  savePicture(a, "arabic");
  // Shaping joins clusters: the conjunct and the vowel signs make fewer glyphs than characters.
  EXPECT_LT(textGlyphCount(&format, devanagari), 14u);
  EXPECT_LT(textGlyphCount(&format, "\u0915\u094D\u0937"), 3u);  // one conjunct glyph
  savePicture(make(devanagari, 400, 5, AlignCentred), "devanagari");
}

TEST_F(TextTest, NoWidthMakesNoPicture) {
  // A width of 0.9 truncates to 0 pixels, so there is no picture.
  EXPECT_EQ(make("x", 0.9f).pixels, nullptr);
  TextFormat none{};
  // A zero-initialised format that was never made also gives no picture.
  EXPECT_EQ(textToPixels(&arena, nullptr, &none, "x", 100, 5, AlignLeading).pixels, nullptr);
}

// ---- The cache on the GPU ----

struct LabelCacheTest : ::testing::Test {
  Renderer* renderer = nullptr;
  CommandContext* context = nullptr;
  std::unique_ptr<Gui> gui;

  void SetUp() override {
    // The results are ignored, so a library that cannot be loaded does not stop the test here.
    for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) dlopen(name, RTLD_NOW | RTLD_NODELETE);
    const f32 background[4] = {0, 0, 0, 1};
    renderer = renderer_create_headless(64, 64, background, true);
    ASSERT_NE(renderer, nullptr);
    // A 1 MiB context is made, then reset before its first use.
    context = context_create(renderer, 1 << 20, 64);
    context_reset(renderer, context);
    // The Gui is value-initialised so every widget slot starts empty.
    gui = std::make_unique<Gui>();
    *gui = {};
    gui->renderer = renderer;
    gui->drawContext = context;
    gui->textBridge = renderer_text_bridge(renderer, 0);
    // The scale is set before any label is made; a later test sets 2.0 and expects 32 as the size
    // key.
    guiSetScale(gui.get(), 1.0f, 1.0f);
  }
  void TearDown() override {
    // If the ASSERT in SetUp failed, there is nothing to tear down.
    if (!renderer) return;
    guiReleaseLabels(gui.get());
    textFormatDestroy(&gui->textFormat);
    // The context is submitted and waited on before it is destroyed, so work it still holds can
    // finish first.
    context_submit(renderer, renderer_main_queue(renderer), context, NoPresent);
    context_wait(context);
    context_destroy(renderer, context);
    // The validation count is read while the renderer still exists and is checked only after the
    // renderer is destroyed.
    const u32 messages = renderer_validation_messages(renderer);
    renderer_destroy(renderer);
    EXPECT_EQ(messages, 0u);
  }
  void refresh(TextSlot* slot, const char* text, f32 width) {
    refreshTextSlot(renderer, context, gui->textBridge, &gui->textFormat, slot, text, width, 5, AlignCentred);
  }
};

TEST_F(LabelCacheTest, SameTextWidthAndScaleMakeOneTexture) {
  TextSlot slot{};
  refresh(&slot, "Sign in", 200);
  GpuImage* first = slot.texture.resource;
  ASSERT_NE(first, nullptr);
  // If the texture is reused, nothing new should be queued for deferred release.
  const u32 deferred = context_deferred_count(context);
  // The same text at a different address must still hit the cache, so the slot compares the bytes,
  // not the pointer.
  std::string sameText = "Sign in";  // another copy of the same bytes
  refresh(&slot, sameText.c_str(), 200);
  EXPECT_EQ(slot.texture.resource, first);
  EXPECT_EQ(context_deferred_count(context), deferred);
  refresh(&slot, "Sign out", 200);  // new text
  EXPECT_NE(slot.texture.resource, nullptr);
  // New text replaces the texture and queues the old one for deferred release.
  EXPECT_GT(context_deferred_count(context), deferred);
  const u32 afterText = context_deferred_count(context);
  refresh(&slot, "Sign out", 180);  // new width
  EXPECT_EQ(slot.width, 180u);
  // A 180-pixel label fits in a 256-wide texture, the next power of two.
  EXPECT_EQ(slot.texture.width, 256u);  // the label in a texture of power-of-two sides
  // x & (x - 1) is zero only for powers of two (or zero).
  EXPECT_EQ(slot.texture.height & (slot.texture.height - 1), 0u);
  EXPECT_LE(slot.height, slot.texture.height);
  EXPECT_GT(context_deferred_count(context), afterText);
  // Null text clears the texture, the width and the stored text.
  refresh(&slot, nullptr, 180);  // no text: no label
  EXPECT_EQ(slot.texture.width, 0u);
  EXPECT_EQ(slot.width, 0u);
  EXPECT_EQ(slot.text, nullptr);
}

TEST_F(LabelCacheTest, ScaleChangeRendersAgainAndReleasesTheOldLabelAfterTheFrame) {
  LayoutCursor cursor{0, 0, 200, 40, 0, CursorStay};
  const WidgetStyle style{5, {0.18f, 0.18f, 0.18f, 1}, {0.25f, 0.25f, 0.25f, 1}};
  guiAddButton(gui.get(), 130, "Next Page", WidgetButtonSquare, &cursor, &style, nullptr);
  // The slot is copied, so it keeps the first texture pointer after later calls change the widget.
  const TextSlot before = gui->widgets[130].text;
  guiAddButton(gui.get(), 130, "Next Page", WidgetButtonSquare, &cursor, &style, nullptr);
  EXPECT_EQ(gui->widgets[130].text.texture.resource, before.texture.resource);
  const u32 deferred = context_deferred_count(context);
  guiSetScale(gui.get(), 1.0f, 2.0f);
  // The cursor is doubled along with the scale.
  cursor = {0, 0, 400, 80, 0, CursorStay};
  guiAddButton(gui.get(), 130, "Next Page", WidgetButtonSquare, &cursor, &style, nullptr);
  const TextSlot& after = gui->widgets[130].text;
  EXPECT_NE(after.texture.resource, before.texture.resource);
  EXPECT_EQ(after.fontSizeKey, 32.0f);
  EXPECT_GT(after.height, before.height + 10);
  // Replacing the texture at the new scale queues the old one instead of freeing it at once.
  EXPECT_GT(context_deferred_count(context), deferred) << "the old label waits for the frame's fence";
}

TEST_F(LabelCacheTest, LongTextWrapsAndGrowsTheSlot) {
  // CursorDown moves the cursor below each widget by that widget's height.
  LayoutCursor cursor{10, 10, 120, 40, 0, CursorDown};
  const WidgetStyle style{5, {0.18f, 0.18f, 0.18f, 1}, {0.25f, 0.25f, 0.25f, 1}};
  guiAddButton(gui.get(), 139, "A very long chapter title that cannot fit on one line", WidgetButtonTop, &cursor,
               &style, nullptr);
  const Widget& w = gui->widgets[139];
  EXPECT_GT(w.h, 40.0f);
  EXPECT_EQ(w.h, f32(w.text.height));
  // The cursor advances by the grown height, not by the 40 it was given.
  EXPECT_EQ(cursor.y, 10 + w.h);
  // Checkbox labels never grow their slot.
  LayoutCursor row{10, 200, 120, 40, 0, CursorDown};
  guiAddCheckbox(gui.get(), 119, "A checkbox label long enough to wrap twice or more", &row, &style);
  EXPECT_EQ(gui->widgets[119].h, 40.0f);
  // The label still wraps past 40 pixels even though the slot does not grow.
  EXPECT_GT(gui->widgets[119].text.height, 40u);
}

}  // namespace
