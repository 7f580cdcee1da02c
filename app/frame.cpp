// The frame update: the program's scheduler, run once per loop pass. Steps run
// in a fixed order every frame; a step whose condition fails does nothing.
#include "app/app.h"
#include "app/pages.h"
#include "render/resources.h"
#include "scene/draw.h"

namespace {

f32 easeOut(f32 t) {
  const f32 r = t - 1.0f;
  return 1.0f - r * r * r * r;
}

// 4. A slide between the screens lasts half a second.
bool slideScreens(f32 dt, App* app) {
  Gui& gui = app->gui;
  const f32 width = f32(app->clientWidth);  // the GUI canvas is the client area
  bool animating = false;
  if (gui.screenTransition < 1.0f) {
    gui.screenTransition = gui.screenTransition + 2.0f * dt < 1.0f ? gui.screenTransition + 2.0f * dt : 1.0f;
    animating = true;
  }
  const f32 e = easeOut(gui.screenTransition);
  gui.offsetX = gui.screen == ScreenReading ? -width * e : width * e - width;
  return animating;
}

// 5. On the reading screen the book area begins right of the sidebar; on the
// library screen it lies off the canvas to the right.
void placeBookViewport(App* app) {
  const f32 width = f32(app->clientWidth);
  const f32 sidebar = 0.0f;  // the sidebar panel (or its handle when hidden) once the GUI has one
  app->camera.viewportX = app->gui.offsetX + width + sidebar;
  app->camera.viewportW = f32(app->clientWidth) - sidebar;
  app->camera.viewportH = f32(app->clientHeight);
}

// 20. Leaves, camera and ribbon.
bool stepMotion(f32 dt, App* app) {
  bool animating = stepLeaves(&app->reading, dt);
  if (stepCamera(&app->camera, dt)) animating = true;
  if (stepRibbon(&app->reading, dt, app->camera.contentH)) animating = true;
  return animating;
}

// 21. The book in its viewport, the badge over it, then the GUI over the whole client area.
void drawFrame(App* app) {
  RenderResources* r = app->resources;
  context_begin_scene_pass(r->renderer, r->mainContext);
  const Camera& camera = app->camera;
  if (app->book.pageCount > 0 && camera.viewportW > 0.0f && camera.viewportH > 0.0f) {
    context_set_viewport(r->mainContext, camera.viewportX, camera.viewportY, camera.viewportW, camera.viewportH);
    const GpuTexture noCover{};  // the library entry's cover, once the library keeps covers
    book_draw(&app->bookModel, &app->book, r, &camera, &app->reading, &noCover);
    const ReadingState& reading = app->reading;
    if (reading.ribbonState != RibbonNone && app->gui.screen == ScreenReading && app->gui.screenTransition == 1.0f)
      bookmark_badge_draw(r, &camera, u32(reading.ribbonIndex), reading.ribbonX, reading.ribbonY,
                          reading.ribbonAlpha);
  }
  context_set_viewport(r->mainContext, 0.0f, 0.0f, f32(app->clientWidth), f32(app->clientHeight));
  // guiDraw joins here, with the download's name and progress.
}

// 22. Presented with vertical sync; the GPU finishes the frame before the next
// one is recorded, and what the frame released is freed.
void finishFrame(App* app) {
  RenderResources* r = app->resources;
  context_submit(r->renderer, r->mainQueue, r->mainContext, PresentVsync);
  context_wait(r->mainContext);
  context_reset(r->renderer, r->mainContext);
  context_release_deferred(r->mainContext);
}

}  // namespace

bool updateFrame(f32 dt, App* app) {
  bool animating = false;
  // 1. Page slider. 2. Cover-size slider. 3. Size or scale change: the GUI's layout.
  // 4-5. Screen slide and the book viewport.
  if (slideScreens(dt, app)) animating = true;
  placeBookViewport(app);
  // 6. Uninstall queue. 7-8. Sign-in. 9-10. Library rebuild and the online list.
  // 11. Thumbnails. 12. Covers. 13-14. Downloads.
  // 15. Pages: collect, release the far ones, request the next (reading screen only).
  updatePages(app);
  // 16-17. Post queue. 18-19. Bookmark fetch.
  // 20. Motion.
  if (stepMotion(dt, app)) animating = true;
  // 21-22. Draw and finish the frame.
  if (app->resources) {
    drawFrame(app);
    finishFrame(app);
  }
  // 23.
  return animating;
}
