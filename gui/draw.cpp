// Drawing the GUI: every live slot as textured quads with the gui pipeline over
// the scene, rounded buttons from the atlas's corner pieces, the progress ring
// of a downloading cover and the focus frame; and loading the icon atlas.
#include "gui/gui.h"

#include "render/jxl.h"
#include "render/resources.h"

#include <cmath>
#include <cstring>

// The atlas picture drawn by tools/icons at build time (lossless JPEG XL).
extern const unsigned char kUiIcons[];
extern const unsigned kUiIconsSize;

namespace {

constexpr f32 kWhite[4] = {1, 1, 1, 1};
constexpr f32 kDimmed[4] = {0.4f, 0.4f, 0.4f, 1};
constexpr f32 kFocusColour[4] = {0, 1, 1, 1};
constexpr AtlasRect kWholeTexture{0, 0, 1, 1};
// Depth 0 stays behind the book (the scene's depth is cleared to 0 and tested
// greater-or-equal); depth 1 is in front of everything.
constexpr f32 kBehindBook = 0.0f, kOnTop = 1.0f;

struct GuiConstants {
  f32 placement[4];
  f32 colour[4];
  f32 texRect[4];
  f32 extra[4];  // depth, progress
};

GuiConstants quadConstants(const Gui* gui, const f32 rect[4], const AtlasRect& tex, const f32 colour[4], f32 ox,
                           f32 oy, f32 depth) {
  const f32 W = gui->canvasWidth, H = gui->canvasHeight;
  const f32 x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  GuiConstants c{};
  c.placement[0] = 2 * (x + ox) / W + w / W - 1;
  c.placement[1] = 1 - h / H - 2 * (y + oy) / H;
  c.placement[2] = w / W;
  c.placement[3] = h / H;
  memcpy(c.colour, colour, sizeof c.colour);
  c.texRect[0] = tex.u;
  c.texRect[1] = tex.v;
  c.texRect[2] = tex.w;
  c.texRect[3] = tex.h;
  c.extra[0] = depth;
  return c;
}

// Per-slot drawing state: the quad offset and depth it shares with its frame.
struct SlotPlace {
  f32 ox, oy, depth;
};

// One corner of a quad as the run pipeline reads it (kLayoutGuiRun).
struct RunVertex {
  f32 x, y, depth;  // clip space
  f32 u, v;
  f32 colour[4];
};
static_assert(sizeof(RunVertex) == 36);

// Quads are gathered into runs: the vertices go up once a run, closed when its
// staging is full, and each stretch of quads that read the same image is one
// draw. A device that rasterises on the CPU runs every branch of a per-pixel
// choice among images, so one image a draw keeps a pixel to one texture read.
// Quads keep their order inside and across runs, so every overlap blends as it
// would with one draw per quad.
constexpr u32 kRunQuads = 128;
constexpr u32 kVerticesPerQuad = 6;

struct Run {
  GpuTexture images[kRunQuads];  // each quad's
  u32 quadCount;
  RunVertex vertices[kRunQuads * kVerticesPerQuad];
};

struct Painter {
  Gui* gui;
  RenderResources* resources;
  SlotPlace place;
  Run* run;

  // The run's draws: its vertices go into the frame's upload memory.
  void flush() {
    if (run->quadCount != 0) {
      RenderResources* r = resources;
      const UploadedVertices uploaded = context_upload_vertices(
          r->renderer, r->mainContext, run->vertices, run->quadCount * kVerticesPerQuad * u32(sizeof(RunVertex)));
      for (u32 first = 0, end; first < run->quadCount; first = end) {
        for (end = first + 1; end < run->quadCount && run->images[end].resource == run->images[first].resource;) ++end;
        context_set_draw_inputs(r->renderer, r->mainContext, nullptr, 0, &run->images[first], 1);
        context_draw_uploaded(r->mainContext, &uploaded, first * kVerticesPerQuad, (end - first) * kVerticesPerQuad);
      }
    }
    run->quadCount = 0;
  }

