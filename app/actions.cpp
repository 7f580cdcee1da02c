// The GUI's place in the App: laying it out from the App's state, and the
// actions of the clicked slot. Actions run after a release over the slot that
// was pressed, and after Enter on the focused slot.
#include "app/app.h"

#include <cstdlib>
#include <cstring>

void layOutGui(App* app) {
  // Until the first rebuild the list is unknown rather than empty.
  const Library* library = app->library.listDirty ? nullptr : &app->library.list;
  buildLayout(&app->gui, &app->reader.book, library, &app->settings, &app->reader.reading);
}

void backToLibrary(App* app) {
  app->gui.screen = ScreenLibrary;
  app->gui.screenTransition = 0.0f;  // the slide starts
  app->gui.focused = 0;
  if (app->window) setWindowCaption(app->window, "Vadovarede");
  saveOpenBookPosition(app);  // the book stays loaded
}

void openGoToPage(App* app) {
  if (app->reader.reading.pageCount == 0 || app->gui.screen != ScreenReading) return;
  guiCloseDialog(&app->gui);
  app->gui.dialog = DialogGoToPage;
  app->gui.pageEntry[0] = 0;
  app->gui.pageEntryRefused = 0;
  layOutGui(app);
}

void goToTypedPage(App* app) {
  Gui& gui = app->gui;
  ReadingState* reading = &app->reader.reading;
  if (gui.dialog != DialogGoToPage) return;
  // An empty field waits for digits.
  if (!gui.pageEntry[0]) return;
  const unsigned long page = strtoul(gui.pageEntry, nullptr, 10);
  if (page == 0 || page > reading->pageCount) {
    gui.pageEntryRefused = 1;
    layOutGui(app);
    return;
  }
  guiCloseDialog(&gui);
  gui.focused = 0;
  goToPage(reading, positionOfPage(reading->pageCount, u32(page - 1)));
  layOutGui(app);
}

const char* userGuidePath(Arena* arena, const char* programPath) {
  const char* slash = programPath ? strrchr(programPath, '/') : nullptr;
  if (!slash) return "";
  const int folder = int(slash - programPath);
  const char* const places[] = {"%.*s/user-guide.html", "%.*s/../share/doc/vadovarede/user-guide.html"};
  for (const char* place : places) {
    const char* path = formatToArena(arena, place, folder, programPath);
    if (fileExists(path)) return path;
  }
  return "";
}

