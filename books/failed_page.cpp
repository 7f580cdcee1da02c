// The picture a page that cannot be read shows in its place: the paper with a
// mark and a short text, drawn with Cairo into the page's one layer, so that
// it goes through the loader, the levels and the drawing like any page.
#include "books/page_loader.h"

#include <cairo.h>
#include <cmath>
#include <cstring>

// Tall enough for the text to stay readable on a page that fills the window.
constexpr u32 kFailedPageHeight = 1024;
// A shape outside this range is no page's; the picture then takes a portrait one.
constexpr f32 kFailedPageShapeMin = 0.2f, kFailedPageShapeMax = 5.0f, kFailedPageShapeDefault = 0.7f;

const char* const kFailedPageText = "This page could not be read.";

// The text's size: as large as a tenth of the shorter side allows, then
// smaller until it fits across the page with a margin.
static void setTextSize(cairo_t* cr, f64 width, f64 height) {
  f64 size = std::min(width, height) / 14.0;
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, kFailedPageText, &extents);
  if (extents.x_advance > 0.86 * width) cairo_set_font_size(cr, size * 0.86 * width / extents.x_advance);
}

// A ring with an exclamation mark above the text, in a muted red that reads
// as a fault without shouting over the pages around it.
static void drawPicture(cairo_t* cr, f64 width, f64 height) {
  // 1. Paper
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // 2. The mark
  const f64 radius = std::min(width, height) * 0.12, cx = width / 2, cy = height * 0.42;
  cairo_set_source_rgb(cr, 0.72, 0.18, 0.16);
  cairo_set_line_width(cr, radius * 0.16);
  cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, radius * 0.18);
  cairo_move_to(cr, cx, cy - radius * 0.52);
  cairo_line_to(cr, cx, cy + radius * 0.16);
  cairo_stroke(cr);
  cairo_arc(cr, cx, cy + radius * 0.5, radius * 0.11, 0, 2 * M_PI);
  cairo_fill(cr);
  // 3. The text, centred under the mark
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  setTextSize(cr, width, height);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, kFailedPageText, &extents);
  cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
  cairo_move_to(cr, cx - extents.x_advance / 2, cy + radius * 1.9);
  cairo_show_text(cr, kFailedPageText);
}

PagePixels failedPagePixels(Arena* arena, f32 proportion) {
  if (!(proportion >= kFailedPageShapeMin && proportion <= kFailedPageShapeMax)) proportion = kFailedPageShapeDefault;
  const u32 height = kFailedPageHeight, width = std::max(1u, u32(std::lround(f64(height) * proportion)));
  PagePixels page{};
  page.status = EngineFailed;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(surface);
    drawPicture(cr, width, height);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // Cairo's pixels are 32-bit values, blue in the lowest byte; all opaque.
    PageImage image{static_cast<u8*>(arenaAlloc(arena, u64(width) * height * 4, 16)), width, height, 4};
    const u8* from = cairo_image_surface_get_data(surface);
    const u64 stride = u64(cairo_image_surface_get_stride(surface));
    for (u32 y = 0; y < height && image.pixels; ++y) {
      const u32* row = reinterpret_cast<const u32*>(from + y * stride);
      u8* out = image.pixels + u64(y) * width * 4;
      for (u32 x = 0; x < width; ++x) {
        out[4 * x] = u8(row[x] >> 16), out[4 * x + 1] = u8(row[x] >> 8), out[4 * x + 2] = u8(row[x]);
        out[4 * x + 3] = 255;
      }
    }
    if (image.pixels) {
      page.status = EngineOk;
      page.layerCount = 1;
      page.layers[0].image = image;
      page.layers[0].kind = LayerPlainColour;
      for (f32& c : page.paperColour) c = 1.0f;
    }
  }
  cairo_surface_destroy(surface);
  return page;
}
