// The frame update: the program's scheduler, run once per loop pass.
#include "app/app.h"
#include "render/resources.h"

bool updateFrame(f32, App* app) {
  // Drawing: the scene, then presented with vertical sync; the GPU finishes
  // the frame before the next one is recorded.
  if (app->resources) {
    render_frame_begin(app->resources);
    render_frame_end(app->resources);
  }
  return false;
}
