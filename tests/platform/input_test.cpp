// SDL events become AppEvents, and the pump adds its clock and wheel axis,
// exactly as the event table says.
#include "app/app.h"
#include "platform/sdl_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Translates SDL events, posts them and fetches every AppEvent.
std::vector<AppEvent> eventsFrom(const std::vector<SDL_Event>& sdlEvents, InputTranslation state, EventPump* pump) {
  for (const SDL_Event& e : sdlEvents) {
    AppEvent out[2];
    memset(out, 0x5A, sizeof out);  // garbage: the translation zero-fills
    u32 n = translateSdlEvent(e, &state, out);
    setKeyModifiers(state.mods);
    for (u32 i = 0; i < n; ++i) postAppEvent(out[i]);
  }
  std::vector<AppEvent> events;
  for (;;) {
    AppEvent event;
    memset(&event, 0x5A, sizeof event);  // garbage: the caller zero-fills
    memset(&event, 0, sizeof event);
    if (!fetchEvent(&event, pump, false)) break;
    events.push_back(event);
  }
  return events;
}

SDL_Event motion(i32 x, i32 y, u32 buttons, u32 which = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.state = buttons;
  e.motion.which = which;
  return e;
}
SDL_Event button(bool down, u8 which_button, u32 which = 0) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = which_button;
  e.button.which = which;
  return e;
}
SDL_Event wheel(float x, float y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseX = x;
  e.wheel.preciseY = y;
  e.wheel.x = i32(x);
  e.wheel.y = i32(y);
  return e;
}
SDL_Event key(SDL_Keycode sym, u16 mod = 0) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}
SDL_Event finger(u32 type, float x, float y, i64 id) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.x = x;
  e.tfinger.y = y;
  e.tfinger.fingerId = id;
  return e;
}
SDL_Event windowEvent(u8 which) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = which;
  return e;
}
SDL_Event drop(u32 type, char* file = nullptr) {
  SDL_Event e{};
  e.type = type;
  e.drop.file = file;
  return e;
}

}  // namespace

TEST(Input, MouseAndButtons) {
  EventPump pump{};
  InputTranslation state{800, 600, 1.0f, 0, false, false};
  auto events = eventsFrom({motion(-5, 700, SDL_BUTTON_LMASK), button(true, SDL_BUTTON_LEFT), button(true, SDL_BUTTON_RIGHT),
                            motion(3, 4, 0, SDL_TOUCH_MOUSEID), button(false, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID),
                            button(false, SDL_BUTTON_LEFT)},
                           state, &pump);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, EventMouseMove);
  EXPECT_EQ(events[0].payload.mouse.x, -5);
  EXPECT_EQ(events[0].payload.mouse.y, 700);
  EXPECT_EQ(events[0].payload.mouse.leftButton, 1);
  EXPECT_EQ(events[1].type, EventButtonDown);
  EXPECT_EQ(events[2].type, EventButtonUp);
  // Positions are not part of button events: the handler uses the last move.
  for (u8 b : events[1].payload.bytes) EXPECT_EQ(b, 0);
}

