// The GUI's state as the rest of the program sees it: which screen is shown,
// the slide between screens and keyboard focus. The widget table, hit-testing
// and drawing join this record as the GUI grows.
#pragma once

#include "app/base.h"

enum Screen : i32 { ScreenLibrary = 0, ScreenReading = 1 };

struct Gui {
  i32 screen;             // Screen
  f32 screenTransition;   // 0..1 through the slide between screens; 1 = settled
  f32 offsetX;            // canvas offset while sliding
  u32 focused;            // widget with keyboard focus, 0 for none
};
