// The frame update: the program's scheduler, run once per loop pass. Steps run
// in a fixed order every frame; a step whose condition fails does nothing.
#include "app/app.h"
#include "app/reader.h"
#include "render/resources.h"
#include "scene/draw.h"

#include <cmath>
#include <cstring>

namespace {

// A slider is applied while it is held, and once more after its release.
bool sliderMoved(const App* app, u32 slot) { return app->gui.pressed == slot || app->gui.released == slot; }

// The page slider jumps spread by spread while it is dragged, and follows the
// turns made by other means. The last spread of an even count is its lone last
// page: the target is held to the book, or a slider at its end would go to
// that page again every frame.
void followPageSlider(App* app) {
  ReadingState& reading = app->reader.reading;
  if (reading.pageCount == 0) return;
  Widget& slider = app->gui.widgets[SlotPagePosition];
  const bool rightToLeft = reading.direction == 1;
  const f32 spreads = f32(reading.pageCount / 2);
  if (sliderMoved(app, SlotPagePosition) && spreads > 0.0f) {
    const f32 v = rightToLeft ? 1.0f - slider.value : slider.value;
    const u32 spread = u32(std::round(spreads * v));
    const u32 page = 2 * spread < reading.pageCount - 1 ? 2 * spread : reading.pageCount - 1;
    if (page != reading.pageIndex) goToPage(&reading, page);
  }
  // One page has no spreads: the slider rests at 0.
  const f32 shown = spreads > 0.0f ? f32((reading.pageIndex + 1) / 2) / spreads : 0.0f;
  slider.value = rightToLeft && spreads > 0.0f ? 1.0f - shown : shown;
}

// The page number follows the position however it moved: keys, drags, taps,
// the slider or the ribbon's bookmarks.
void followPageNumber(App* app) {
  const Gui& gui = app->gui;
  if (gui.widgets[SlotPageNumber].kind != WidgetNone && gui.numberedPage != app->reader.reading.pageIndex)
    layOutGui(app);
}

// The cover-size slider re-lays out the grid while it is dragged.
void followCoverSize(App* app) {
  if (!sliderMoved(app, SlotCoverSize)) return;
  app->settings.coverSize = app->gui.widgets[SlotCoverSize].value;
  layOutGui(app);
}

// A slide between the screens lasts half a second.
bool slideScreens(f32 dt, App* app) {
  Gui& gui = app->gui;
  const f32 width = f32(app->clientWidth);  // the GUI canvas is the client area
  bool animating = false;
  if (gui.screenTransition < 1.0f) {
    gui.screenTransition = gui.screenTransition + 2.0f * dt < 1.0f ? gui.screenTransition + 2.0f * dt : 1.0f;
    animating = true;
  }
  const f32 e = easeOutQuartic(gui.screenTransition);
  gui.offsetX = gui.screen == ScreenReading ? -width * e : width * e - width;
  return animating;
}

// The cover of the library entry named like the open book; an empty texture
// when the library does not list it.
const GpuTexture* openBookCover(const App* app) {
  static const GpuTexture noCover{};
  const char* name = app->reader.book.key;
  const Library& list = app->library.list;
  for (u32 i = 0; name && i < list.count; ++i)
    if (list.entries[i].name && strcmp(list.entries[i].name, name) == 0) return &list.entries[i].cover;
  return &noCover;
}

// On the reading screen the book area begins right of the sidebar; on the
// library screen it lies off the canvas to the right.
void placeBookViewport(App* app) {
  const f32 width = f32(app->clientWidth);
  const Widget& beside = app->gui.widgets[app->settings.sidebarHidden ? SlotShowSidebar : SlotSidebar];
  const f32 sidebar = beside.kind != WidgetNone ? beside.w : 0.0f;
  app->reader.camera.viewportX = app->gui.offsetX + width + sidebar;
  app->reader.camera.viewportW = f32(app->clientWidth) - sidebar;
  app->reader.camera.viewportH = f32(app->clientHeight);
}

// The book in its viewport, the badge over it, then the GUI over the whole client area.
void drawFrame(App* app) {
  RenderResources* r = app->resources;
  render_frame_begin(r);
  const Camera& camera = app->reader.camera;
  if (app->reader.book.pageCount > 0 && camera.viewportW > 0.0f && camera.viewportH > 0.0f) {
    context_set_viewport(r->mainContext, camera.viewportX, camera.viewportY, camera.viewportW, camera.viewportH);
    book_draw(&app->reader.model, &app->reader.book, r, &camera, &app->reader.reading, openBookCover(app));
    const ReadingState& reading = app->reader.reading;
    if (reading.ribbonState != RibbonNone && app->gui.screen == ScreenReading && app->gui.screenTransition == 1.0f)
      bookmark_badge_draw(r, &camera, u32(reading.ribbonIndex), reading.ribbonX, reading.ribbonY,
                          reading.ribbonAlpha);
  }
  context_set_viewport(r->mainContext, 0.0f, 0.0f, f32(app->clientWidth), f32(app->clientHeight));
  const char* downloading = nullptr;
  const f32 progress = currentDownload(app, &downloading);
  guiDraw(&app->gui, r, downloading, progress);
  // A book opening: the ring fills once a second and starts again.
  if (bookOpening(app)) guiDrawBusyRing(&app->gui, r, app->reader.opener.ringClock - std::floor(app->reader.opener.ringClock));
}

// A new size or scale: the text follows the scale, dialogs close, and the
// widgets are laid out for the new canvas.
void fitGui(App* app) {
  Gui& gui = app->gui;
  const f32 scale = app->dpiScale * app->uiScale;
  if (!app->layoutDirty && scale == gui.scale) return;
  if (scale != gui.scale) remakeTextFormat(&gui.textFormat, scale);
  gui.scale = scale;
  gui.dialog = DialogNone;
  gui.canvasWidth = f32(app->clientWidth);
  gui.canvasHeight = f32(app->clientHeight);
  layOutGui(app);
  app->layoutDirty = 0;
}

}  // namespace

bool updateFrame(f32 dt, App* app) {
  bool animating = false;
  // The page and cover-size sliders.
  followPageSlider(app);
  followPageNumber(app);
  followCoverSize(app);
  app->gui.released = 0;
  // 1. The GUI's layout after a change of size or scale.
  fitGui(app);
  // 2. Screen slide and the book viewport.
  if (slideScreens(dt, app)) animating = true;
  placeBookViewport(app);
  // 3. The uninstall queue, then the library rebuild when it is dirty, then covers.
  stepLibrary(app);
  stepCovers(app);
  if (stepOnlineCovers(app)) animating = true;
  if (stepDownloads(app)) animating = true;
  // 4. A book that has opened is installed before the reader steps, so that
  // its first page is asked for in the same frame. The reader: the thumbnail atlas (collect, request), pages (collect,
  // release the far ones, request the next on the reading screen), then
  // leaves, camera and ribbon.
  if (stepOpening(dt, app)) animating = true;
  if (stepReader(dt, app)) animating = true;
  // Queued bookmark changes go out before the open book's are fetched.
  stepBookmarkSync(app);
  // 5. Draw and finish the frame.
  if (app->resources) {
    // Presented with vertical sync; the GPU finishes the frame before the
    // next one is recorded, and what the frame released is freed.
    drawFrame(app);
    render_frame_end(app->resources);
  }
  return animating;
}
