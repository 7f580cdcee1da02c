// samplebook: draws the pages of the bundled sample book with Cairo into a
// folder (PNG images in page order and a contents file for vmbpack).
// Usage: samplebook <folder>
#include "base/base.h"

#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

// Page size in pixels. beginPage always uses kPageH for the height, and the spread is drawn 2 *
// kPageW wide at the same height.
constexpr int kPageW = 560, kPageH = 800;

// Selects how paint() maps a colour. Colour passes it through, Grey reduces it to luma, and
// LineArt reduces it further to pure black or white.
enum Look { LineArt, Grey, Colour };

// One page being drawn. beginPage creates the surface and context, and endPage writes the PNG and
// destroys both, so a Canvas serves exactly one page and must not be used after endPage.
struct Canvas {
  cairo_surface_t* surface;
  cairo_t* cr;
  Look look;
};

Canvas beginPage(int width, Look look) {
  // RGB24 has no alpha channel, so every page comes out opaque.
  Canvas c{cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, kPageH), nullptr, look};
  c.cr = cairo_create(c.surface);
  if (look == LineArt) {
    // Bilevel: no antialiasing anywhere, text included.
    cairo_set_antialias(c.cr, CAIRO_ANTIALIAS_NONE);
    // Font antialiasing is set through a separate options object, apart from the path setting
    // above. The object is destroyed once it has been handed to the context.
    cairo_font_options_t* font = cairo_font_options_create();
    cairo_font_options_set_antialias(font, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(c.cr, font);
    cairo_font_options_destroy(font);
  }
  // Paints the whole surface white first, so every page and look starts on white paper.
  cairo_set_source_rgb(c.cr, 1, 1, 1);
  cairo_paint(c.cr);
  return c;
}

void endPage(Canvas* c, const std::string& path) {
  // Writes the PNG first, then releases the context before the surface it draws on.
  cairo_surface_write_to_png(c->surface, path.c_str());
  cairo_destroy(c->cr);
  cairo_surface_destroy(c->surface);
}

// A colour in the page's look: greys stay grey, line art stays black and white.
void paint(Canvas* c, f64 r, f64 g, f64 b) {
  if (c->look == Colour) return cairo_set_source_rgb(c->cr, r, g, b);
  // Luma weights. Pure red (1, 0, 0) gives 0.3, which LineArt turns black because 0.3 is not above
  // 0.5. The hills' sky (about 0.55, 0.75, 0.95) gives about 0.71 and turns white.
  f64 y = 0.3 * r + 0.59 * g + 0.11 * b;
  if (c->look == LineArt) y = y > 0.5 ? 1 : 0;
  cairo_set_source_rgb(c->cr, y, y, y);
}

// Black bypasses paint() because black is the same in every look.
void ink(Canvas* c) { cairo_set_source_rgb(c->cr, 0, 0, 0); }

// ---- Drawing pieces ----

void panelFrame(Canvas* c, f64 x, f64 y, f64 w, f64 h) {
  ink(c);
  cairo_set_line_width(c->cr, 4);
  cairo_rectangle(c->cr, x, y, w, h);
  cairo_stroke(c->cr);
}

