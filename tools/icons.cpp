// icons: draws the GUI's icon atlas with Cairo, 1024 × 1024, each picture in
// its region of the atlas table, and writes it as a C++ source holding the
// lossless JPEG XL bytes (built into the program) and as a PNG to look at.
// Usage: icons <out.cpp> <out.png>
//
// One set: white line art with round caps and joins, a stroke of 11 texels in
// a 128-texel cell (about 1.7 pixels in a 20-pixel icon), a corner radius of 14
// on boxes, one blue accent for ticked and selected states and the three
// bookmark colours on the bookmark buttons. Shapes stay 8 texels inside their
// cells so linear filtering never pulls in a neighbour.
// Corner pieces fill their cells to the edge where the button's fill meets them.
#include "base/base.h"
#include "gui/gui.h"
#include "tools/pack.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 1024;
// libjxl's third tier of decoding speed: the atlas decodes on every start-up,
// in about half the time, for a few kilobytes more in the executable.
constexpr u32 kDecodingSpeed = 3;
constexpr double kStroke = 11.0;
constexpr double kRadius = 14.0;
constexpr double kAccent[3] = {0.26, 0.60, 0.96};
constexpr double kBookmark[3][3] = {{0.0588235, 0.5098039, 0.6549020},
                                    {0.8823529, 0.3647059, 0.8627451},
                                    {0.8823529, 0.8235294, 0.3647059}};

struct Cell {
  double x, y, w, h;
  double cx() const { return x + w / 2; }
  double cy() const { return y + h / 2; }
};

Cell cellOf(u32 id) {
  const AtlasRect& r = kIconRects[id - 1];
  return {r.u * kSize, r.v * kSize, r.w * kSize, r.h * kSize};
}

void line(cairo_t* cr) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, kStroke);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// ---- Button corners ----

// Each piece is a quarter disc of radius 32 centred on the corner of its cell
// that faces the middle of the 64 × 64 block, so the four pieces together are
// one disc; a piece is solid along its inner sides, where the button's fill joins it.
void corners(cairo_t* cr) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  for (u32 id = IconCornerTopLeft; id <= IconCornerBottomRight; ++id) {
    const Cell c = cellOf(id);
    const bool left = id == IconCornerTopLeft || id == IconCornerBottomLeft;
    const bool top = id == IconCornerTopLeft || id == IconCornerTopRight;
    cairo_save(cr);
    cairo_rectangle(cr, c.x, c.y, c.w, c.h);
    cairo_clip(cr);
    cairo_arc(cr, left ? c.x + c.w : c.x, top ? c.y + c.h : c.y, c.w, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_restore(cr);
  }
}

// ---- Toggles and the knob ----

void checkbox(cairo_t* cr, bool ticked) {
  const Cell c = cellOf(ticked ? IconCheckboxOn : IconCheckboxOff);
  const double s = 60, x = c.cx() - s / 2, y = c.cy() - s / 2;
  if (ticked) {
    roundedRect(cr, x - 4, y - 4, s + 8, s + 8, kRadius);
    cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
    cairo_fill(cr);
    cairo_move_to(cr, x + 14, y + 31);
    cairo_line_to(cr, x + 26, y + 43);
    cairo_line_to(cr, x + 47, y + 18);
    line(cr);
  } else {
    roundedRect(cr, x, y, s, s, kRadius - 4);
    cairo_set_source_rgba(cr, 0.85, 0.85, 0.85, 1);
    cairo_set_line_width(cr, 8);
    cairo_stroke(cr);
  }
}

