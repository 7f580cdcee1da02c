// SDL events to the application thread's events.
#include "platform/sdl_input.h"

#include <cmath>
#include <cstring>

u32 virtualKeyFromSdl(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return u32('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return u32('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70 + u32(key - SDLK_F1);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VK_NUMPAD0 + 1 + u32(key - SDLK_KP_1);
  switch (key) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_EQUALS: case SDLK_PLUS: return VK_OEM_PLUS;
    case SDLK_MINUS: return VK_OEM_MINUS;
    case SDLK_KP_0: return VK_NUMPAD0;
    // '?' is Shift and '/' on most layouts; a layout with a key of its own sends that.
    case SDLK_SLASH: case SDLK_QUESTION: return VK_OEM_2;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    default: return 0;
  }
}

static u8 modsFromSdl(u16 sdlMods) {
  return u8(((sdlMods & KMOD_CTRL) ? kModCtrl : 0) | ((sdlMods & KMOD_SHIFT) ? kModShift : 0));
}

static AppEvent* emptyEvent(AppEvent* event, i32 type) {
  memset(event, 0, sizeof *event);
  event->type = type;
  return event;
}

// One wheel notch is 120 units; SDL's precise amounts keep touchpad fractions,
// rounded to whole units as a notch-based wheel reports them.
static i32 wheelUnits(float precise) { return i32(std::lround(precise * 120.0f)); }

static u32 translateWheel(const SDL_MouseWheelEvent& wheel, const InputTranslation* state, AppEvent out[2]) {
  float flip = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
  i32 vertical = wheelUnits(wheel.preciseY * flip);
  i32 horizontal = wheelUnits(wheel.preciseX * flip);
  u32 n = 0;
  if (vertical != 0) {
    // Ctrl turns the vertical wheel into zoom; half a step per notch.
    if (state->mods & kModCtrl) emptyEvent(&out[n++], EventZoom)->payload.zoom.zoomSteps = f32(vertical) / 240.0f;
    else emptyEvent(&out[n++], EventWheel)->payload.wheel.vertical = f32(vertical) / 120.0f;
  }
  // A wheel pushed right moves the content left.
  if (horizontal != 0) emptyEvent(&out[n++], EventWheel)->payload.wheel.horizontal = -f32(horizontal) / 120.0f;
  return n;
}

static u32 translateWindowEvent(const SDL_WindowEvent& window, const InputTranslation* state, AppEvent out[2]) {
  switch (window.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      emptyEvent(&out[0], EventSize)->payload.size = {state->clientWidth, state->clientHeight, state->dpiScale};
      return 1;
    case SDL_WINDOWEVENT_CLOSE:
      emptyEvent(&out[0], EventDestroy);
      return 1;
    default:
      return 0;
  }
}

static u32 translateTouch(const SDL_TouchFingerEvent& finger, const InputTranslation* state, AppEvent out[2]) {
  i32 type = finger.type == SDL_FINGERDOWN ? EventTouchDown : finger.type == SDL_FINGERUP ? EventTouchUp : EventTouchMove;
  // Positions are fractions of the window; a finger dragged outside goes negative.
  i32 x = i32(std::floor(finger.x * float(state->clientWidth)));
  i32 y = i32(std::floor(finger.y * float(state->clientHeight)));
  emptyEvent(&out[0], type)->payload.touch = {x, y, i64(finger.fingerId)};
  return 1;
}

u32 translateSdlEvent(const SDL_Event& event, InputTranslation* state, AppEvent out[2]) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      if (event.motion.which == SDL_TOUCH_MOUSEID) return 0;
      emptyEvent(&out[0], EventMouseMove)->payload.mouse = {i16(event.motion.x), i16(event.motion.y),
                                                            u8((event.motion.state & SDL_BUTTON_LMASK) ? 1 : 0)};
      return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // The position is not carried: the handler uses the last mouse move.
      if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) return 0;
      emptyEvent(&out[0], event.type == SDL_MOUSEBUTTONDOWN ? EventButtonDown : EventButtonUp);
      return 1;
    case SDL_MOUSEWHEEL:
      if (event.wheel.which == SDL_TOUCH_MOUSEID) return 0;
      return translateWheel(event.wheel, state, out);
    case SDL_KEYDOWN: {
      state->mods = modsFromSdl(event.key.keysym.mod);
      u32 vk = virtualKeyFromSdl(event.key.keysym.sym);
      if (vk == VK_CONTROL) state->mods |= kModCtrl;
      if (vk == VK_SHIFT) state->mods |= kModShift;
      if (vk == 0) return 0;
      emptyEvent(&out[0], EventKey)->payload.key.key = i32(vk);
      return 1;
    }
    case SDL_KEYUP:
      state->mods = modsFromSdl(event.key.keysym.mod);
      return 0;
    case SDL_WINDOWEVENT:
      return translateWindowEvent(event.window, state, out);
    case SDL_QUIT:
      return 0;  // the window's own close event already said it
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      return translateTouch(event.tfinger, state, out);
    case SDL_DROPBEGIN:
      state->dropping = true;
      state->dropTaken = false;
      return 0;
    case SDL_DROPCOMPLETE:
      state->dropping = false;
      state->dropTaken = false;
      return 0;
    case SDL_DROPFILE: {
      // Only the first file of a drop is opened; without DROPBEGIN each file is its own drop.
      if (state->dropping && state->dropTaken) return 0;
      state->dropTaken = state->dropping;
      if (!event.drop.file) return 0;
      char* path = strdup(event.drop.file);
      if (!path) outOfMemory();
      emptyEvent(&out[0], EventFileDropped)->payload.file.path = path;
      return 1;
    }
    default:
      return 0;
  }
}
