// The GUI's place in the App: laying it out from the App's state, and the
// actions of the clicked slot. Actions run after a release over the slot that
// was pressed, and after Enter on the focused slot.
#include "app/app.h"

void layOutGui(App* app) {
  buildLayout(&app->gui, &app->reader.book, &app->library.list, &app->settings, &app->reader.reading);
}

void backToLibrary(App* app) {
  app->gui.screen = ScreenLibrary;
  app->gui.screenTransition = 0.0f;  // the slide starts
  app->gui.focused = 0;
  if (app->window) setWindowCaption(app->window, "Vadovarede");
  saveOpenBookPosition(app);  // the book stays loaded
}

namespace {

void toggleFullScreen(App* app) {
  if (app->window) sendWindowMessage(app->window, kMsgToggleFullScreen);
  layOutGui(app);
}

void readingAction(u32 slot, App* app) {
  switch (slot) {
    case SlotShowSidebar:
      app->settings.sidebarHidden = 0;
      layOutGui(app);
      break;
    case SlotZoomOut: zoomStep(&app->reader.camera, -0.4f); break;
    case SlotZoomIn: zoomStep(&app->reader.camera, 0.4f); break;
    case SlotFullScreen: toggleFullScreen(app); break;
    case SlotHideSidebar:
      app->settings.sidebarHidden = 1;
      layOutGui(app);
      break;
    case SlotBack: backToLibrary(app); break;
    default: break;  // not yet: the settings group, pages, bookmarks and contents
  }
}

void libraryAction(u32 slot, App* app) {
  switch (slot) {
    case SlotLibraryFullScreen: toggleFullScreen(app); break;
    case SlotRefresh: app->library.listDirty = 1; break;
    default: break;  // not yet: covers, the account, the folder picker and the dialogs
  }
}

}  // namespace

void runClickActions(App* app) {
  const u32 slot = app->gui.clicked;
  if (slot == 0) return;
  if (slot == SlotCancel) {
    app->gui.dialog = DialogNone;
    layOutGui(app);
  }
  if (app->gui.screen == ScreenReading) readingAction(slot, app);
  else libraryAction(slot, app);
}