TEST(Input, WheelAxesAndZoom) {
  EventPump pump{};
  InputTranslation state{800, 600, 1.0f, 0, false, false};
  struct Expected {
    i32 type;
    f32 vertical, horizontal, zoom;
    u8 axisChanged;
  };
  // Vertical after nothing (axis starts horizontal) changes axis; two vertical
  // in a row do not; a horizontal message drained right after a vertical one
  // has only its own amount; Ctrl wheel leaves the axis alone.
  std::vector<SDL_Event> in = {wheel(0, 1), wheel(0, -2), wheel(1, 0), wheel(0, 0.05f), wheel(0.5f, 0)};
  InputTranslation ctrl = state;
  auto events = eventsFrom(in, state, &pump);
  auto zoomEvents = eventsFrom({key(SDLK_LCTRL, KMOD_LCTRL), wheel(0, 1), wheel(0, -3)}, ctrl, &pump);
  auto after = eventsFrom({wheel(-1, 0)}, state, &pump);
  Expected expected[] = {
      {EventWheel, 1.0f, 0.0f, 0, 1},   {EventWheel, -2.0f, 0.0f, 0, 0}, {EventWheel, 0.0f, -1.0f, 0, 1},
      {EventWheel, 6.0f / 120.0f, 0.0f, 0, 1}, {EventWheel, 0.0f, -0.5f, 0, 1},
  };
  ASSERT_EQ(events.size(), 5u);
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].type, expected[i].type);
    EXPECT_FLOAT_EQ(events[i].payload.wheel.vertical, expected[i].vertical);
    EXPECT_FLOAT_EQ(events[i].payload.wheel.horizontal, expected[i].horizontal);
    EXPECT_EQ(events[i].payload.wheel.axisChanged, expected[i].axisChanged);
  }
  ASSERT_EQ(zoomEvents.size(), 3u);
  EXPECT_EQ(zoomEvents[0].type, EventKey);
  EXPECT_EQ(zoomEvents[1].type, EventZoom);
  EXPECT_FLOAT_EQ(zoomEvents[1].payload.zoom.zoomSteps, 0.5f);
  EXPECT_FLOAT_EQ(zoomEvents[2].payload.zoom.zoomSteps, -1.5f);
  EXPECT_EQ(zoomEvents[2].ctrlDown, 1);
  // The Ctrl-wheel messages did not move the axis: it is still horizontal.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].payload.wheel.axisChanged, 0);
  setKeyModifiers(0);
}

TEST(Input, KeysBecomeVirtualKeys) {
  EventPump pump{};
  InputTranslation state{800, 600, 1.0f, 0, false, false};
  struct Case {
    SDL_Keycode sym;
    u32 vk;
  } cases[] = {{SDLK_a, 'A'},           {SDLK_f, 'F'},         {SDLK_0, '0'},          {SDLK_RIGHT, VK_RIGHT},
               {SDLK_LEFT, VK_LEFT},    {SDLK_UP, VK_UP},      {SDLK_DOWN, VK_DOWN},   {SDLK_PAGEUP, VK_PRIOR},
               {SDLK_PAGEDOWN, VK_NEXT}, {SDLK_TAB, VK_TAB},   {SDLK_RETURN, VK_RETURN}, {SDLK_ESCAPE, VK_ESCAPE},
               {SDLK_BACKSPACE, VK_BACK}, {SDLK_F11, VK_F11},  {SDLK_EQUALS, VK_OEM_PLUS}, {SDLK_MINUS, VK_OEM_MINUS},
               {SDLK_SPACE, VK_SPACE}, {SDLK_HOME, VK_HOME},  {SDLK_END, VK_END},      {SDLK_F1, VK_F1},
               {SDLK_SLASH, VK_OEM_2}, {SDLK_QUESTION, VK_OEM_2}, {SDLK_KP_0, VK_NUMPAD0}, {SDLK_KP_7, VK_NUMPAD0 + 7}};
  std::vector<SDL_Event> in;
  for (const Case& c : cases) in.push_back(key(c.sym));
  in.push_back(key(SDLK_CAPSLOCK));  // not read by the program: not posted
  in.push_back(key(SDLK_MINUS, KMOD_LSHIFT | KMOD_RCTRL));
  auto events = eventsFrom(in, state, &pump);
  ASSERT_EQ(events.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(events[i].type, EventKey);
    EXPECT_EQ(u32(events[i].payload.key.key), cases[i].vk) << i;
    EXPECT_EQ(events[i].ctrlDown, 0);
  }
  EXPECT_EQ(events.back().ctrlDown, 1);
  EXPECT_EQ(events.back().shiftDown, 1);
  setKeyModifiers(0);
}

TEST(Input, TouchPackingKeepsSignedCoordinates) {
  EventPump pump{};
  InputTranslation state{1000, 500, 1.0f, 0, false, false};
  auto events = eventsFrom({finger(SDL_FINGERDOWN, -0.0125f, 0.5f, 7), finger(SDL_FINGERMOTION, 0.25f, -0.1f, 7),
                            finger(SDL_FINGERUP, 1.5f, 0.999f, 7)},
                           state, &pump);
  ASSERT_EQ(events.size(), 3u);
  i32 expected[3][3] = {{EventTouchDown, -13, 250}, {EventTouchMove, 250, -50}, {EventTouchUp, 1500, 499}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].type, expected[i][0]);
    EXPECT_EQ(events[i].payload.touch.x, expected[i][1]);
    EXPECT_EQ(events[i].payload.touch.y, expected[i][2]);
    EXPECT_EQ(events[i].payload.touch.touchId, 7);
  }
}

