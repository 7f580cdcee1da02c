// appicon: draws the application's icon for the desktop's icon theme with
// Cairo: one drawing, written as a scalable SVG and as PNGs of the usual
// sizes, laid out as the hicolor theme's folders under the given root.
// Usage: appicon <root>   (writes <root>/scalable/apps/vadovarede.svg and
// <root>/NxN/apps/vadovarede.png)
//
// The picture: an open book seen from above on a dark tile, its right page
// lifting into a turn, with the first bookmark colour as a ribbon; the same
// blue and ribbon colour as the GUI's icon atlas.
#include <cairo-svg.h>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

// Every size is drawn from the same 256-unit design, scaled.
constexpr double kDesign = 256.0;
constexpr int kPngSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
constexpr double kTile[3] = {0.153, 0.180, 0.231};
constexpr double kAccent[3] = {0.26, 0.60, 0.96};
constexpr double kRibbon[3] = {0.8823529, 0.3647059, 0.8627451};

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void tile(cairo_t* cr) {
  roundedRect(cr, 8, 8, 240, 240, 44);
  cairo_pattern_t* shade = cairo_pattern_create_linear(0, 8, 0, 248);
  cairo_pattern_add_color_stop_rgb(shade, 0, kTile[0] * 1.35, kTile[1] * 1.35, kTile[2] * 1.35);
  cairo_pattern_add_color_stop_rgb(shade, 1, kTile[0], kTile[1], kTile[2]);
  cairo_set_source(cr, shade);
  cairo_fill(cr);
  cairo_pattern_destroy(shade);
}

// One page from the spine (x = 128) outwards; side -1 left, +1 right. The
// outer edge sags a little, as paper does.
void page(cairo_t* cr, double side, double grey) {
  cairo_move_to(cr, 128, 70);
  cairo_curve_to(cr, 128 + side * 30, 58, 128 + side * 70, 58, 128 + side * 96, 66);
  cairo_line_to(cr, 128 + side * 96, 196);
  cairo_curve_to(cr, 128 + side * 70, 188, 128 + side * 30, 188, 128, 200);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, grey, grey, grey);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
}

// Panels on the left page: a comic, not a novel.
void panels(cairo_t* cr) {
  cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
  roundedRect(cr, 50, 82, 66, 46, 5);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, kTile[0], kTile[1], kTile[2], 0.55);
  roundedRect(cr, 50, 136, 30, 44, 5);
  roundedRect(cr, 86, 136, 30, 44, 5);
  cairo_fill(cr);
}

// The right page lifting from the spine into a turn.
void turningPage(cairo_t* cr) {
  cairo_move_to(cr, 128, 70);
  cairo_curve_to(cr, 150, 40, 190, 30, 214, 44);
  cairo_curve_to(cr, 204, 90, 196, 150, 186, 186);
  cairo_curve_to(cr, 164, 180, 142, 186, 128, 200);
  cairo_close_path(cr);
  cairo_pattern_t* light = cairo_pattern_create_linear(128, 0, 214, 0);
  cairo_pattern_add_color_stop_rgb(light, 0, 0.86, 0.88, 0.91);
  cairo_pattern_add_color_stop_rgb(light, 1, 1, 1, 1);
  cairo_set_source(cr, light);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(light);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
}

void ribbon(cairo_t* cr) {
  cairo_move_to(cr, 150, 62);
  cairo_line_to(cr, 166, 60);
  cairo_line_to(cr, 168, 222);
  cairo_line_to(cr, 160, 212);
  cairo_line_to(cr, 153, 224);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, kRibbon[0], kRibbon[1], kRibbon[2]);
  cairo_fill(cr);
}

void drawIcon(cairo_t* cr, double side) {
  cairo_scale(cr, side / kDesign, side / kDesign);
  tile(cr);
  page(cr, -1, 0.97);
  panels(cr);
  page(cr, +1, 0.93);
  ribbon(cr);
  turningPage(cr);
}

bool makeFolders(const std::string& path) {
  for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
    if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool writeSvg(const std::string& folder) {
  if (!makeFolders(folder)) return false;
  cairo_surface_t* surface = cairo_svg_surface_create((folder + "/vadovarede.svg").c_str(), kDesign, kDesign);
  // Icon themes size SVGs in pixels; Cairo writes points unless told.
  cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  cairo_t* cr = cairo_create(surface);
  drawIcon(cr, kDesign);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

bool writePng(const std::string& folder, int side) {
  if (!makeFolders(folder)) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  drawIcon(cr, side);
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(surface, (folder + "/vadovarede.png").c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: appicon <root>\n", stderr);
    return 2;
  }
  std::string root = argv[1];
  bool ok = writeSvg(root + "/scalable/apps");
  for (int side : kPngSizes) {
    std::string size = std::to_string(side);
    ok = ok && writePng(root + "/" + size + "x" + size + "/apps", side);
  }
  if (!ok) fprintf(stderr, "appicon: cannot write the icons under %s\n", argv[1]);
  return ok ? 0 : 1;
}
