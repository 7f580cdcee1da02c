// The GUI's state as the rest of the program sees it: which screen is shown,
// the slide between screens and keyboard focus. The widget table, hit-testing
// and drawing join this record as the GUI grows.
#pragma once

#include "base/base.h"

enum Screen : i32 { ScreenLibrary = 0, ScreenReading = 1 };

struct Gui {
  i32 screen;             // Screen
  f32 screenTransition;   // 0..1 through the slide between screens; 1 = settled
  f32 offsetX;            // canvas offset while sliding
  u32 focused;            // widget with keyboard focus, 0 for none
};

// Offers a pointer event to the widgets: the position in client pixels, whether
// a button or contact is held after the event, a touch flag and a wheel amount.
// Returns whether a widget took it; the book gets only what the GUI declines.
bool guiPointer(Gui* gui, f32 x, f32 y, bool down, bool touch, f32 wheel);
