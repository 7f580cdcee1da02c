// Event handling: the one place where input changes the program's state. Every
// event first ages the motion history; then it is dispatched by type. Pointer
// events go on to the pointer handlers; keys run the commands below.
#include "app/app.h"

#include <cstring>

namespace {

constexpr f32 MinUiScale = 0.5f;
constexpr f32 MaxUiScale = 3.0f;

f32 clampUiScale(f32 scale) { return scale < MinUiScale ? MinUiScale : (scale > MaxUiScale ? MaxUiScale : scale); }
bool readingScreen(const App* app) { return app->gui.screen == ScreenReading; }

void hideCursor(App* app) {
  if (app->window && !app->window->cursorHidden) sendWindowMessage(app->window, kMsgHideCursor);
}

// ---- Window and file events ----

void handleSize(const SizePayload& size, App* app) {
  // A minimised window reports a size of 0 or 1: keep the last real one.
  if (size.width <= 1 || size.height <= 1) return;
  app->clientWidth = size.width;
  app->clientHeight = size.height;
  app->dpiScale = size.dpiScale;
  app->layoutDirty = 1;
}

// The window was closed, or the session asked us to end: the same save
// either way. Background tasks are abandoned mid-run.
[[noreturn]] void shutDown(App* app) {
  if (app->window && app->window->window) app->settings.window = windowPlacement(app->window);
  saveOnExit(app);
  exitProcess(0);
}

void folderChosen(char* path, App* app) {
  free(app->settings.booksFolder);
  app->settings.booksFolder = path;  // the event's string now belongs to the settings
  app->library.listDirty = 1;
}

// The book now open keeps its place until the new one is installed (its
// position is saved then).
void fileDropped(const char* path, App* app) { requestBookOpen(app, path, false); }

// Shown at once, without the slide.
void commandLineBook(const char* path, App* app) { requestBookOpen(app, path, true); }

// ---- Keyboard ----

// Scale and zoom, on every screen: Ctrl scales the GUI; on the reading screen
// the same keys also zoom the book.
void scaleAndZoomKeys(i32 key, bool ctrl, App* app) {
  const bool reading = readingScreen(app);
  if (key == i32(VK_OEM_PLUS)) {
    if (ctrl) app->uiScale = clampUiScale(app->uiScale + 0.25f);
    if (reading) zoomStep(&app->reader.camera, 0.25f);
  } else if (key == i32(VK_OEM_MINUS)) {
    if (ctrl) app->uiScale = clampUiScale(app->uiScale - 0.25f);
    if (reading) zoomStep(&app->reader.camera, -0.25f);
  } else if (key == '0') {
    if (ctrl) app->uiScale = 1.0f;
    if (reading) resetView(&app->reader.camera);
  }
}

bool fullScreen(const App* app) { return app->window && app->window->fullScreen; }

// F and F11 toggle full screen; Escape only leaves it, and then does nothing else.
bool fullScreenKeys(i32 key, App* app) {
  const bool leave = key == i32(VK_ESCAPE) && fullScreen(app);
  if (key != 'F' && key != i32(VK_F11) && !leave) return false;
  if (app->window) sendWindowMessage(app->window, kMsgToggleFullScreen);
  layOutGui(app);
  return leave;
}

// Tab moves the focus, Enter clicks the focused slot; on every screen.
void guiKeys(const AppEvent* e, App* app) {
  const i32 key = e->payload.key.key;
  const GuiKey guiKeyCode = key == i32(VK_TAB) ? GuiKeyTab : key == i32(VK_RETURN) ? GuiKeyEnter : GuiKeyNone;
  if (guiKeyCode == GuiKeyNone) return;
  const GuiKeyResult result = guiKey(&app->gui, guiKeyCode, e->shiftDown);
  if (result.rebuild) layOutGui(app);
  if (result.runClicks) runClickActions(app);
}

// The library's keys: the arrows scroll the cover grid and move the cover-size slider.
void libraryKeys(i32 key, App* app) {
  Gui& gui = app->gui;
  Widget& grid = gui.widgets[SlotCoverGrid];
  if (key == i32(VK_UP) || key == i32(VK_DOWN)) {
    // Only a grid taller than the window scrolls; otherwise its offset stays 0.
    const f32 range = grid.kind == WidgetScrollArea && grid.h > grid.trackH ? grid.h - grid.trackH : 0.0f;
    const f32 step = 50.0f * app->dpiScale * (key == i32(VK_UP) ? -1.0f : 1.0f);
    const f32 offset = grid.scroll + step;
    grid.scroll = offset < 0.0f ? 0.0f : (offset > range ? range : offset);
    guiCloseDialog(&gui);
    return;
  }
  if ((key != i32(VK_RIGHT) && key != i32(VK_LEFT)) || gui.focused != SlotCoverSize) return;
  Widget& slider = gui.widgets[SlotCoverSize];
  if (slider.kind != WidgetSlider) return;
  slider.value = key == i32(VK_RIGHT) ? (slider.value + 0.1f > 1.0f ? 1.0f : slider.value + 0.1f)
                                      : (slider.value - 0.1f < 0.0f ? 0.0f : slider.value - 0.1f);
  app->settings.coverSize = slider.value;  // the grid is laid out at the setting's size
  layOutGui(app);
}

// Page Down and Space: down the page by most of a view while it goes on
// below the view, else the next spread, read from its top.
void pageForward(ReadingState* reading, Camera* camera) {
  if (!bottomEdgeAbovePageBottom(camera)) {
    nextSpread(reading, camera, true);
    return;
  }
  panBy(camera, 0.0f, -0.9f * camera->viewH);
  if (!bottomEdgeAbovePageBottom(camera)) alignBottom(camera);
}

// Page Up and Shift+Space: up the page, else the previous spread, read from its end.
void pageBack(ReadingState* reading, Camera* camera) {
  if (!topEdgeBelowPageTop(camera)) {
    previousSpread(reading, camera, true);
    return;
  }
  panBy(camera, 0.0f, 0.9f * camera->viewH);
  if (!topEdgeBelowPageTop(camera)) alignTop(camera);
}

// The reading screen's keys. Keys that move through the book reset the drag
// decision, so a drag whose spread changed under it decides afresh.
void readingKeys(i32 key, bool ctrl, bool shift, App* app) {
  Camera* camera = &app->reader.camera;
  ReadingState* reading = &app->reader.reading;
  const bool follow = app->settings.followPageTurn;
  switch (key) {
    case i32(VK_UP): scrollUp(camera); break;
    case i32(VK_DOWN): scrollDown(camera); break;
    case i32(VK_LEFT): arrowLeft(reading, camera, follow); break;
    case i32(VK_RIGHT): arrowRight(reading, camera, follow); break;
    case i32(VK_HOME): firstSpread(reading); break;
    case i32(VK_END): lastSpread(reading); break;
    case i32(VK_PRIOR): pageBack(reading, camera); break;
    case i32(VK_NEXT): pageForward(reading, camera); break;
    case i32(VK_SPACE):
      if (shift) pageBack(reading, camera);
      else pageForward(reading, camera);
      break;
    case 'G':
      if (ctrl) openGoToPage(app);
      return;
    case i32(VK_ESCAPE):
    case i32(VK_BACK): backToLibrary(app); return;
    case 'H':
      app->settings.sidebarHidden = !app->settings.sidebarHidden;
      layOutGui(app);
      return;
    default: return;
  }
  camera->dragMode = DragUndecided;
  hideCursor(app);
}

// While the go-to dialog is open it takes the keys: digits, Backspace, Enter
// goes, Escape cancels; Tab moves the focus away as from any dialog.
bool pageEntryKeys(i32 key, App* app) {
  Gui& gui = app->gui;
  if (gui.dialog != DialogGoToPage || key == i32(VK_TAB)) return false;
  const u32 length = u32(strlen(gui.pageEntry));
  const i32 digit = key >= '0' && key <= '9'                                 ? key - '0'
                    : key >= i32(VK_NUMPAD0) && key <= i32(VK_NUMPAD0) + 9 ? key - i32(VK_NUMPAD0)
                                                                             : -1;
  if (key == i32(VK_RETURN)) {
    goToTypedPage(app);
    return true;
  }
  if (key == i32(VK_ESCAPE)) {
    guiCloseDialog(&gui);
  } else if (digit >= 0) {
    // A refused number is replaced by the next one typed.
    const u32 kept = gui.pageEntryRefused ? 0 : length;
    gui.pageEntryRefused = 0;
    if (kept < kPageEntryDigits) gui.pageEntry[kept] = char('0' + digit), gui.pageEntry[kept + 1] = 0;
  } else if (key == i32(VK_BACK) || key == i32(VK_DELETE)) {
    gui.pageEntryRefused = 0;
    if (length) gui.pageEntry[length - 1] = 0;
  } else {
    return true;  // nothing else reaches the book behind the dialog
  }
  layOutGui(app);
  return true;
}

void showKeysHelp(App* app) {
  guiCloseDialog(&app->gui);
  app->gui.dialog = DialogHelp;
  layOutGui(app);
}

void handleKey(const AppEvent* e, App* app) {
  const i32 key = e->payload.key.key;
  // 1. Ctrl+Q ends the program as closing the window does, from anywhere.
  if (key == 'Q' && e->ctrlDown) shutDown(app);
  // 2. The help overlay lasts until the next key, which does nothing else.
  if (app->gui.dialog == DialogHelp) {
    guiCloseDialog(&app->gui);
    layOutGui(app);
    return;
  }
  if (key == i32(VK_F1) || key == i32(VK_OEM_2)) {
    showKeysHelp(app);
    return;
  }
  if (pageEntryKeys(key, app)) return;
  // 3. The GUI's keys, then the screen's.
  guiKeys(e, app);
  scaleAndZoomKeys(key, e->ctrlDown, app);
  if (fullScreenKeys(key, app)) return;
  if (!readingScreen(app)) libraryKeys(key, app);
  else if (app->reader.reading.pageCount != 0) readingKeys(key, e->ctrlDown, e->shiftDown, app);
}

}  // namespace

void handleEvent(const AppEvent* event, App* app) {
  // Flicks measure only the last tenth of a second.
  dropOldSamples(&app->input.motion, event->time);
  switch (event->type) {
    case EventMouseMove:
    case EventWheel:
    case EventZoom:
    case EventTouchDown:
    case EventTouchMove:
    case EventTouchUp:
    case EventButtonDown:
    case EventButtonUp: handlePointerEvent(event, app); break;
    case EventKey: handleKey(event, app); break;
    case EventDestroy: shutDown(app);
    case EventSize: handleSize(event->payload.size, app); break;
    case EventFolderChosen: folderChosen(event->payload.file.path, app); break;
    case EventSignIn: takeSignInEvent(app, event); break;
    case EventFileDropped: fileDropped(event->payload.file.path, app); break;
    case EventCommandLineBook: commandLineBook(event->payload.file.path, app); break;
    default: break;  // a finished task: the frame update collects it
  }
  // Only visible covers have slots: a grid that moved is laid out again.
  const f32 libraryScroll = app->gui.widgets[SlotCoverGrid].scroll;
  if (libraryScroll != app->lastLibraryScroll) {
    layOutGui(app);
    app->lastLibraryScroll = libraryScroll;
  }
}
