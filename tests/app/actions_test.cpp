// The click actions of every slot on both screens: what each one changes, the
// covers that open a book or offer it, uninstalling, and a sweep that clicks
// every slot with no book, a book, and after a book that failed to open; the
// covers of the account's online books, which sign-out removes.
#include "app/app.h"
#include "platform/task.h"
#include "tests/books/fixture.h"

#include <cstring>
#include <ftw.h>
#include <functional>

namespace {

// Called by nftw for each path under the test root. Returning the remove result makes any failure
// stop the walk early.
int removeOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Each test gets a fresh temporary root, with XDG_DATA_HOME pointed inside it. Hooks in SetUp
// catch window messages and web addresses instead of passing them on. The App has its library
// opened and is set to a 1600 by 800 canvas at scale 1, so layOutGui places the same slots in
// every run.
struct Actions : testing::Test {
  std::string root, program, userFolder;
  WindowContext window{};
  App app{};
  MessageCatcher catcher;
  std::vector<u32> sent;               // window messages
  std::vector<std::string> addresses;  // web addresses opened

  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer. It
    // returns the name of the folder it created.
    std::string pattern = testing::TempDir() + "vd-app-actions-XXXXXX";
    root = mkdtemp(pattern.data());
    // This is set before openLibrary, so whatever the app derives from XDG_DATA_HOME lies under
    // root. The tests then expect the program's books and covers folders below program.
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    program = root + "/data/Vadovarede";
    userFolder = root + "/mine";
    mkdir(userFolder.c_str(), 0700);
    // Captureless lambdas convert to the plain function pointers the hooks take. The user pointer
    // carries the vector each one appends to.
    setWindowMessageHook([](u32 code, void* user) { static_cast<std::vector<u32>*>(user)->push_back(code); }, &sent);
    setWebAddressHook([](const char* a, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(a); },
                      &addresses);
    app.window = &window;
    app.uiScale = 1.0f, app.dpiScale = 1.0f;
    app.clientWidth = 1600, app.clientHeight = 800;
    openLibrary(&app);
    // LocationUserFolder books from bookFile are written to this folder.
    app.settings.booksFolder = strdup(userFolder.c_str());
    app.gui.canvasWidth = 1600, app.gui.canvasHeight = 800, app.gui.scale = 1.0f;
    // At 1.0 the screen change is finished. Some tests check that a click resets it to 0.
    app.gui.screenTransition = 1.0f;
  }
  void TearDown() override {
    // setCover leaves strdup'ed names in the widgets. Freeing and nulling them before destroyApp
    // means every name is freed exactly once here.
    for (Widget& w : app.gui.widgets) free(w.entryName), w.entryName = nullptr;
    destroyApp(&app);
    setWindowMessageHook(nullptr, nullptr);
    setWebAddressHook(nullptr, nullptr);
    // FTW_DEPTH visits a folder's contents before the folder itself, so each remove meets an empty
    // folder. FTW_PHYS does not follow symbolic links. The 16 caps the descriptors nftw keeps
    // open.
    nftw(root.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  }

  // A downloaded book lies in "books", a user's book in the user's folder.
  std::string bookFile(const std::string& name, EntryLocation location, u32 pages = 10) {
    // For example, ("plain", LocationUserFolder) gives root/mine/plain.vmb. Every location other
    // than LocationDownloaded lands in the user's folder.
    std::string path = (location == LocationDownloaded ? program + "/books/" : userFolder + "/") + name + ".vmb";
    writeSampleContainer(path, pages);
    return path;
  }
  void setLibrary(const std::vector<std::pair<const char*, EntryLocation>>& entries) {
    // The old list is released first, so the sweep can call this on every iteration without
    // keeping earlier entries.
    releaseLibrary(&app.library.list, {});
    Library& list = app.library.list;
    list.count = u32(entries.size());
    // The entries and their names are pushed into the list's own arena. All of them get the same
    // height-to-width of 1.5.
    list.entries = arenaPush<LibraryEntry>(&list.arena, entries.size());
    for (u32 i = 0; i < list.count; ++i) {
      list.entries[i].name = formatToArena(&list.arena, "%s", entries[i].first);
      list.entries[i].location = entries[i].second;
      list.entries[i].heightToWidth = 1.5f;
    }
    app.library.listDirty = 0;  // the list is as read
  }
  // For an absent name this returns a static zero-initialised entry instead of failing, so a check
  // on its fields simply fails.
  const LibraryEntry& entry(const char* name) const {
    for (u32 i = 0; i < app.library.list.count; ++i)
      if (strcmp(app.library.list.entries[i].name, name) == 0) return app.library.list.entries[i];
    static const LibraryEntry none{};
    return none;
  }
  // What the layout gives a visible cover; a rebuild may place them again.
  void setCover(u32 slot, const char* name) {
    Widget& w = app.gui.widgets[slot];
    free(w.entryName);
    w.kind = WidgetCover;
    w.parent = SlotCoverGrid;
    w.entryName = name ? strdup(name) : nullptr;
    // An entryIndex equal to count stands for no entry. That covers a null name and a name the
    // list does not hold.
    w.entryIndex = app.library.list.count;
    for (u32 i = 0; name && i < app.library.list.count; ++i)
      if (strcmp(app.library.list.entries[i].name, name) == 0) w.entryIndex = i;
  }
  // The slot the layout gave a book's cover, or 0.
  u32 slotOf(const char* name) const {
    // A null name never enters the loop. Only widgets that are covers, in the cover slot range,
    // are matched.
    for (u32 s = SlotFirstCover; name && s <= SlotLastCover; ++s) {
      const Widget& w = app.gui.widgets[s];
      if (w.kind == WidgetCover && w.entryName && strcmp(w.entryName, name) == 0) return s;
    }
    return 0;
  }
  void open(const std::string& path) {
    openBookInApp(&app, path.c_str());
    // The transition is set to finished and the GUI is laid out again, so the reading screen's
    // slots exist before any click.
    app.gui.screenTransition = 1.0f;
    layOutGui(&app);
  }
  // This skips pointer handling altogether. It names the screen and the clicked slot, then runs
  // the actions for that one frame.
  void click(u32 slot, i32 screen) {
    app.gui.screen = screen;
    app.gui.clicked = slot;
    runClickActions(&app);
  }
  u32 countSent(u32 code) const { return u32(std::count(sent.begin(), sent.end(), code)); }
};

// ---- Reading screen ----

TEST_F(Actions, ReadingScreenSlotsDoWhatTheyShow) {
  open(bookFile("plain", LocationUserFolder, 10));
  // Each case prepares the state its check depends on, because all the cases run in order on the
  // same open book.
  struct Case {
    u32 slot;
    const char* what;
    std::function<void(App&)> before;
    std::function<void(const App&)> check;
  };
  const Case cases[] = {
      {SlotShowSidebar, "shows the sidebar", [](App& a) { a.settings.sidebarHidden = 1; },
       [](const App& a) { EXPECT_EQ(a.settings.sidebarHidden, 0); }},
      {SlotHideSidebar, "hides the sidebar", [](App& a) { a.settings.sidebarHidden = 0; },
       [](const App& a) { EXPECT_EQ(a.settings.sidebarHidden, 1); }},
      {SlotZoomOut, "zooms out by 1.4", [](App& a) { a.reader.camera.zoom = 2.8f; },
       [](const App& a) { EXPECT_NEAR(a.reader.camera.zoom, 2.0f, 1e-4f); }},
      {SlotZoomIn, "zooms in", [](App& a) { a.reader.camera.zoom = 1.0f; },
       [](const App& a) { EXPECT_GT(a.reader.camera.zoom, 1.0f); }},
      {SlotSettingsToggle, "opens the settings group", [](App& a) { a.settings.settingsExpanded = 0; },
       [](const App& a) { EXPECT_EQ(a.settings.settingsExpanded, 1); }},
      {SlotSettingsToggle, "and closes it", [](App& a) { a.settings.settingsExpanded = 1; },
       [](const App& a) { EXPECT_EQ(a.settings.settingsExpanded, 0); }},
      // The click has inverted the box already: the action stores what it shows.
      {SlotScrollToZoom, "stores the box's new state", [](App& a) {
         // The setting starts at 1 while the box shows 0. The check proves the stored value comes
         // from the widget's state, not from flipping the setting.
         a.settings.scrollToZoom = 1;
         a.gui.widgets[SlotScrollToZoom].state = 0;
       }, [](const App& a) { EXPECT_EQ(a.settings.scrollToZoom, 0); }},
      {SlotFollowPageTurn, "stores the box's new state", [](App& a) {
         a.settings.followPageTurn = 0;
         a.gui.widgets[SlotFollowPageTurn].state = 1;
       }, [](const App& a) { EXPECT_EQ(a.settings.followPageTurn, 1); }},
      {SlotPointerLook, "chooses Look with one radio set", [](App& a) { a.gui.widgets[SlotPointerGrab].state = 1; },
       [](const App& a) {
         // Look is stored as pointer mode 2. Every radio widget from Grab to Look must show set
         // only for the one chosen.
         EXPECT_EQ(a.settings.pointerMode, 2);
         for (u32 s = SlotPointerGrab; s <= SlotPointerLook; ++s) EXPECT_EQ(a.gui.widgets[s].state, s == SlotPointerLook);
       }},
      {SlotPointerGrab, "chooses Grab", [](App&) {}, [](const App& a) {
         EXPECT_EQ(a.settings.pointerMode, 0);
         EXPECT_EQ(a.gui.widgets[SlotPointerGrab].state, 1);
         EXPECT_EQ(a.gui.widgets[SlotPointerLook].state, 0);
       }},
      {SlotNextPage, "turns forward", [](App& a) { goToPage(&a.reader.reading, 2); },
       [](const App& a) { EXPECT_EQ(a.reader.reading.pageIndex, 4u); }},
      {SlotPreviousPage, "turns back", [](App& a) { goToPage(&a.reader.reading, 4); },
       [](const App& a) { EXPECT_EQ(a.reader.reading.pageIndex, 2u); }},
      {SlotBookmarkMarker1 + 1, "goes to bookmark 2", [](App& a) { a.reader.reading.bookmark[1] = 6; },
       [](const App& a) { EXPECT_EQ(a.reader.reading.pageIndex, 6u); }},
      {SlotBookmarkMarker1 + 2, "an unset bookmark goes nowhere", [](App& a) {
         goToPage(&a.reader.reading, 4);
         a.reader.reading.bookmark[2] = kNoBookmark;
       }, [](const App& a) { EXPECT_EQ(a.reader.reading.pageIndex, 4u); }},
      {SlotFirstContents + 2, "the third contents entry: the last page", [](App&) {},
       [](const App& a) { EXPECT_EQ(a.reader.reading.pageIndex, 9u); }},
      {SlotFirstContents + 3, "no fourth entry: nothing", [](App& a) { goToPage(&a.reader.reading, 2); },
       [](const App& a) { EXPECT_EQ(a.reader.reading.pageIndex, 2u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slot << " " << c.what);
    c.before(app);
    click(c.slot, ScreenReading);
    c.check(app);
    // No slot in this table may leave the reading screen.
    EXPECT_EQ(app.gui.screen, ScreenReading);
  }
  // The count is compared before and after the click, so messages sent earlier do not matter.
  const u32 toggles = countSent(kMsgToggleFullScreen);
  click(SlotFullScreen, ScreenReading);
  EXPECT_EQ(countSent(kMsgToggleFullScreen), toggles + 1);
}

TEST_F(Actions, ADimmedContentsEntryStillTurnsToItsPage) {
  open(bookFile("partial", LocationUserFolder, 10));
  // The entry is drawn dimmed. The click must still turn to its page.
  app.reader.book.partialContents = 1;  // the last entry's page is not in the book yet
  layOutGui(&app);
  click(SlotFirstContents + 2, ScreenReading);
  EXPECT_EQ(app.reader.reading.pageIndex, 9u);
}

// A set-bookmark button toggles. On the page a bookmark already holds, a second click clears it.
// Both results are written to the database under the file's name with its extension.
TEST_F(Actions, BookmarkButtonsSetAndClearAndAskForThePostQueue) {
  open(bookFile("marks", LocationUserFolder, 10));
  goToPage(&app.reader.reading, 4);
  app.library.postQueueWanted = 0;
  click(SlotSetBookmark1 + 2, ScreenReading);
  EXPECT_EQ(app.reader.reading.bookmark[2], 4);
  EXPECT_EQ(readStoredPosition(app.library.database, "marks.vmb", 0).bookmarks[2], 4);
  // The click asks for the post queue by setting this flag. The flag was cleared beforehand so the
  // click is what sets it.
  EXPECT_EQ(app.library.postQueueWanted, 1);
  click(SlotSetBookmark1 + 2, ScreenReading);
  EXPECT_EQ(app.reader.reading.bookmark[2], kNoBookmark);
  EXPECT_EQ(readStoredPosition(app.library.database, "marks.vmb", 0).bookmarks[2], kNoBookmark);
}

TEST_F(Actions, DirectionGoesToBookReadingSettingsAndDatabase) {
  open(bookFile("pages", LocationUserFolder, 10));
  // The direction buttons only act for the book kinds whose direction the reader chooses, hence
  // the kind is forced here.
  app.reader.book.kind = BookCbz;  // the kinds whose direction the reader chooses
  click(SlotRightToLeft, ScreenReading);
  // One click updates the book, the reading state, the default in settings, both radio widgets and
  // the stored row.
  EXPECT_EQ(app.reader.book.direction, 1);
  EXPECT_EQ(app.reader.reading.direction, 1);
  EXPECT_EQ(app.settings.defaultDirection, 1);
  EXPECT_EQ(app.gui.widgets[SlotLeftToRight].state, 0);
  EXPECT_EQ(app.gui.widgets[SlotRightToLeft].state, 1);
  EXPECT_EQ(readStoredPosition(app.library.database, "pages.vmb", 0).direction, 1);
  click(SlotLeftToRight, ScreenReading);
  EXPECT_EQ(app.reader.reading.direction, 0);
  EXPECT_EQ(app.settings.defaultDirection, 0);
  EXPECT_EQ(readStoredPosition(app.library.database, "pages.vmb", 1).direction, 0);
}

TEST_F(Actions, BackWritesThePageEvenWhenItDidNotChange) {
  open(bookFile("kept", LocationUserFolder, 10));
  goToPage(&app.reader.reading, 6);
  click(SlotBack, ScreenReading);
  EXPECT_EQ(readStoredPosition(app.library.database, "kept.vmb", 0).pageIndex, 6);
  // Another program (or a test) writes the row; an unchanged page is still written.
  saveReadingPosition(app.library.database, "kept.vmb", 2);
  app.gui.screen = ScreenReading;
  click(SlotBack, ScreenReading);
  EXPECT_EQ(readStoredPosition(app.library.database, "kept.vmb", 0).pageIndex, 6);
  EXPECT_EQ(app.gui.screen, ScreenLibrary);
  EXPECT_EQ(app.gui.screenTransition, 0.0f);
  EXPECT_EQ(app.reader.book.pageCount, 10u) << "the book stays open";
}

TEST_F(Actions, UninstallKeepsTheBookOpenMarksItOnlineAndQueuesTheFile) {
  const std::string file = bookFile("gone", LocationDownloaded, 10);
  setLibrary({{"gone", LocationDownloaded}, {"other", LocationUserFolder}});
  open(file);
  goToPage(&app.reader.reading, 4);
  // Focus is set on the button first, so the check below shows that uninstalling clears it.
  app.gui.focused = SlotUninstall;
  click(SlotUninstall, ScreenReading);
  EXPECT_EQ(app.gui.screen, ScreenLibrary);
  EXPECT_EQ(app.gui.screenTransition, 0.0f);
  EXPECT_EQ(app.gui.focused, 0u);
  EXPECT_EQ(entry("gone").location, LocationOnline);
  EXPECT_EQ(entry("other").location, LocationUserFolder);
  ASSERT_EQ(app.library.removals.count, 1u);
  EXPECT_STREQ(app.library.removals.names[0], "gone");
  EXPECT_STREQ(app.reader.book.name, "gone");
  EXPECT_EQ(app.reader.reading.pageIndex, 4u);
  // Uninstalling only queues the name in removals. The file goes when stepLibrary runs.
  EXPECT_TRUE(fileExists(file.c_str())) << "deleted by a later frame";
  // Its cover does nothing while the file waits to be deleted.
  setCover(SlotFirstCover, "gone");
  click(SlotFirstCover, ScreenLibrary);
  EXPECT_EQ(app.gui.dialog, DialogNone);
  EXPECT_EQ(app.gui.screen, ScreenLibrary);
  stepLibrary(&app);
  EXPECT_FALSE(fileExists(file.c_str()));
}

// Only a LocationDownloaded book is removed. A user's own book is left in place, along with its
// screen and its location.
TEST_F(Actions, OnlyADownloadCanBeUninstalled) {
  const std::string file = bookFile("mine", LocationUserFolder, 10);
  setLibrary({{"mine", LocationUserFolder}});
  open(file);
  click(SlotUninstall, ScreenReading);
  EXPECT_EQ(app.gui.screen, ScreenReading);
  EXPECT_EQ(entry("mine").location, LocationUserFolder);
  EXPECT_EQ(app.library.removals.count, 0u);
}

// ---- Sliders ----

TEST_F(Actions, ThePageSliderJumpsBySpreadsAndFollowsTurns) {
  open(bookFile("slid", LocationUserFolder, 10));
  app.library.listDirty = 0;
  Widget& slider = app.gui.widgets[SlotPagePosition];
  app.gui.pressed = SlotPagePosition;
  // The ten pages form 5 spreads. 0.56 × 5 = 2.8 lands on spread 3, which is page 6, and the
  // slider snaps to 3/5 = 0.6.
  slider.value = 0.56f;  // 5 spreads x 0.56 = 2.8: the third spread
  updateFrame(0.0f, &app);
  EXPECT_EQ(app.reader.reading.pageIndex, 6u);
  EXPECT_FLOAT_EQ(slider.value, 0.6f);
  // Released, it follows a turn made with the buttons.
  app.gui.pressed = 0;
  // Once released, the slider follows page 4, which is spread 2, so 2/5 = 0.4.
  click(SlotPreviousPage, ScreenReading);
  updateFrame(0.0f, &app);
  EXPECT_FLOAT_EQ(slider.value, 0.4f);
  // Right to left, the slider runs the other way.
  app.reader.reading.direction = 1;
  goToPage(&app.reader.reading, 2);
  updateFrame(0.0f, &app);
  EXPECT_FLOAT_EQ(slider.value, 0.8f);
  app.gui.pressed = SlotPagePosition;
  slider.value = 0.0f;
  updateFrame(0.0f, &app);
  EXPECT_EQ(app.reader.reading.pageIndex, 9u) << "the far end of a right-to-left book is its last page";
}

TEST_F(Actions, TheCoverSizeSliderSetsTheSettingWhileDragged) {
  app.library.listDirty = 0;
  app.gui.widgets[SlotCoverSize].value = 0.8f;
  updateFrame(0.0f, &app);
  // Only a pressed slider writes its value. The setting keeps its value of 0.5 until then.
  EXPECT_EQ(app.settings.coverSize, 0.5f) << "not pressed: the setting stays";
  app.gui.pressed = SlotCoverSize;
  updateFrame(0.0f, &app);
  EXPECT_EQ(app.settings.coverSize, 0.8f);
}

// ---- Library screen ----

TEST_F(Actions, ACoverOpensItsBookOrOffersItsDownload) {
  bookFile("here", LocationDownloaded, 6);
  bookFile("mine", LocationUserFolder, 8);
  setLibrary({{"here", LocationDownloaded}, {"mine", LocationUserFolder}, {"away", LocationOnline}});
  struct Case {
    const char* name;
    // A count of 0 means no book opens. The case then expects the library screen.
    u32 pages;        // of the book that opens, 0: none opens
    i32 dialog;
  } cases[] = {{"mine", 8, DialogNone}, {"here", 6, DialogNone}, {"away", 0, DialogDownload},
               {"unknown", 0, DialogNone}, {nullptr, 0, DialogNone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "no name");
    // Each case starts with no book and no dialog, so page count and screen reflect only its own
    // click.
    closeBook(&app.reader.book);
    readingStateClose(&app.reader.reading);
    app.gui.dialog = DialogNone;
    layOutGui(&app);
    // The grid's own slot for a listed book; a slot of our making for the others.
    u32 slot = slotOf(c.name);
    // Unknown and null names get no grid slot, so a cover is made for them at a spare slot inside
    // the cover range.
    if (!slot) setCover(slot = SlotFirstCover + 50, c.name);
    click(slot, ScreenLibrary);
    EXPECT_EQ(app.reader.book.pageCount, c.pages);
    EXPECT_EQ(app.gui.screen, c.pages ? ScreenReading : ScreenLibrary);
    EXPECT_EQ(app.gui.dialog, c.dialog);
    if (c.dialog == DialogDownload) {
      EXPECT_EQ(app.gui.dialogOpener, slot);
      // The download dialog is laid out in the same frame as the click, so its buttons already
      // exist.
      EXPECT_EQ(app.gui.widgets[SlotDownloadHigh].kind, u32(WidgetButtonTop)) << "the dialog is laid out";
    }
  }
  // No case shows a message, not even the unknown name or the null one.
  EXPECT_TRUE(catcher.caught.texts.empty());
}

TEST_F(Actions, ACoverWhoseFileWentSaysSoAndRebuildsTheLibrary) {
  // The entry is listed, but no file was written for it.
  setLibrary({{"vanished", LocationUserFolder}});
  setCover(SlotFirstCover, "vanished");
  app.library.listDirty = 0;
  click(SlotFirstCover, ScreenLibrary);
  EXPECT_EQ(app.reader.book.pageCount, 0u);
  ASSERT_EQ(catcher.caught.texts.size(), 1u);
  // The message quotes the missing book's name. The library is marked to be read again.
  EXPECT_NE(catcher.caught.texts[0].find("\"vanished\""), std::string::npos);
  EXPECT_EQ(app.library.listDirty, 1);
}

TEST_F(Actions, TopBarAndDialogButtons) {
  struct Case {
    u32 slot;
    i32 dialogBefore, dialogAfter;
    // This counts the message boxes caught during the click. The catcher is cleared before each
    // case.
    u32 messages;  // message boxes shown
  } cases[] = {
      {SlotSignIn, DialogNone, DialogSignIn, 0},     {SlotAccount, DialogNone, DialogSignOut, 0},
      {SlotAbout, DialogNone, DialogAbout, 0},       {SlotCancel, DialogAbout, DialogNone, 0},
      {SlotCancel, DialogDownload, DialogNone, 0},   {SlotAboutText, DialogAbout, DialogNone, 0},
      // Without a service set up, signing in says how to set one up.
      {SlotSignInWithGoogle, DialogSignIn, DialogNone, 1}, {SlotSignOut, DialogSignOut, DialogNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    catcher.caught.texts.clear();
    app.gui.dialog = c.dialogBefore;
    click(c.slot, ScreenLibrary);
    EXPECT_EQ(app.gui.dialog, c.dialogAfter);
    EXPECT_EQ(catcher.caught.texts.size(), c.messages);
  }
  // The build copies the guide beside its programs, the tests' among them.
  ASSERT_EQ(addresses.size(), 1u) << "the about text opens the user guide";
  Arena arena{};
  EXPECT_EQ(addresses[0], userGuidePath(&arena, programPath(&arena)));
  EXPECT_NE(addresses[0].find("/user-guide.html"), std::string::npos);
  arenaRelease(&arena);
  // The folder picker and full screen are only asked of the window by message. The tests count
  // those messages.
  click(SlotBooksFolder, ScreenLibrary);
  EXPECT_EQ(countSent(kMsgPickFolder), 1u);
  click(SlotLibraryFullScreen, ScreenLibrary);
  EXPECT_EQ(countSent(kMsgToggleFullScreen), 1u);
  app.library.listDirty = 0;
  click(SlotRefresh, ScreenLibrary);
  EXPECT_EQ(app.library.listDirty, 1);
}

// The guide beside the program wins over the installed one; without either
// there is none to open.
TEST_F(Actions, TheUserGuideIsFoundBesideTheProgramOrWhereItIsInstalled) {
  // The layout mirrors an installation prefix: a bin folder for the program and
  // share/doc/vadovarede for the guide.
  const std::string bin = root + "/prefix/bin", doc = root + "/prefix/share/doc/vadovarede";
  for (const std::string& folder : {root + "/prefix", bin, root + "/prefix/share", root + "/prefix/share/doc", doc})
    mkdir(folder.c_str(), 0700);
  const std::string program = bin + "/vadovarede";
  Arena arena{};
  // With neither file present the result is an empty string, not null.
  EXPECT_STREQ(userGuidePath(&arena, program.c_str()), "");
  writeFile(doc + "/user-guide.html", {'<'});
  // The installed guide's path is built from the program's folder and is not normalised, so the
  // ".." stays in it.
  EXPECT_EQ(std::string(userGuidePath(&arena, program.c_str())), bin + "/../share/doc/vadovarede/user-guide.html");
  writeFile(bin + "/user-guide.html", {'<'});
  EXPECT_EQ(std::string(userGuidePath(&arena, program.c_str())), bin + "/user-guide.html");
  // A program name with no folder finds no guide, even after both files exist.
  EXPECT_STREQ(userGuidePath(&arena, "vadovarede"), "");
  arenaRelease(&arena);
}

TEST_F(Actions, DownloadButtonsTakeTheEntryTheOpenerHoldsAtTheClick) {
  setLibrary({{"first", LocationOnline}, {"second", LocationOnline}});
  layOutGui(&app);
  ASSERT_NE(slotOf("first"), 0u);
  click(slotOf("first"), ScreenLibrary);
  ASSERT_EQ(app.gui.dialog, DialogDownload);
  const u32 opener = app.gui.dialogOpener;
  // The high button queues resolution 1 and the low button resolution 0. Both take the name the
  // opener's cover holds at the moment of the click, not when the dialog opened.
  for (u32 slot : {u32(SlotDownloadHigh), u32(SlotDownloadLow)}) {
    // The slot that opened the dialog holds another book by the time of the click.
    setCover(opener, "second");
    app.gui.dialogOpener = opener;
    catcher.caught.texts.clear();
    app.gui.dialog = DialogDownload;
    click(slot, ScreenLibrary);
    EXPECT_EQ(app.gui.dialog, DialogNone);
  }
  // Both wait in the queue in the order asked, each with its resolution.
  const DownloadQueue& queue = app.online.downloads;
  ASSERT_EQ(queue.count, 2u);
  EXPECT_STREQ(queue.elements[0].name, "second");
  EXPECT_EQ(queue.elements[0].resolution, 1);
  EXPECT_STREQ(queue.elements[1].name, "second");
  EXPECT_EQ(queue.elements[1].resolution, 0);
  // A book waiting for its download does not offer it again.
  setCover(opener, "second");
  click(opener, ScreenLibrary);
  EXPECT_EQ(app.gui.dialog, DialogNone);
}

// ---- Every slot ----

// Nothing the user can click ends the program or loses a setting: each slot
// on each screen, with no book, a book, and after a file that did not open.
TEST_F(Actions, EverySlotOnBothScreensLeavesTheAppSane) {
  bookFile("here", LocationDownloaded, 6);
  const std::string book = bookFile("mine", LocationUserFolder, 9);
  const std::string bad = userFolder + "/bad.vmb";
  // This file has the book extension but is not a container, so opening it fails. That gives the
  // failed-book state.
  writeFile(bad, {'n', 'o', 't', ' ', 'a', ' ', 'b', 'o', 'o', 'k'});
  // Which settings a slot may change.
  auto allowed = [](u32 slot, const Settings& a, const Settings& b) {
    Settings x = a;
    const Settings& y = b;
    if (slot == SlotShowSidebar || slot == SlotHideSidebar) x.sidebarHidden = y.sidebarHidden;
    if (slot == SlotSettingsToggle) x.settingsExpanded = y.settingsExpanded;
    if (slot == SlotScrollToZoom) x.scrollToZoom = y.scrollToZoom;
    if (slot == SlotFollowPageTurn) x.followPageTurn = y.followPageTurn;
    if (slot >= SlotPointerGrab && slot <= SlotPointerLook) x.pointerMode = y.pointerMode;
    if (slot == SlotLeftToRight || slot == SlotRightToLeft) x.defaultDirection = y.defaultDirection;
    return x.sidebarHidden == y.sidebarHidden && x.settingsExpanded == y.settingsExpanded &&
           x.scrollToZoom == y.scrollToZoom && x.followPageTurn == y.followPageTurn && x.pointerMode == y.pointerMode &&
           x.defaultDirection == y.defaultDirection && x.coverSize == y.coverSize &&
           strcmp(x.booksFolder, y.booksFolder) == 0 && strcmp(x.userName, y.userName) == 0 &&
           strcmp(x.accessToken, y.accessToken) == 0;
  };
  enum { NoBook, WithBook, FailedBook };
  for (int state : {NoBook, WithBook, FailedBook}) {
    for (i32 screen : {ScreenLibrary, ScreenReading}) {
      for (u32 slot = 0; slot < kSlotCount; ++slot) {
        SCOPED_TRACE(testing::Message() << "state " << state << " screen " << screen << " slot " << slot);
        // The library, the book and the covers are rebuilt for each slot, so a slot's effects
        // never carry into the next one.
        setLibrary({{"here", LocationDownloaded}, {"mine", LocationUserFolder}, {"away", LocationOnline}});
        closeBook(&app.reader.book);
        readingStateClose(&app.reader.reading);
        if (state == WithBook) open(book);
        if (state == FailedBook) open(bad);
        setCover(SlotFirstCover, "here"), setCover(SlotFirstCover + 1, "mine"), setCover(SlotFirstCover + 2, "away");
        app.gui.dialogOpener = SlotFirstCover + 2;
        // Slots from SlotCancel up get an open download dialog, with the online book's cover as
        // its opener, so their buttons have something to act on.
        app.gui.dialog = slot >= SlotCancel ? DialogDownload : DialogNone;
        Settings before = app.settings;
        // A plain copy would share the pointer. An own copy lets a changed or replaced folder
        // string show up in strcmp.
        before.booksFolder = strdup(app.settings.booksFolder);
        click(slot, screen);
        EXPECT_TRUE(allowed(slot, before, app.settings));
        free(before.booksFolder);
        EXPECT_TRUE(app.gui.screen == ScreenLibrary || app.gui.screen == ScreenReading);
        EXPECT_GE(app.gui.dialog, DialogNone);
        EXPECT_LE(app.gui.dialog, DialogHelp);
        EXPECT_LT(app.gui.focused, kSlotCount);
        const ReadingState& r = app.reader.reading;
        // When a book is open, the page must stay in range. The reading state and the book must
        // agree on the page count.
        if (r.pageCount) {
          EXPECT_LT(r.pageIndex, r.pageCount);
        }
        EXPECT_EQ(r.pageCount, app.reader.book.pageCount);
      }
    }
  }
}

}  // namespace

// The covers of the account's online-only books: asked for when missing,
// never for a book here or one stored already, and gone with the account.
TEST_F(Actions, OnlineCoversAreAskedForWhenMissingAndLeaveWithTheAccount) {
  // The list mixes online books, with and without a stored cover, and local books that must never
  // be asked for.
  setLibrary({{"Stored", LocationOnline},
              {"Missing", LocationOnline},
              {"Local", LocationUserFolder},
              {"Here", LocationDownloaded},
              {"Later", LocationOnline}});
  const std::string online = program + "/covers/online/";
  mkdir(online.c_str(), 0755);
  // A cover file already stored for "Stored" keeps it out of the queue.
  FILE* f = fopen((online + "Stored").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("a cover", f);
  fclose(f);
  queueOnlineCovers(&app);
  const OnlineCoverQueue& queue = app.online.covers;
  ASSERT_EQ(queue.count, 2u);
  EXPECT_STREQ(queue.elements[0], "Missing");
  EXPECT_STREQ(queue.elements[1], "Later");
  // The next list asks afresh, without doubles.
  queueOnlineCovers(&app);
  EXPECT_EQ(queue.count, 2u);
  // Signing out empties the queue and removes the account's covers folder.
  signOut(&app);
  EXPECT_EQ(queue.count, 0u);
  struct stat info;
  EXPECT_NE(stat(online.c_str(), &info), 0) << "the account's covers outlived the sign-out";
}

// A cover that lands is made for its entry, which keeps its place meanwhile;
// one landing after a sign-out is removed. The job stands in for the
// service: it only says the file was stored.
TEST_F(Actions, ALandedOnlineCoverIsMadeForItsEntryUnlessSignedOut) {
  setLibrary({{"First", LocationOnline}, {"Second", LocationOnline}});
  // Both entries start with failed covers, as if shown by title only.
  for (u32 i = 0; i < 2; ++i) app.library.list.entries[i].coverFailed = 1;  // their titles show
  // A user name and token count as signed in for stepOnlineCovers.
  snprintf(app.settings.userName, sizeof app.settings.userName, "ann");
  snprintf(app.settings.accessToken, sizeof app.settings.accessToken, "token");
  // The job only sets ok. The test writes the file itself in land.
  app.online.coverTask = createTask([](void* data, TaskThread*) { static_cast<OnlineCoverTask*>(data)->ok = 1; },
                                    &app.online.cover);
  queueOnlineCovers(&app);
  ASSERT_EQ(app.online.covers.count, 2u);
  const std::string online = program + "/covers/online/";
  mkdir(online.c_str(), 0755);
  // land waits for the running job, checks which entry it was for, and creates that entry's cover
  // file.
  auto land = [&](const char* name) {
    waitForTask(app.online.coverTask);
    ASSERT_STREQ(app.online.cover.name, name);
    FILE* f = fopen((online + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  };
  // 1. Signed in: the entry waits for its cover again, in its place.
  EXPECT_FALSE(stepOnlineCovers(&app));
  land("First");
  app.library.coversWanted = 0;
  // Now the file exists. The entry's failure is cleared, its cover is marked released and covers
  // are wanted again. The step also starts the job for "Second".
  EXPECT_TRUE(stepOnlineCovers(&app));
  EXPECT_EQ(entry("First").coverFailed, 0);
  EXPECT_EQ(entry("First").coverReleased, 1);
  EXPECT_EQ(app.library.coversWanted, 1);
  EXPECT_EQ(entry("Second").coverFailed, 1);
  // 2. Signed out while the next one came: it is not kept.
  land("Second");
  // Clearing the token signs out before the step that sees "Second" land. That step deletes the
  // file and leaves the entry as it was.
  memset(app.settings.accessToken, 0, sizeof app.settings.accessToken);
  EXPECT_FALSE(stepOnlineCovers(&app));
  struct stat info;
  EXPECT_NE(stat((online + "Second").c_str(), &info), 0);
  EXPECT_EQ(entry("Second").coverFailed, 1);
  // The task stays parked with its record, which lives as long as the test's App.
  app.online.coverTask = nullptr;
}