void radio(cairo_t* cr, bool selected) {
  const Cell c = cellOf(selected ? IconRadioOn : IconRadioOff);
  if (selected) {
    cairo_arc(cr, c.cx(), c.cy(), 34, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
    cairo_fill(cr);
    cairo_arc(cr, c.cx(), c.cy(), 13, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
  } else {
    cairo_arc(cr, c.cx(), c.cy(), 30, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0.85, 0.85, 0.85, 1);
    cairo_set_line_width(cr, 8);
    cairo_stroke(cr);
  }
}

void knob(cairo_t* cr) {
  const Cell c = cellOf(IconSliderKnob);
  cairo_arc(cr, c.cx(), c.cy() + 3, 50, 0, 2 * M_PI);  // soft shadow below
  cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
  cairo_fill(cr);
  cairo_arc(cr, c.cx(), c.cy(), 48, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
  cairo_fill(cr);
  cairo_arc(cr, c.cx(), c.cy(), 16, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
  cairo_fill(cr);
}

// ---- Line icons ----

void chevron(cairo_t* cr, double cx, double cy, double half, double depth, bool right) {
  const double d = right ? depth : -depth;
  cairo_move_to(cr, cx - d / 2, cy - half);
  cairo_line_to(cr, cx + d / 2, cy);
  cairo_line_to(cr, cx - d / 2, cy + half);
  line(cr);
}

void showSidebar(cairo_t* cr) {
  // Drawn squeezed to a 1:8 strip: wide strokes here become a slim chevron there.
  const Cell c = cellOf(IconShowSidebar);
  cairo_save(cr);
  cairo_translate(cr, c.cx(), c.cy());
  cairo_scale(cr, 3.0, 1.0);
  cairo_move_to(cr, -7, -26);
  cairo_line_to(cr, 7, 0);
  cairo_line_to(cr, -7, 26);
  cairo_restore(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, kStroke * 2.2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void hideSidebar(cairo_t* cr) {
  const Cell c = cellOf(IconHideSidebar);
  roundedRect(cr, c.x + 18, c.y + 26, 92, 76, kRadius);
  line(cr);
  cairo_move_to(cr, c.x + 48, c.y + 26);
  cairo_line_to(cr, c.x + 48, c.y + 102);
  line(cr);
  chevron(cr, c.x + 80, c.cy(), 14, 14, false);
}

void back(cairo_t* cr) {
  const Cell c = cellOf(IconBack);
  cairo_move_to(cr, c.x + 100, c.cy());
  cairo_line_to(cr, c.x + 28, c.cy());
  line(cr);
  chevron(cr, c.x + 44, c.cy(), 30, 30, false);
}

void magnifier(cairo_t* cr, bool plus) {
  const Cell c = cellOf(plus ? IconZoomIn : IconZoomOut);
  const double gx = c.x + 54, gy = c.y + 54, r = 32;
  cairo_arc(cr, gx, gy, r, 0, 2 * M_PI);
  line(cr);
  cairo_move_to(cr, gx + r * 0.72 + 4, gy + r * 0.72 + 4);
  cairo_line_to(cr, c.x + 106, c.y + 106);
  line(cr);
  cairo_move_to(cr, gx - 15, gy);
  cairo_line_to(cr, gx + 15, gy);
  if (plus) {
    cairo_move_to(cr, gx, gy - 15);
    cairo_line_to(cr, gx, gy + 15);
  }
  line(cr);
}

void fullScreen(cairo_t* cr) {
  const Cell c = cellOf(IconFullScreen);
  const double a = 24, b = 104, l = 28;
  const double xs[4][2] = {{a, a}, {b, a}, {a, b}, {b, b}};
  for (const auto& p : xs) {
    const double sx = p[0] == a ? 1 : -1, sy = p[1] == a ? 1 : -1;
    cairo_move_to(cr, c.x + p[0], c.y + p[1] + sy * l);
    cairo_line_to(cr, c.x + p[0], c.y + p[1]);
    cairo_line_to(cr, c.x + p[0] + sx * l, c.y + p[1]);
    line(cr);
  }
}

void gear(cairo_t* cr) {
  const Cell c = cellOf(IconSettings);
  const int teeth = 8;
  const double outer = 44, inner = 34;
  for (int i = 0; i < teeth * 2; ++i) {
    const double a0 = i * M_PI / teeth, a1 = (i + 1) * M_PI / teeth;
    const double r = i % 2 == 0 ? outer : inner;
    if (i == 0) cairo_move_to(cr, c.cx() + r * std::cos(a0 + 0.08), c.cy() + r * std::sin(a0 + 0.08));
    cairo_arc(cr, c.cx(), c.cy(), r, a0 + 0.08, a1 - 0.08);
  }
  cairo_close_path(cr);
  line(cr);
  cairo_arc(cr, c.cx(), c.cy(), 13, 0, 2 * M_PI);
  line(cr);
}

void ribbonPath(cairo_t* cr, double x, double y, double w, double h, double notch) {
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + w, y);
  cairo_line_to(cr, x + w, y + h);
  cairo_line_to(cr, x + w / 2, y + h - notch);
  cairo_line_to(cr, x, y + h);
  cairo_close_path(cr);
}

void bookmarkButton(cairo_t* cr, int k) {
  const Cell c = cellOf(IconBookmark1 + u32(k));
  ribbonPath(cr, c.x + 14, c.y + 18, 36, 92, 16);
  cairo_set_source_rgb(cr, kBookmark[k][0], kBookmark[k][1], kBookmark[k][2]);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, 5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void marker(cairo_t* cr) {
  const Cell c = cellOf(IconBookmarkMarker);
  ribbonPath(cr, c.x + 4, c.y + 4, c.w - 8, c.h - 8, 8);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_fill(cr);
}

void folder(cairo_t* cr) {
  const Cell c = cellOf(IconBooksFolder);
  const double x = c.x + 18, y = c.y + 30, w = 92, h = 70;
  cairo_move_to(cr, x, y + h);
  cairo_line_to(cr, x, y);
  cairo_line_to(cr, x + 30, y);
  cairo_line_to(cr, x + 40, y + 12);
  cairo_line_to(cr, x + w, y + 12);
  cairo_line_to(cr, x + w, y + h);
  cairo_close_path(cr);
  line(cr);
  cairo_move_to(cr, x, y + 26);
  cairo_line_to(cr, x + w, y + 26);
  line(cr);
}

void refresh(cairo_t* cr) {
  const Cell c = cellOf(IconRefresh);
  const double r = 36;
  cairo_arc(cr, c.cx(), c.cy(), r, -M_PI / 2 + 0.5, 3 * M_PI / 2 - 0.2);
  line(cr);
  // Arrow head at the arc's end (near the top), pointing along the turn.
  const double ex = c.cx() + r * std::cos(3 * M_PI / 2 - 0.2), ey = c.cy() + r * std::sin(3 * M_PI / 2 - 0.2);
  cairo_move_to(cr, ex - 6, ey - 20);
  cairo_line_to(cr, ex + 12, ey);
  cairo_line_to(cr, ex - 8, ey + 18);
  line(cr);
}

void drawAtlas(cairo_t* cr) {
  corners(cr);
  checkbox(cr, false);
  checkbox(cr, true);
  radio(cr, false);
  radio(cr, true);
  knob(cr);
  showSidebar(cr);
  hideSidebar(cr);
  back(cr);
  magnifier(cr, true);
  magnifier(cr, false);
  fullScreen(cr);
  gear(cr);
  for (int k = 0; k < 3; ++k) bookmarkButton(cr, k);
  marker(cr);
  folder(cr);
  refresh(cr);
}

// Cairo keeps premultiplied BGRA words; the atlas is straight RGBA because the
// GUI tints it and blends with the source alpha.
std::vector<u8> straightRgba(cairo_surface_t* surface) {
  std::vector<u8> out(size_t(kSize) * kSize * 4);
  const u8* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < kSize; ++y) {
    const u32* row = reinterpret_cast<const u32*>(data + size_t(y) * stride);
    for (int x = 0; x < kSize; ++x) {
      const u32 p = row[x];
      const u32 a = p >> 24;
      u8* o = &out[(size_t(y) * kSize + x) * 4];
      for (int ch = 0; ch < 3; ++ch) {
        const u32 v = (p >> (16 - 8 * ch)) & 0xFF;
        o[ch] = a ? u8((v * 255 + a / 2) / a) : 0;
      }
      o[3] = u8(a);
    }
  }
  return out;
}

bool writeSource(const char* path, const std::vector<u8>& bytes) {
  FILE* f = fopen(path, "w");
  if (!f) return false;
  fprintf(f, "// Generated by tools/icons: the icon atlas as lossless JPEG XL. Do not edit.\n");
  fprintf(f, "extern const unsigned char kUiIcons[] = {");
  for (size_t i = 0; i < bytes.size(); ++i) fprintf(f, "%s%u,", i % 24 == 0 ? "\n" : "", bytes[i]);
  fprintf(f, "\n};\nextern const unsigned kUiIconsSize = %zu;\n", bytes.size());
  return fclose(f) == 0;
}

// The smallest rectangle outside which every pixel is zero: only it is coded,
// so decoding at start-up works on it rather than on the whole empty atlas.
JxlPart drawnPart(const std::vector<u8>& rgba) {
  u32 left = kSize, top = kSize, right = 0, bottom = 0;
  for (u32 y = 0; y < kSize; ++y) {
    for (u32 x = 0; x < kSize; ++x) {
      const u8* p = &rgba[(u64(y) * kSize + x) * 4];
      if ((p[0] | p[1] | p[2] | p[3]) == 0) continue;
      left = std::min(left, x), right = std::max(right, x + 1);
      top = std::min(top, y), bottom = std::max(bottom, y + 1);
    }
  }
  if (right == 0) return {0, 0, 1, 1};
  return {left, top, right - left, bottom - top};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: icons <out.cpp> <out.png>\n");
    return 2;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  drawAtlas(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const bool png = cairo_surface_write_to_png(surface, argv[2]) == CAIRO_STATUS_SUCCESS;
  const std::vector<u8> rgba = straightRgba(surface);
  cairo_surface_destroy(surface);
  const std::vector<u8> jxl = encodeJxlPart(rgba.data(), kSize, kSize, drawnPart(rgba), 4, 0.0f, 7, kDecodingSpeed);
  if (!png || jxl.empty() || !writeSource(argv[1], jxl)) {
    fprintf(stderr, "icons: could not write %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
