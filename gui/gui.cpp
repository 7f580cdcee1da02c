// The GUI's side of pointer input.
#include "gui/gui.h"

// No widgets exist yet, so nothing lies under the pointer and the book gets every event.
bool guiPointer(Gui*, f32, f32, bool, bool, f32) { return false; }
