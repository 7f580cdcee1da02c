// The renderer: the GPU device on the window, its queues, swap chain and
// frame. Called by the application thread's loop and start-up.
#pragma once

#include "app/base.h"

struct WindowContext;
struct Renderer;

// Creates the device and swap chain on the window; null when no device works
// (the user has been told why).
Renderer* renderer_create(WindowContext* window, const f32 clearColour[4]);
// Resizes the swap chain and targets to the window's current client size.
void renderer_resize(Renderer* renderer);