  void quad(f32 x, f32 y, f32 w, f32 h, const AtlasRect& tex, const f32 colour[4], const GpuTexture* texture) {
    if (run->quadCount == kRunQuads) flush();
    // The corners the one-quad path gets from the unit quad: placement ± extent,
    // texture (0, 0) at the top-left; the same two triangles, so the same pixels.
    const f32 rect[4] = {x, y, w, h};
    const GuiConstants c = quadConstants(gui, rect, tex, colour, place.ox, place.oy, place.depth);
    const f32 left = -1.0f * c.placement[2] + c.placement[0], right = 1.0f * c.placement[2] + c.placement[0];
    const f32 top = 1.0f * c.placement[3] + c.placement[1], bottom = -1.0f * c.placement[3] + c.placement[1];
    const f32 u0 = tex.u, u1 = tex.w + tex.u, v0 = tex.v, v1 = tex.h + tex.v;
    const RunVertex topLeft{left, top, place.depth, u0, v0, {colour[0], colour[1], colour[2], colour[3]}};
    RunVertex bottomLeft = topLeft, bottomRight = topLeft, topRight = topLeft;
    bottomLeft.y = bottom, bottomLeft.v = v1;
    bottomRight.x = right, bottomRight.y = bottom, bottomRight.u = u1, bottomRight.v = v1;
    topRight.x = right, topRight.u = u1;
    RunVertex* out = &run->vertices[run->quadCount * kVerticesPerQuad];
    out[0] = topLeft, out[1] = bottomLeft, out[2] = topRight;
    out[3] = bottomRight, out[4] = topRight, out[5] = bottomLeft;
    run->images[run->quadCount++] = *texture;
  }
  void solid(f32 x, f32 y, f32 w, f32 h, const f32 colour[4]) {
    quad(x, y, w, h, kWholeTexture, colour, &resources->whiteTexture);
  }
  void icon(u32 id, f32 x, f32 y, f32 w, f32 h, const f32 colour[4]) {
    quad(x, y, w, h, gui->iconAtlas.rects[id - 1], colour, &gui->iconAtlas.texture);
  }
};

// Which corners of a button kind are rounded: top-left, top-right, bottom-left, bottom-right.
struct Corners {
  bool tl, tr, bl, br;
};

Corners cornersOf(u32 kind) {
  switch (kind) {
    case WidgetButton: return {true, true, true, true};
    case WidgetButtonLeft: return {true, false, true, false};
    case WidgetButtonRight: return {false, true, false, true};
    case WidgetButtonTop: return {true, true, false, false};
    case WidgetButtonTopLeft: return {true, false, false, false};
    case WidgetButtonTopRight: return {false, true, false, false};
    case WidgetButtonBottom: return {false, false, true, true};
    default: return {false, false, false, false};
  }
}

// The corner pieces, then two rectangles that fill the rest without covering
// a rounded corner: one spans the width between the rounded corners, the other
// the height between them.
void drawButtonFill(Painter* p, const Widget& w, const f32 fill[4]) {
  const f32 c = 20.0f * p->gui->scale;
  const Corners k = cornersOf(w.kind);
  if (k.tl) p->icon(IconCornerTopLeft, w.x, w.y, c, c, fill);
  if (k.tr) p->icon(IconCornerTopRight, w.x + w.w - c, w.y, c, c, fill);
  if (k.bl) p->icon(IconCornerBottomLeft, w.x, w.y + w.h - c, c, c, fill);
  if (k.br) p->icon(IconCornerBottomRight, w.x + w.w - c, w.y + w.h - c, c, c, fill);
  if (w.kind == WidgetButtonSquare) {
    p->solid(w.x, w.y, w.w, w.h, fill);
    return;
  }
  // Column: full height where neither end is rounded, inset by c at rounded sides.
  const f32 left = (k.tl || k.bl) ? c : 0, right = (k.tr || k.br) ? c : 0;
  const f32 top = (k.tl || k.tr) ? c : 0, bottom = (k.bl || k.br) ? c : 0;
  if (w.kind == WidgetButtonBottom) {
    p->solid(w.x + c, w.y + w.h - c, w.w - 2 * c, c, fill);
    p->solid(w.x, w.y, w.w, w.h - c, fill);
    return;
  }
  p->solid(w.x + left, w.y, w.w - left - right, w.h, fill);
  p->solid(w.x, w.y + top, w.w, w.h - top - bottom, fill);
}

}  // namespace

