// Pointer input: the mouse, touch contacts and the wheel. Every event is first
// offered to the GUI; the book gets what no widget takes. In Grab mode the mouse
// handles the pages directly; in the Push and Look modes the view follows the
// mouse and a click turns the page. A finger handles the pages in every mode,
// and two fingers pinch.
#include "app/app.h"

#include <cmath>

namespace {

constexpr f32 MouseFlickSpeed = 60.0f;  // pixels per second at dpiScale 1
constexpr f32 TouchFlickSpeed = 80.0f;

// Only an open book takes pointer gestures; without one there is nothing to move.
bool bookOpen(const App* app) { return app->reader.reading.pageCount != 0; }
bool readingScreen(const App* app) { return app->gui.screen == ScreenReading; }
// The book lies hidden behind the library screen: only the reading screen
// hands it the pointer.
bool bookGestures(const App* app) { return bookOpen(app) && readingScreen(app); }
bool grabMode(const App* app) { return app->settings.pointerMode == PointerGrab; }

void sample(App* app, const PointerState* p, const AppEvent* e) {
  addSample(&app->input.motion, p->cur, p->prev, e->dt, e->time);
}

// ---- Mouse ----

void mouseMove(const AppEvent* e, App* app) {
  PointerState& m = app->input.mouse;
  // 1. A move with the button up ends a gesture whose release was lost.
  m.prev = m.cur;
  m.cur = {f32(e->payload.mouse.x), f32(e->payload.mouse.y)};
  const bool down = e->payload.mouse.leftButton != 0;
  if (!down) m.owned = 0;
  // 2. A held press in Grab mode drags the book.
  if (grabMode(app) && m.owned) {
    dragMove(&m, &app->reader.reading, &app->reader.camera, app->dpiScale);
    sample(app, &m, e);
    return;
  }
  // 3. Otherwise the GUI sees it; the pointer modes move the view with the mouse.
  bool taken = guiPointer(&app->gui, m.cur.x, m.cur.y, down, false, 0.0f);
  if (!taken && !grabMode(app) && bookGestures(app))
    pointerView(&app->reader.camera, app->settings.pointerMode, m.cur.x, m.cur.y);
}

void buttonDown(const AppEvent* e, App* app) {
  PointerState& m = app->input.mouse;
  if (guiPointer(&app->gui, m.cur.x, m.cur.y, true, false, 0.0f) || !bookGestures(app)) return;
  // The press begins where the last move left the mouse; prev is kept so the
  // first sample measures the approach.
  m.start = m.cur;
  m.startBook = bookPoint(&app->reader.camera, m.cur.x, m.cur.y);
  m.startPan = app->reader.camera.panReq;
  m.startZoom = app->reader.camera.zoom;
  m.owned = 1;
  sample(app, &m, e);
}

void buttonUp(const AppEvent* e, App* app) {
  PointerState& m = app->input.mouse;
  // 1. A half-turned leaf falls back unless the release turns it.
  leavesFallBack(&app->reader.reading);
  guiPointer(&app->gui, m.cur.x, m.cur.y, false, false, 0.0f);
  // 2. Release the gesture: a drag or flick in Grab mode, a click-to-turn otherwise.
  if (readingScreen(app) && m.owned) {
    if (grabMode(app)) {
      sample(app, &m, e);
      releaseDrag(&m, &app->reader.reading, &app->reader.camera, &app->input.motion, MouseFlickSpeed * app->dpiScale, false, PointerGrab,
                  app->settings.followPageTurn);
    } else {
      tapNavigate(&app->reader.reading, &app->reader.camera, app->settings.pointerMode, m.startBook, app->settings.followPageTurn);
    }
  }
  m.owned = 0;
  // 3. Every drag decides afresh next time.
  app->reader.camera.dragMode = DragUndecided;
  runClickActions(app);
}

// ---- Touch ----

Vec2 touchPoint(const AppEvent* e) { return {f32(e->payload.touch.x), f32(e->payload.touch.y)}; }

i64 findTouch(const App* app, i64 id) {
  for (u32 i = 0; i < app->input.touchCount; ++i)
    if (app->input.touches[i].id == id) return i64(i);
  return -1;
}

void touchDown(const AppEvent* e, App* app) {
  // 1. A new tracked contact. One that is already down (a lost lift) is replaced.
  const Vec2 at = touchPoint(e);
  const i64 id = e->payload.touch.touchId;
  const i64 old = findTouch(app, id);
  if (old >= 0) arrayRemove(app->input.touches, app->input.touchCount, u32(old));
  PointerState contact{};
  beginPress(&contact, &app->reader.camera, at, id);
  arrayAppend(app->input.touches, app->input.touchCount, app->input.touchCapacity, contact);
  // 2. Only a first contact can own a gesture.
  PointerState& added = app->input.touches[app->input.touchCount - 1];
  if (app->input.touchCount == 1 && !guiPointer(&app->gui, at.x, at.y, true, true, 0.0f) && bookGestures(app))
    added.owned = 1;
  // 3. A second finger marks the gesture as a pinch for good.
  if (app->input.touchCount > 1) app->input.multiTouchSeen = 1;
  else addSample(&app->input.motion, at, at, e->dt, e->time);
}

void touchMove(const AppEvent* e, App* app) {
  // 1. The pinch is measured from where both fingers were before this move.
  const bool pinch = app->input.touchCount == 2;
  const Vec2 before0 = pinch ? app->input.touches[0].cur : Vec2{};
  const Vec2 before1 = pinch ? app->input.touches[1].cur : Vec2{};
  // 2. Move the contact; an unknown one changes nothing.
  const i64 i = findTouch(app, e->payload.touch.touchId);
  if (i < 0) return;
  PointerState& contact = app->input.touches[i];
  contact.prev = contact.cur;
  contact.cur = touchPoint(e);
  // 3. One finger drags the book, or the GUI when the GUI has it.
  if (app->input.touchCount == 1) {
    sample(app, &contact, e);
    if (contact.owned) dragMove(&contact, &app->reader.reading, &app->reader.camera, app->dpiScale);
    else guiPointer(&app->gui, contact.cur.x, contact.cur.y, true, true, 0.0f);
  }
  // 4. Two fingers zoom about the first.
  if (pinch && app->input.touches[0].owned) pinchZoom(&app->reader.camera, before0, before1, app->input.touches[0].cur, app->input.touches[1].cur);
}

void touchUp(const AppEvent* e, App* app) {
  const i64 i = findTouch(app, e->payload.touch.touchId);
  if (i < 0) return;  // a contact never seen down ends nothing
  PointerState& contact = app->input.touches[i];
  // 1. The last finger lifts: release the gesture. One in which a second finger
  // took part only settles.
  if (app->input.touchCount == 1) {
    leavesFallBack(&app->reader.reading);
    guiPointer(&app->gui, contact.cur.x, contact.cur.y, false, true, 0.0f);
    if (readingScreen(app) && contact.owned) {
      sample(app, &contact, e);
      releaseDrag(&contact, &app->reader.reading, &app->reader.camera, &app->input.motion, TouchFlickSpeed * app->dpiScale,
                  app->input.multiTouchSeen, app->settings.pointerMode, app->settings.followPageTurn);
    }
    runClickActions(app);
    app->input.multiTouchSeen = 0;
    app->reader.camera.dragMode = DragUndecided;
  }
  // 2. A pinch that ends near the fitted view snaps to it.
  if (app->input.touchCount == 2) pinchEnd(&app->reader.camera);
  // 3. Forget the contact; the others keep their order.
  arrayRemove(app->input.touches, app->input.touchCount, u32(i));
}

// ---- Wheel ----

void wheel(const AppEvent* e, App* app) {
  const WheelPayload& w = e->payload.wheel;
  const PointerState& m = app->input.mouse;
  // 1. A scroll list under the pointer takes the wheel.
  if (guiPointer(&app->gui, m.cur.x, m.cur.y, false, false, -w.vertical) || !bookGestures(app)) return;
  // 2. Scroll to zoom: about the cursor in Grab mode.
  if (app->settings.scrollToZoom) {
    const f32 x = w.vertical * 0.2f;
    if (grabMode(app)) zoomAt(&app->reader.camera, m.cur.x, m.cur.y, x);
    else zoomStep(&app->reader.camera, x);
    return;
  }
  // 3. Otherwise pan along the axis the wheel has settled on.
  wheelPan(&app->reader.camera, &app->input.wheel, w.vertical, w.horizontal, w.axisChanged, app->dpiScale);
}

void ctrlWheel(const AppEvent* e, App* app) {
  const f32 steps = e->payload.zoom.zoomSteps;
  const PointerState& m = app->input.mouse;
  if (guiPointer(&app->gui, m.cur.x, m.cur.y, false, false, -steps) || !bookGestures(app)) return;
  if (grabMode(app)) zoomAt(&app->reader.camera, m.cur.x, m.cur.y, steps);
  else zoomStep(&app->reader.camera, steps);
}

}  // namespace

void handlePointerEvent(const AppEvent* event, App* app) {
  // The help overlay goes at the next press, which does nothing else.
  const bool press = event->type == EventButtonDown || event->type == EventTouchDown;
  if (press && app->gui.dialog == DialogHelp) {
    guiCloseDialog(&app->gui);
    layOutGui(app);
    return;
  }
  switch (event->type) {
    case EventMouseMove: mouseMove(event, app); break;
    case EventButtonDown: buttonDown(event, app); break;
    case EventButtonUp: buttonUp(event, app); break;
    case EventTouchDown: touchDown(event, app); break;
    case EventTouchMove: touchMove(event, app); break;
    case EventTouchUp: touchUp(event, app); break;
    case EventWheel: wheel(event, app); break;
    case EventZoom: ctrlWheel(event, app); break;
    default: break;
  }
  // A press outside a dialog closed it: the screen is laid out without it.
  if (app->gui.layoutWanted) {
    app->gui.layoutWanted = 0;
    layOutGui(app);
  }
}

void destroyInput(Input* input) {
  motionHistoryFree(&input->motion);
  free(input->touches);
  *input = {};
}
