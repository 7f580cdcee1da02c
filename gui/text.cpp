// Labels: UTF-8 laid out by Pango (fontconfig picks the installed face closest
// to the family asked for), drawn white by Cairo, turned into straight RGBA and
// uploaded as a texture; and the per-slot cache that makes a label only when
// its text, width or font size changed.
#include "gui/gui.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>

struct TextFonts {
  PangoFontMap* fontMap;
  PangoContext* context;
  PangoFontDescription* font;
};

namespace {

// The family the design names; fontconfig substitutes the closest sans-serif.
constexpr const char* kFamily = "Ariel";
// Layouts are cut at this height, as the text layout of the design is.
constexpr f32 kMaxLayoutHeight = 1000.0f;
// Text longer than this is cut, with an ellipsis, before it reaches the
// layout, whose cost grows with the square of the length (a title of 100,000
// characters took most of a minute); more than a label can show anyway.
constexpr u64 kMaxLabelBytes = 2048;

PangoAlignment pangoAlignment(TextAlignment alignment) {
  switch (alignment) {
    case AlignTrailing: return PANGO_ALIGN_RIGHT;
    case AlignCentred: return PANGO_ALIGN_CENTER;
    default: return PANGO_ALIGN_LEFT;
  }
}

char* copyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// A transparent texel is white, as the ink is: filtering between it and the
// ink then blends alpha alone.
u8 straightFromPremultiplied(u8 c, u32 a) {
  if (a == 0) return 255;
  const u32 v = (u32(c) * 255 + a / 2) / a;
  return u8(v > 255 ? 255 : v);
}

bool sameText(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

}  // namespace

void remakeTextFormat(TextFormat* format, f32 scale) {
  if (!format->fonts) {
    TextFonts* fonts = static_cast<TextFonts*>(calloc(1, sizeof(TextFonts)));
    if (!fonts) return;
    fonts->fontMap = pango_cairo_font_map_new();
    fonts->context = pango_font_map_create_context(fonts->fontMap);
    pango_context_set_language(fonts->context, pango_language_from_string("en-us"));
    // Grey-scale antialiasing: the label is tinted and blended, never drawn on known pixels.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(fonts->context, options);
    cairo_font_options_destroy(options);
    format->fonts = fonts;
  }
  TextFonts* fonts = format->fonts;
  if (fonts->font) pango_font_description_free(fonts->font);
  fonts->font = pango_font_description_new();
  pango_font_description_set_family(fonts->font, kFamily);
  pango_font_description_set_weight(fonts->font, PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(fonts->font, PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(fonts->font, PANGO_STRETCH_NORMAL);
  // One pixel per texel: the size is in pixels, rounded halves away from zero.
  pango_font_description_set_absolute_size(fonts->font, std::round(16.0f * scale) * PANGO_SCALE);
  format->sizeKey = 16.0f * scale;
}

void textFormatDestroy(TextFormat* format) {
  TextFonts* fonts = format->fonts;
  if (!fonts) return;
  if (fonts->font) pango_font_description_free(fonts->font);
  g_object_unref(fonts->context);
  g_object_unref(fonts->fontMap);
  free(fonts);
  format->fonts = nullptr;
}

// text, or its first kMaxLabelBytes cut at a character's start and "…" after them.
static const char* labelText(Arena* scratch, const char* text) {
  if (!text || strnlen(text, kMaxLabelBytes + 1) <= kMaxLabelBytes) return text;
  u64 n = kMaxLabelBytes;
  while (n > 0 && (u8(text[n]) & 0xC0) == 0x80) --n;
  return formatToArena(scratch, "%.*s\u2026", int(n), text);
}

TextImage textToPixels(Arena* arena, TextBridge* bridge, const TextFormat* format, const char* text, f32 width,
                       f32 margin, TextAlignment alignment, f32 maxHeight) {
  TextImage image{};
  const i32 texWidth = i32(width);
  if (!format->fonts || texWidth <= 0) return image;
  Arena scratch{};
  text = labelText(&scratch, text);
  if (bridge) bridge->lock.lock();
  // 1. Lay out: wrapped at the width between the margins, lines broken at "\n".
  PangoLayout* layout = pango_layout_new(format->fonts->context);
  pango_layout_set_font_description(layout, format->fonts->font);
  pango_layout_set_alignment(layout, pangoAlignment(alignment));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  const f32 wrap = width - 2 * margin;
  pango_layout_set_width(layout, wrap > 1.0f ? i32(wrap * PANGO_SCALE) : PANGO_SCALE);
  pango_layout_set_text(layout, text ? text : "", -1);
  // Within a height the lines that fit are kept and the last is cut with an ellipsis.
  if (maxHeight > 0.0f) {
    const f32 lines = maxHeight - 2 * margin;
    pango_layout_set_height(layout, lines > 1.0f ? i32(lines * PANGO_SCALE) : 0);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  f32 textHeight = f32(logical.height) / PANGO_SCALE;
  if (textHeight > kMaxLayoutHeight) textHeight = kMaxLayoutHeight;
  // 2. Draw white onto a transparent surface of the label's size.
  const i32 texHeight = i32(2 * margin + textHeight);
  if (texHeight > 0) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, texWidth, texHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    // Pango lines are placed in the wrap width; the layout's origin sits at the margin.
    cairo_move_to(cr, margin, margin - 1.0f);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // 3. Cairo's premultiplied ARGB words into straight RGBA bytes, as the
    // GUI blends every image: premultiplied edges blended again by their
    // alpha come out too faint, and the text looks thin.
    image.width = u32(texWidth);
    image.height = u32(texHeight);
    image.pixels = arenaPush<u8>(arena, u64(texWidth) * texHeight * 4);
    const u8* data = cairo_image_surface_get_data(surface);
    const i32 stride = cairo_image_surface_get_stride(surface);
    for (i32 y = 0; y < texHeight; ++y) {
      const u32* row = reinterpret_cast<const u32*>(data + size_t(y) * stride);
      u8* out = image.pixels + size_t(y) * texWidth * 4;
      for (i32 x = 0; x < texWidth; ++x) {
        const u32 p = row[x];
        const u32 a = p >> 24;
        out[4 * x + 0] = straightFromPremultiplied(u8(p >> 16), a);
        out[4 * x + 1] = straightFromPremultiplied(u8(p >> 8), a);
        out[4 * x + 2] = straightFromPremultiplied(u8(p), a);
        out[4 * x + 3] = u8(a);
      }
    }
    cairo_surface_destroy(surface);
  }
  g_object_unref(layout);
  if (bridge) bridge->lock.unlock();
  arenaRelease(&scratch);
  return image;
}

static u32 powerOfTwoAtLeast(u32 n) {
  u32 p = 1;
  while (p < n) p *= 2;
  return p;
}

GpuTexture textToTexture(Renderer* renderer, CommandContext* context, TextBridge* bridge, const TextFormat* format,
                         const char* text, f32 width, f32 margin, TextAlignment alignment, u32 labelSize[2],
                         f32 maxHeight) {
  Arena scratch{};
  const TextImage image = textToPixels(&scratch, bridge, format, text, width, margin, alignment, maxHeight);
  GpuTexture texture{};
  if (image.pixels && renderer && context) {
    const u32 w = powerOfTwoAtLeast(image.width), h = powerOfTwoAtLeast(image.height);
    const u8* pixels = image.pixels;
    if (w != image.width || h != image.height) {
      u8* padded = arenaPush<u8>(&scratch, u64(w) * h * 4);
      memset(padded, 0, u64(w) * h * 4);
      for (u32 y = 0; y < image.height; ++y)
        memcpy(padded + u64(y) * w * 4, image.pixels + u64(y) * image.width * 4, u64(image.width) * 4);
      pixels = padded;
    }
    const f32 clear[4] = {0, 0, 0, 0};
    texture = texture_create(renderer, context, w, h, TextureRgba8, clear);
    texture_upload(renderer, context, &texture, pixels);
  }
  if (labelSize) {
    labelSize[0] = texture.width ? image.width : 0;
    labelSize[1] = texture.width ? image.height : 0;
  }
  arenaRelease(&scratch);
  return texture;
}

void refreshTextSlot(Renderer* renderer, CommandContext* context, TextBridge* bridge, const TextFormat* format,
                     TextSlot* slot, const char* text, f32 width, f32 margin, TextAlignment alignment,
                     f32 maxHeight) {
  // 1. Unchanged text, size and font size: the label stands.
  if (slot->cachedWidth == width && slot->cachedMaxHeight == maxHeight && slot->fontSizeKey == format->sizeKey &&
      sameText(slot->text, text))
    return;
  // 2. The frame in flight may still draw the old label: its release waits for the fence.
  context_defer_release(context, &slot->texture);
  u32 labelSize[2] = {0, 0};
  slot->texture = text ? textToTexture(renderer, context, bridge, format, text, width, margin, alignment, labelSize,
                                       maxHeight)
                       : GpuTexture{};
  slot->width = labelSize[0];
  slot->height = labelSize[1];
  // 3.
  free(slot->text);
  slot->text = copyText(text);
  slot->cachedWidth = width;
  slot->cachedMaxHeight = maxHeight;
  slot->fontSizeKey = format->sizeKey;
}

// ---- What shaping made ----

namespace {

PangoLayout* plainLayout(const TextFormat* format, const char* text) {
  PangoLayout* layout = pango_layout_new(format->fonts->context);
  pango_layout_set_font_description(layout, format->fonts->font);
  pango_layout_set_text(layout, text, -1);
  return layout;
}

}  // namespace

u32 textUnknownGlyphs(const TextFormat* format, const char* text) {
  if (!format->fonts || !text) return 0;
  PangoLayout* layout = plainLayout(format, text);
  const u32 unknown = u32(pango_layout_get_unknown_glyphs_count(layout));
  g_object_unref(layout);
  return unknown;
}

u32 textGlyphCount(const TextFormat* format, const char* text) {
  if (!format->fonts || !text) return 0;
  PangoLayout* layout = plainLayout(format, text);
  u32 glyphs = 0;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (run) glyphs += u32(run->glyphs->num_glyphs);
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  g_object_unref(layout);
  return glyphs;
}