LabelPlace labelPlace(const TextSlot& text, f32 x, f32 y, f32 h) {
  const f32 th = f32(text.height);
  return {std::round(x), std::round(y + (h - th) / 2), f32(text.width), th};
}

namespace {

// The label's part of its texture.
AtlasRect labelRect(const TextSlot& text) {
  return {0, 0, f32(text.width) / f32(text.texture.width), f32(text.height) / f32(text.texture.height)};
}

void drawLabel(Painter* p, const TextSlot& text, f32 x, f32 y, f32 h, const f32 colour[4]) {
  if (text.texture.width == 0) return;
  const LabelPlace at = labelPlace(text, x, y, h);
  p->quad(at.x, at.y, at.w, at.h, labelRect(text), colour, &text.texture);
}

void drawButton(Painter* p, u32 slot, const Widget& w) {
  drawButtonFill(p, w, p->gui->hovered == slot ? w.hoverColour : w.colour);
  const f32* ink = w.dimmed ? kDimmed : kWhite;
  drawLabel(p, w.text, w.x, w.y, w.h, ink);
  if (w.icon.h > 0.0f) p->quad(w.iconX, w.iconY, w.iconW, w.iconH, w.icon, ink, &p->gui->iconAtlas.texture);
}

void drawToggle(Painter* p, const Widget& w) {
  const u32 picture = w.kind == WidgetCheckbox ? (w.state ? IconCheckboxOn : IconCheckboxOff)
                                               : (w.state ? IconRadioOn : IconRadioOff);
  p->icon(picture, w.x, w.y, w.h, w.h, kWhite);
  drawLabel(p, w.text, w.x + w.h, w.y, w.h, kWhite);
}

// The track first: a knob under its own track would look cut in two.
void drawSlider(Painter* p, const Widget& w) {
  const f32 k = 0.85f * w.h;
  p->solid(w.x + w.h / 2, w.y + w.h / 2 - 1, w.w - w.h, 2, kWhite);  // 2 pixels at any scale
  p->icon(IconSliderKnob, w.x + (w.w - k) * w.value, w.y + (w.h - k) / 2, k, k, kWhite);
}

bool sameName(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

// A cover whose picture could not be made is a plain panel, never a broken
// picture; its title is under it as under every cover.
void drawCoverPlaceholder(Painter* p, const Widget& w) {
  const f32 fill[4] = {0.25f, 0.25f, 0.25f, w.colour[3]};
  p->solid(w.x, w.y, w.w, w.h, fill);
}

// A white ring in the middle of rect's largest square, filled to fraction
// clockwise from the top.
void drawRing(Painter* p, const f32 area[4], f32 fraction) {
  const f32 m = area[2] < area[3] ? area[2] : area[3];
  const f32 rect[4] = {area[0] + (area[2] - m) / 2, area[1] + (area[3] - m) / 2, m, m};
  GuiConstants c = quadConstants(p->gui, rect, kWholeTexture, kWhite, p->place.ox, p->place.oy, p->place.depth);
  c.extra[1] = fraction;
  // The ring has its own program: the quads before it are drawn first.
  p->flush();
  RenderResources* r = p->resources;
  context_bind_pipeline(r->mainContext, &r->progressRing);
  context_set_draw_inputs(r->renderer, r->mainContext, &c, sizeof c, nullptr, 0);
  context_draw_mesh(r->mainContext, &r->unitQuad, 0, r->unitQuad.triangleCount);
  context_bind_pipeline(r->mainContext, &r->guiRun);
}

void drawCover(Painter* p, const Widget& w, const char* downloadingName, f32 progress) {
  if (w.cover.resource) p->quad(w.x, w.y, w.w, w.h, kWholeTexture, w.colour, &w.cover);
  else if (w.w > 0.0f && w.h > 0.0f) drawCoverPlaceholder(p, w);
  // The title in the band under the cover, at the cover's opacity.
  const f32 ink[4] = {0.85f, 0.85f, 0.85f, w.colour[3]};
  if (w.w > 0.0f) drawLabel(p, w.text, w.x, w.y + w.h, f32(w.text.height) + 2.0f, ink);
  if (!sameName(w.entryName, downloadingName) || !(progress > 0.0f && progress < 1.0f)) return;
  const f32 area[4] = {w.x, w.y, w.w, w.h};
  drawRing(p, area, progress);
}

void drawScrollbar(Painter* p, u32 slot, const Widget& w) {
  if (w.h <= 0.0f || w.h <= w.trackH) return;
  const f32 t = w.trackH * w.trackH / w.h;
  const f32 y = w.trackY + w.scroll / (w.h - w.trackH) * (w.trackH - t);
  const f32 grey = p->gui->hovered == slot ? 0.4f : 0.3f;
  const f32 colour[4] = {grey, grey, grey, 1};
  p->solid(w.trackX, y, w.trackW, t, colour);
}

SlotPlace placeOf(const Gui* gui, const Widget& w) {
  SlotPlace place{gui->offsetX, gui->offsetY, kBehindBook};
  const Widget& parent = gui->widgets[w.parent < kSlotCount ? w.parent : 0];
  if (parent.kind == WidgetScrollArea) place.oy -= std::round(parent.scroll);
  if (parent.kind == WidgetModal) place.depth = kOnTop;
  return place;
}

void drawFocusFrame(Painter* painter) {
  Painter& p = *painter;
  const Gui* gui = p.gui;
  if (!guiFocusShown(gui)) return;
  const Widget& f = gui->widgets[gui->focused];
  p.place = placeOf(gui, f);
  p.place.depth = kOnTop;
  const f32 t = 3.0f * gui->scale;
  p.solid(f.x, f.y, f.w, t, kFocusColour);
  p.solid(f.x, f.y, t, f.h, kFocusColour);
  p.solid(f.x + f.w - t, f.y, t, f.h, kFocusColour);
  p.solid(f.x, f.y + f.h - t, f.w, t, kFocusColour);
}

}  // namespace

void guiDrawQuad(const Gui* gui, RenderResources* resources, const f32 rect[4], const AtlasRect* texRect,
                 const f32 colour[4], const GpuTexture* texture, f32 offsetX, f32 offsetY, f32 depth) {
  const GuiConstants c = quadConstants(gui, rect, texRect ? *texRect : kWholeTexture, colour, offsetX, offsetY, depth);
  context_set_draw_inputs(resources->renderer, resources->mainContext, &c, sizeof c, texture, 1);
  context_draw_mesh(resources->mainContext, &resources->unitQuad, 0, resources->unitQuad.triangleCount);
}

void guiDraw(Gui* gui, RenderResources* resources, const char* downloadingName, f32 downloadProgress) {
  if (gui->canvasWidth <= 0.0f || gui->canvasHeight <= 0.0f) return;
  // 1. Offsets changed by drags are brought back into range.
  for (Widget& w : gui->widgets) {
    if (w.kind != WidgetScrollArea) continue;
    const f32 range = w.h - w.trackH;
    if (w.scroll < 0.0f || range < 0.0f) w.scroll = 0.0f;
    else if (w.scroll > range) w.scroll = range;
  }
  // 2.
  context_set_viewport(resources->mainContext, 0, 0, gui->canvasWidth, gui->canvasHeight);
  context_bind_pipeline(resources->mainContext, &resources->guiRun);
  // 3. Every live slot in index order.
  Run run;
  run.quadCount = 0;
  Painter p{gui, resources, {}, &run};
  for (u32 i = 0; i < kSlotCount; ++i) {
    const Widget& w = gui->widgets[i];
    p.place = placeOf(gui, w);
    switch (w.kind) {
      case WidgetPanel:
        if (w.colour[3] > 0.0f) p.solid(w.x, w.y, w.w, w.h, w.colour);
        break;
      case WidgetImage: p.quad(w.x, w.y, w.w, w.h, w.icon, w.colour, &gui->iconAtlas.texture); break;
      case WidgetModal:
        p.place.depth = kOnTop;
        p.solid(w.x, w.y, w.w, w.h, w.colour);
        break;
      case WidgetCheckbox:
      case WidgetRadio: drawToggle(&p, w); break;
      case WidgetSlider: drawSlider(&p, w); break;
      case WidgetCover: drawCover(&p, w, downloadingName, downloadProgress); break;
      case WidgetScrollArea: drawScrollbar(&p, i, w); break;
      case WidgetNone: break;
      default: drawButton(&p, i, w); break;
    }
  }
  // 4. The focus frame, in front of the book and every dialog.
  drawFocusFrame(&p);
  p.flush();
}

void guiDrawBusyRing(Gui* gui, RenderResources* resources, f32 fraction) {
  if (gui->canvasWidth <= 0.0f || gui->canvasHeight <= 0.0f) return;
  context_set_viewport(resources->mainContext, 0, 0, gui->canvasWidth, gui->canvasHeight);
  context_bind_pipeline(resources->mainContext, &resources->guiRun);
  Run run;
  run.quadCount = 0;
  Painter p{gui, resources, {0.0f, 0.0f, kOnTop}, &run};
  // A dark rounded square under the white ring, so that it shows on a white page too.
  Widget backdrop{};
  backdrop.kind = WidgetButton;
  backdrop.w = backdrop.h = std::round(96.0f * gui->scale);
  backdrop.x = std::round((gui->canvasWidth - backdrop.w) / 2);
  backdrop.y = std::round((gui->canvasHeight - backdrop.h) / 2);
  const f32 fill[4] = {0.1f, 0.1f, 0.1f, 1.0f};  // opaque: the fill's pieces overlap
  drawButtonFill(&p, backdrop, fill);
  const f32 inset = std::round(16.0f * gui->scale);
  const f32 area[4] = {backdrop.x + inset, backdrop.y + inset, backdrop.w - 2 * inset, backdrop.h - 2 * inset};
  drawRing(&p, area, fraction);
  p.flush();
}

PageImage decodeIconAtlas(JxlContext* jxl) { return decodeJxl(jxl, kUiIcons, kUiIconsSize, 4, nullptr); }

IconAtlas uploadIconAtlas(Renderer* renderer, CommandContext* context, PageImage* image) {
  IconAtlas atlas{};
  memcpy(atlas.rects, kIconRects, sizeof atlas.rects);
  if (image->pixels && image->width == 1024 && image->height == 1024) {
    const f32 clear[4] = {0, 0, 0, 0};
    atlas.texture = texture_create(renderer, context, image->width, image->height, TextureRgba8, clear);
    texture_upload(renderer, context, &atlas.texture, image->pixels);
  }
  free(image->pixels);
  *image = {};
  return atlas;
}

IconAtlas loadIconAtlas(Renderer* renderer, CommandContext* context, JxlContext* jxl) {
  PageImage image = decodeIconAtlas(jxl);
  return uploadIconAtlas(renderer, context, &image);
}
