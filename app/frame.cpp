// The frame update: the program's scheduler, run once per loop pass.
#include "app/app.h"
#include "app/pages.h"
#include "render/resources.h"

bool updateFrame(f32, App* app) {
  // 15. Pages: collect, release far ones, request the next.
  updatePages(app);

  // Drawing: the scene, then presented with vertical sync; the GPU finishes
  // the frame before the next one is recorded.
  if (app->resources) {
    render_frame_begin(app->resources);
    render_frame_end(app->resources);
  }
  return false;
}