TEST(Input, WindowSizeCloseAndDrops) {
  EventPump pump{};
  InputTranslation state{1280, 800, 1.5f, 0, false, false};
  char first[] = "/books/first.vmb", second[] = "/books/second.vmb", alone[] = "/books/alone.cbz";
  auto events = eventsFrom({windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED), windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED),
                            drop(SDL_DROPBEGIN), drop(SDL_DROPFILE, first), drop(SDL_DROPFILE, second),
                            drop(SDL_DROPCOMPLETE), drop(SDL_DROPFILE, alone), windowEvent(SDL_WINDOWEVENT_CLOSE)},
                           state, &pump);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, EventSize);
  EXPECT_EQ(events[0].payload.size.width, 1280u);
  EXPECT_EQ(events[0].payload.size.height, 800u);
  EXPECT_FLOAT_EQ(events[0].payload.size.dpiScale, 1.5f);
  EXPECT_EQ(events[1].type, EventFileDropped);
  EXPECT_STREQ(events[1].payload.file.path, first);
  EXPECT_EQ(events[2].type, EventFileDropped);
  EXPECT_STREQ(events[2].payload.file.path, alone);
  EXPECT_EQ(events[3].type, EventDestroy);
  free(events[1].payload.file.path);
  free(events[2].payload.file.path);
}

TEST(Input, TaskMessagesAndClock) {
  EventPump pump{};
  pump.lastMessageTime = i32(0xFFFFFF00u);  // about to wrap
  pump.eventClock = 5.0;
  AppEvent task{};
  task.type = EventTask;
  postAppEvent(task);
  AppEvent event;
  memset(&event, 0, sizeof event);
  ASSERT_TRUE(fetchEvent(&event, &pump, false));
  EXPECT_EQ(event.type, EventTask);
  // The clock is a running sum of signed 32-bit differences: it keeps rising across the wrap.
  EXPECT_GT(event.time, 5.0);
  EXPECT_GT(event.dt, 0.0f);
  AppEvent none;
  memset(&none, 0, sizeof none);
  EXPECT_FALSE(fetchEvent(&none, &pump, false));
  EXPECT_EQ(none.type, 0);
}

namespace {
u32 gFakeClock;
u32 fakeClock() { return gFakeClock; }
}  // namespace

// The clock is the time of the last message taken: a fetch that takes nothing
// leaves it where it was, so a pointer's speed measured between two messages
// does not depend on when the frames ran in between. No message gets a
// negative dt, even one stamped before an empty fetch that ran first.
TEST(Input, EventClockFollowsMessagesOnly) {
  setMessageClock(fakeClock);
  EventPump pump{};
  pump.eventClock = 2.0;
  struct Step {
    bool post;  // post a mouse move stamped at the clock, else fetch at the clock
    u32 clock;
    bool taken;
    f32 dt;
    f64 time;
  } steps[] = {
      {true, 1000, false, 0, 0},
      {false, 1000, true, 1.0f, 3.0},     // measured from the counter's start
      {false, 1010, false, 0.0f, 3.0},    // an empty fetch in an animated frame
      {true, 1016, false, 0, 0},
      {false, 1018, true, 0.016f, 3.016}, // 16 ms after the last move, not 2 ms after the frame
      {false, 1031, false, 0.0f, 3.016},
      {true, 1030, false, 0, 0},          // stamped before that empty fetch, queued after it
      {false, 1032, true, 0.014f, 3.030},
      {true, 1050, false, 0, 0},
      {true, 1045, false, 0, 0},          // out of order: never a step back
      {false, 1060, true, 0.020f, 3.050},
      {false, 1060, true, 0.0f, 3.050},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    gFakeClock = s.clock;
    if (s.post) {
      AppEvent move{};
      move.type = EventMouseMove;
      postAppEvent(move);
      continue;
    }
    AppEvent event;
    memset(&event, 0, sizeof event);
    EXPECT_EQ(fetchEvent(&event, &pump, false), s.taken);
    EXPECT_NEAR(event.dt, s.dt, 1e-6f);
    EXPECT_NEAR(event.time, s.time, 1e-6);
  }
  setMessageClock(nullptr);
}