// The seed alone sets the sky tint, the sun's place and both hill outlines, so the same seed draws
// the same picture.
void hills(Canvas* c, f64 x, f64 y, f64 w, f64 h, f64 seed) {
  cairo_t* cr = c->cr;
  // The clip confines the full-surface cairo_paint below to this panel; cairo_restore removes the
  // clip again.
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  paint(c, 0.55 + 0.2 * sin(seed), 0.75, 0.95);  // sky
  cairo_paint(cr);
  paint(c, 0.95, 0.85, 0.3);  // sun
  // Because |sin| lies in 0..1, the sun's centre falls between 0.2 and 0.8 of the panel width.
  cairo_arc(cr, x + w * (0.2 + 0.6 * fabs(sin(seed * 1.7))), y + h * 0.28, h * 0.12, 0, 2 * M_PI);
  cairo_fill(cr);
  // The back layer (layer 0) is drawn first. Layer 1 sits lower, around 0.65 of the height instead
  // of 0.55, and is drawn over it in another colour.
  for (int layer = 0; layer < 2; ++layer) {
    paint(c, 0.2 + 0.25 * layer, 0.55 - 0.15 * layer, 0.25);
    cairo_move_to(cr, x, y + h);
    for (int i = 0; i <= 8; ++i) {
      // Nine points, i = 0..8, are evenly spaced across the width; each rises and falls 0.12 of
      // the height around the layer's base line.
      f64 px = x + w * i / 8.0, py = y + h * (0.55 + 0.1 * layer + 0.12 * sin(seed + i * 1.3 + layer));
      cairo_line_to(cr, px, py);
    }
    cairo_line_to(cr, x + w, y + h);
    cairo_close_path(cr);
    // fill_preserve keeps the hill path so the same outline can then be stroked in ink.
    cairo_fill_preserve(cr);
    ink(c);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void figure(Canvas* c, f64 x, f64 y, f64 s, f64 r, f64 g, f64 b) {
  cairo_t* cr = c->cr;
  cairo_new_path(cr);  // text leaves a current point that the arc would join
  paint(c, r, g, b);
  cairo_arc(cr, x, y, s * 0.25, 0, 2 * M_PI);
  cairo_fill_preserve(cr);
  ink(c);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  // The body and limbs are four separate subpaths that share one stroke, drawn after the head so
  // the lines start at its edge.
  cairo_move_to(cr, x, y + s * 0.25);
  cairo_line_to(cr, x, y + s);
  cairo_move_to(cr, x - s * 0.4, y + s * 0.5);
  cairo_line_to(cr, x + s * 0.4, y + s * 0.5);
  cairo_move_to(cr, x, y + s);
  cairo_line_to(cr, x - s * 0.3, y + s * 1.5);
  cairo_move_to(cr, x, y + s);
  cairo_line_to(cr, x + s * 0.3, y + s * 1.5);
  cairo_stroke(cr);
}

void balloon(Canvas* c, f64 x, f64 y, const char* text) {
  cairo_t* cr = c->cr;
  // The font is set before measuring, because the text extents depend on face and size.
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 18);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  // The balloon is 15 pixels wider than the text on each side and always 40 pixels high.
  f64 w = e.width + 30, h = 40;
  cairo_new_path(cr);
  // An ellipse is made from a unit circle under a scale. The restore comes before stroking, so the
  // line width is not stretched by that scale.
  cairo_save(cr);
  cairo_translate(cr, x + w / 2, y + h / 2);
  cairo_scale(cr, w / 2, h / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  // Set directly rather than through paint(), since white is white in every look.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  ink(c);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  // Subtracting the bearings starts the text's ink 15 pixels in and centres its ink vertically on
  // the balloon.
  cairo_move_to(cr, x + 15 - e.x_bearing, y + h / 2 - e.y_bearing - e.height / 2);
  cairo_show_text(cr, text);
}

void caption(Canvas* c, f64 x, f64 y, f64 size, const char* text) {
  ink(c);
  cairo_select_font_face(c->cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(c->cr, size);
  cairo_move_to(c->cr, x, y);
  cairo_show_text(c->cr, text);
}

void hatching(Canvas* c, f64 x, f64 y, f64 w, f64 h, f64 step) {
  cairo_t* cr = c->cr;
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  ink(c);
  cairo_set_line_width(cr, 1);
  // The lines start at d = -h, so diagonals that begin left of the box still cover its lower-left
  // corner; the clip trims them. For example, with w = 248, h = 145.6 and step 6, d runs from
  // -145.6 up to just under 248.
  for (f64 d = -h; d < w; d += step) {
    cairo_move_to(cr, x + d, y + h);
    cairo_line_to(cr, x + d + h, y);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

// ---- Pages ----

void panelPage(Canvas* c, f64 seed, const char* words) {
  // With m = 24 and gap = 16, each row is (800 - 48 - 32) / 3 = 240 high and w = 512 wide.
  const f64 m = 24, gap = 16, w = kPageW - 2 * m, h = (kPageH - 2 * m - 2 * gap) / 3;
  for (int row = 0; row < 3; ++row) {
    f64 y = m + row * (h + gap);
    // The middle row splits into two panels, each (512 - 16) / 2 = 248 wide.
    if (row == 1) {
      f64 half = (w - gap) / 2;
      for (int k = 0; k < 2; ++k) {
        f64 x = m + k * (half + gap);
        hills(c, x, y, half, h, seed + row + k);
        figure(c, x + half * 0.5, y + h * 0.35, 50, 0.9, 0.3 + 0.3 * k, 0.2);
        panelFrame(c, x, y, half, h);
      }
      continue;
    }
    hills(c, m, y, w, h, seed + row);
    // The figure sits at 0.3 of the width in row 0 and 0.6 in row 2.
    figure(c, m + w * (0.3 + 0.3 * row / 2), y + h * 0.3, 60, 0.2, 0.4, 0.9);
    // Only the top row gets a balloon. It is drawn after the figure, so it lies on top, and before
    // the frame.
    if (row == 0) balloon(c, m + 20, y + 14, words);
    panelFrame(c, m, y, w, h);
  }
}

void lineArtPage(Canvas* c) {
  const f64 m = 24;
  for (int k = 0; k < 4; ++k) {
    // A 2 x 2 grid of 248 x 364 panels at x = 24 or 288 and y = 24 or 404. The hatch step grows
    // per panel: 6, 9, 12, 15.
    f64 x = m + (k % 2) * 264, y = m + (k / 2) * 380, w = 248, h = 364;
    hatching(c, x, y + h * 0.6, w, h * 0.4, 6 + 3 * k);
    cairo_set_source_rgb(c->cr, 1, 1, 1);
    cairo_rectangle(c->cr, x + 20, y + 20, w - 40, h * 0.45);
    cairo_fill(c->cr);
    // A white figure; under LineArt its luma of 1 stays white.
    figure(c, x + w / 2, y + 80, 70, 1, 1, 1);
    panelFrame(c, x, y, w, h);
  }
  balloon(c, m + 30, m + 30, "Only black and white.");
}

void greyPage(Canvas* c) {
  for (int band = 0; band < 8; ++band) {
    // Band shades run from 0 to 0.875; eight 94-pixel bands fill 752 = 800 - 48 pixels.
    f64 v = band / 8.0;
    cairo_set_source_rgb(c->cr, v, v, v);
    cairo_rectangle(c->cr, 24, 24 + band * 94, kPageW - 48, 94);
    cairo_fill(c->cr);
  }
  // A radial glow centred on the page fades from opaque white to transparent grey and is painted
  // over all the bands.
  cairo_pattern_t* glow = cairo_pattern_create_radial(280, 400, 10, 280, 400, 220);
  cairo_pattern_add_color_stop_rgb(glow, 0, 1, 1, 1);
  cairo_pattern_add_color_stop_rgba(glow, 1, 0.5, 0.5, 0.5, 0);
  cairo_set_source(c->cr, glow);
  cairo_paint(c->cr);
  cairo_pattern_destroy(glow);
  figure(c, 280, 330, 90, 0.6, 0.6, 0.6);
  balloon(c, 60, 60, "Shades of grey.");
  panelFrame(c, 24, 24, kPageW - 48, kPageH - 48);
}

void coverPage(Canvas* c) {
  hills(c, 0, 0, kPageW, kPageH, 0.4);
  cairo_set_source_rgba(c->cr, 1, 1, 1, 0.85);
  cairo_rectangle(c->cr, 30, 60, kPageW - 60, 120);
  cairo_fill(c->cr);
  caption(c, 60, 138, 44, "The Sample Book");
  figure(c, 200, 470, 110, 0.9, 0.4, 0.2);
  figure(c, 360, 500, 90, 0.2, 0.5, 0.9);
}

void spreadPage(Canvas* c) {
  // Twice a page wide, matching the width that main passes to beginPage for this image.
  const int w = 2 * kPageW;
  hills(c, 0, 0, w, kPageH, 2.2);
  // Five figures 200 pixels apart, from x = 160 to x = 960, with heights varied by sin(k).
  for (int k = 0; k < 5; ++k) figure(c, 160 + k * 200, 380 + 40 * sin(k), 70, 0.9, 0.2 * k, 0.5);
  balloon(c, 380, 60, "A spread across two pages!");
  panelFrame(c, 20, 20, w - 40, kPageH - 40);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: samplebook <folder>\n", stderr);
    return 2;
  }
  std::string folder = argv[1];
  // The result is not checked, so an existing folder is simply reused.
  mkdir(folder.c_str(), 0755);
  // Each call draws one complete page: begin, draw, then write to folder/name. The numbered names
  // keep the images in page order.
  auto page = [&](const char* name, int width, Look look, auto draw) {
    Canvas c = beginPage(width, look);
    draw(&c);
    endPage(&c, folder + "/" + name);
  };
  page("00-cover.png", kPageW, Colour, [](Canvas* c) { coverPage(c); });
  page("01-lineart.png", kPageW, LineArt, [](Canvas* c) { lineArtPage(c); });
  page("02-grey.png", kPageW, Grey, [](Canvas* c) { greyPage(c); });
  page("03-colour.png", kPageW, Colour, [](Canvas* c) { panelPage(c, 1.0, "Hello there!"); });
  page("04-colour.png", kPageW, Colour, [](Canvas* c) { panelPage(c, 3.0, "Turn the page..."); });
  page("05-spread.png", 2 * kPageW, Colour, [](Canvas* c) { spreadPage(c); });
  page("06-lineart.png", kPageW, LineArt, [](Canvas* c) { panelPage(c, 5.0, "Ink only."); });
  page("07-grey.png", kPageW, Grey, [](Canvas* c) { panelPage(c, 6.0, "Evening falls."); });
  page("08-colour.png", kPageW, Colour, [](Canvas* c) { panelPage(c, 7.5, "Nearly there."); });
  page("09-end.png", kPageW, Colour, [](Canvas* c) {
    hills(c, 0, 0, kPageW, kPageH, 9.0);
    caption(c, 170, 420, 56, "The End");
  });
  // Book pages: the spread (image 5) lands on pages 5 and 6.
  FILE* contents = fopen((folder + "/contents.txt").c_str(), "w");
  if (!contents) return 1;
  // Each line is a book page index, a tab and a name, as in vmbpack --contents. Because the spread
  // takes pages 5 and 6, images 6 to 9 become pages 7 to 10, which puts "The End" at 10.
  fputs("0\tCover\n1\tLine art\n2\tShades of grey\n3\tIn colour\n5\tThe spread\n10\tThe End\n", contents);
  // A failed close also exits with status 1.
  return fclose(contents) == 0 ? 0 : 1;
}
