// Translation of SDL's events into the application thread's events. Kept
// apart from the window thread so tests can feed it SDL events directly.
#pragma once

#include "platform/platform.h"

#include <SDL2/SDL.h>

struct InputTranslation {
  u32 clientWidth, clientHeight; // drawable size, for touch positions and EventSize
  f32 dpiScale;                  // window DPI / 96
  u8 mods;                       // kModCtrl | kModShift now held
  bool dropping;                 // between SDL_DROPBEGIN and SDL_DROPCOMPLETE
  bool dropTaken;                // the first file of this drop was posted
};

// Virtual-key code of an SDL key, or 0 for keys the program never reads.
u32 virtualKeyFromSdl(SDL_Keycode key);
// Translates one SDL event into at most two zero-filled events (type and
// payload); returns how many. A dropped file's path is heap-copied into the
// event (the receiver frees it).
u32 translateSdlEvent(const SDL_Event& event, InputTranslation* state, AppEvent out[2]);
