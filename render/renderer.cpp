// Placeholder until the device exists: the program runs with a bare window.
#include "render/render.h"

Renderer* renderer_create(WindowContext*, const f32*) { return nullptr; }
void renderer_resize(Renderer*) {}