namespace {

const LibraryEntry* findLibraryEntry(const Library* library, const char* name) {
  if (!name) return nullptr;
  for (u32 i = 0; i < library->count; ++i)
    if (library->entries[i].name && strcmp(library->entries[i].name, name) == 0) return &library->entries[i];
  return nullptr;
}

bool awaitingRemoval(const PendingRemovals* removals, const char* name) {
  for (u32 i = 0; i < removals->count; ++i)
    if (strcmp(removals->names[i], name) == 0) return true;
  return false;
}

bool bookOpen(const App* app) { return app->reader.book.pageCount > 0 && app->reader.book.key; }

void toggleFullScreen(App* app) {
  if (app->window) sendWindowMessage(app->window, kMsgToggleFullScreen);
  layOutGui(app);
}

void closeDialog(App* app) {
  app->gui.dialog = DialogNone;
  layOutGui(app);
}

// ---- Reading screen ----

// A group of radio buttons shows exactly one choice.
void selectRadio(Gui* gui, u32 first, u32 count, u32 chosen) {
  for (u32 slot = first; slot < first + count; ++slot) gui->widgets[slot].state = slot == chosen;
}

void chooseDirection(App* app, i32 direction) {
  app->settings.defaultDirection = direction;
  selectRadio(&app->gui, SlotLeftToRight, 2, SlotLeftToRight + u32(direction));
  // A container's header decides its direction, so only the other kinds
  // take it; the buttons are offered for those alone.
  if (bookOpen(app) && app->reader.book.kind != BookContainer) {
    app->reader.book.direction = direction;
    app->reader.reading.direction = direction;
    noteDatabaseWrite(app, saveDirection(app->library.database, app->reader.book.key, direction));
  }
  layOutGui(app);
}

// The file is deleted by a later frame (the uninstall queue), so a file the
// pages are still read from is never pulled away under them; the book stays
// open. Only a download can be uninstalled: a book of the user's own folder
// is the user's, and is not ours to mark as gone.
void uninstallOpenBook(App* app) {
  if (!bookOpen(app)) return;
  LibraryEntry* entry = const_cast<LibraryEntry*>(findLibraryEntry(&app->library.list, app->reader.book.key));
  if (!entry || entry->location != LocationDownloaded) return;
  app->gui.screen = ScreenLibrary;
  app->gui.screenTransition = 0.0f;
  app->gui.focused = 0;
  entry->location = LocationOnline;
  if (!awaitingRemoval(&app->library.removals, entry->name)) addPendingRemoval(&app->library.removals, entry->name);
  layOutGui(app);
}

void goToBookmark(App* app, u32 k) {
  const i32 page = app->reader.reading.bookmark[k];
  if (page >= 0) goToPage(&app->reader.reading, u32(page));
}

// Dimmed entries (pages not yet in a partial book) still turn: the leaves
// show blank paper until the pages arrive.
void goToContentsEntry(App* app, u32 i) {
  const Book& book = app->reader.book;
  if (i < book.contentsCount && book.contents)
    goToPage(&app->reader.reading, positionOfPage(book.pageCount, book.contents[i].pageIndex));
}

void readingAction(u32 slot, App* app) {
  const bool follow = app->settings.followPageTurn != 0;
  Gui& gui = app->gui;
  switch (slot) {
    case SlotShowSidebar:
      app->settings.sidebarHidden = 0;
      layOutGui(app);
      return;
    case SlotZoomOut: zoomStep(&app->reader.camera, -0.4f); return;
    case SlotZoomIn: zoomStep(&app->reader.camera, 0.4f); return;
    case SlotFullScreen: toggleFullScreen(app); return;
    case SlotSettingsToggle:
      app->settings.settingsExpanded = !app->settings.settingsExpanded;
      layOutGui(app);
      return;
    // The click inverted the box before the action reads it.
    case SlotScrollToZoom: app->settings.scrollToZoom = gui.widgets[SlotScrollToZoom].state ? 1 : 0; return;
    case SlotFollowPageTurn: app->settings.followPageTurn = gui.widgets[SlotFollowPageTurn].state ? 1 : 0; return;
    case SlotPointerGrab:
    case SlotPointerPush:
    case SlotPointerLook:
      app->settings.pointerMode = i32(slot - SlotPointerGrab);
      selectRadio(&gui, SlotPointerGrab, 3, slot);
      return;
    case SlotLeftToRight:
    case SlotRightToLeft: chooseDirection(app, i32(slot - SlotLeftToRight)); return;
    case SlotUninstall: uninstallOpenBook(app); return;
    case SlotNextPage:
      if (bookOpen(app)) nextSpread(&app->reader.reading, &app->reader.camera, follow);
      return;
    case SlotPreviousPage:
      if (bookOpen(app)) previousSpread(&app->reader.reading, &app->reader.camera, follow);
      return;
    case SlotHideSidebar:
      app->settings.sidebarHidden = 1;
      layOutGui(app);
      return;
    case SlotBack: backToLibrary(app); return;
    case SlotPageNumber: openGoToPage(app); return;
    case SlotPageEntry: goToTypedPage(app); return;
    default: break;
  }
  if (slot >= SlotSetBookmark1 && slot < SlotSetBookmark1 + kBookmarkSlots) {
    toggleBookmark(app, slot - SlotSetBookmark1);
    layOutGui(app);
    app->library.postQueueWanted = 1;
  } else if (slot >= SlotBookmarkMarker1 && slot < SlotBookmarkMarker1 + kBookmarkSlots) {
    goToBookmark(app, slot - SlotBookmarkMarker1);
  } else if (slot >= SlotFirstContents && slot <= SlotLastContents) {
    goToContentsEntry(app, slot - SlotFirstContents);
  }
}

// ---- Library screen ----

void openCover(App* app, u32 slot) {
  // 1. The slot's book, unless it is on its way out (its file is being deleted).
  const char* name = app->gui.widgets[slot].entryName;
  if (!name || awaitingRemoval(&app->library.removals, name)) return;
  const LibraryEntry* entry = findLibraryEntry(&app->library.list, name);
  if (!entry) return;
  // 2. An installed book opens; one of the account's offers its download,
  // unless it is already waiting for one.
  if (entry->location == LocationOnline) {
    if (isDownloading(app, name)) return;
    app->gui.dialog = DialogDownload;
    app->gui.dialogOpener = slot;
  } else {
    Arena scratch{};
    const char* path = bookPathFromKey(&scratch, name, app->settings.booksFolder);
    if (path[0]) {
      requestBookOpen(app, path, false);
    } else {
      // The file went since the last scan: say so, and let the next frame's
      // rebuild show the library as it is now.
      char* message = formatToHeap("The file of \"%s\" is no longer there.", name);
      messageBox(message);
      free(message);
      app->library.listDirty = 1;
    }
    arenaRelease(&scratch);
  }
  layOutGui(app);
}

void openUserGuide() {
  Arena scratch{};
  const char* guide = userGuidePath(&scratch, programPath(&scratch));
  if (guide[0]) openWebAddress(guide);
  else messageBox("The user guide is not installed beside the program.");
  arenaRelease(&scratch);
}

// The download buttons act on the entry the dialog's cover holds now.
void offerDownload(App* app, i32 resolution) {
  const u32 opener = app->gui.dialogOpener;
  const char* name = opener >= SlotFirstCover && opener <= SlotLastCover ? app->gui.widgets[opener].entryName : nullptr;
  const LibraryEntry* entry = findLibraryEntry(&app->library.list, name);
  queueDownload(app, entry ? entry->name : nullptr, resolution);
}

void libraryAction(u32 slot, App* app) {
  if (slot >= SlotFirstCover && slot <= SlotLastCover) {
    openCover(app, slot);
    return;
  }
  switch (slot) {
    case SlotSignIn:
      app->gui.dialog = DialogSignIn;
      layOutGui(app);
      break;
    case SlotAccount:
      app->gui.dialog = DialogSignOut;
      layOutGui(app);
      break;
    // The chosen folder comes back later as its own event.
    case SlotBooksFolder:
      if (app->window) sendWindowMessage(app->window, kMsgPickFolder);
      break;
    case SlotRefresh: app->library.listDirty = 1; break;
    case SlotAbout:
      app->gui.dialog = DialogAbout;
      layOutGui(app);
      break;
    case SlotLibraryFullScreen: toggleFullScreen(app); break;
    case SlotAboutText:
      closeDialog(app);
      openUserGuide();
      break;
    case SlotSignInWithGoogle: startSignIn(app); break;
    case SlotSignOut: signOut(app); break;
    case SlotDownloadHigh: offerDownload(app, 1); break;
    case SlotDownloadLow: offerDownload(app, 0); break;
    default: break;
  }
}

}  // namespace

void runClickActions(App* app) {
  const u32 slot = app->gui.clicked;
  if (slot == 0 || slot >= kSlotCount) return;
  if (slot == SlotCancel) closeDialog(app);
  if (app->gui.screen == ScreenReading) readingAction(slot, app);
  else libraryAction(slot, app);
}
