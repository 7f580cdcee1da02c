// Start-up: the App is created and every subsystem prepared, in order; and
// destroyApp, which undoes it.
#include "app/app.h"
#include "app/reader.h"
#include "render/jxl.h"
#include "render/resources.h"

#include <cstdlib>
#include <cstring>
#include <future>
#include <new>

// The page the loader asks for first once the book opens at its stored page
// (a page past the end puts the reader on the last one).
static i32 firstPageToLoad(const Book* book, void*) {
  Arena scratch{};
  // The position is kept under the book's key, which depends on the books folder.
  FileHealth health = FileHealthy;
  Settings settings = readSettings(&health);
  const char* key = bookKeyFromPath(&scratch, book->path, settings.booksFolder);
  releaseSettings(&settings);
  u32 page = u32(peekStoredPage(storagePath(&scratch, kBookmarksFileName), key));
  arenaRelease(&scratch);
  if (page > book->pageCount - 1) page = book->pageCount - 1;
  return nextPageToLoad(book, page);
}

// ---- Command line ----

const char* const kUsage =
    "Usage: vadovarede [book]\n"
    "A comic-book reader: opens the book (.vmb, .cbz, .cbr, .cb7, .cbt or .pdf), else the library.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "  --trace        print when the steps of the start are reached\n"
    "  --service URL  the book service for this run, https://HOST[:PORT]/ (else the one\n"
    "                 of ~/.config/vadovarede/service.conf)\n";

CommandLine readCommandLine(int argc, char** argv) {
  CommandLine line{};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) return {CommandLineHelp, nullptr, nullptr};
    if (strcmp(a, "--version") == 0) return {CommandLineVersion, nullptr, nullptr};
    if (strcmp(a, "--service") == 0 && i + 1 < argc) {
      line.service = argv[++i];
      continue;
    }
    if (strcmp(a, "--trace") == 0 || strncmp(a, "--", 2) != 0) continue;
    if (line.action == CommandLineRun) line = {CommandLineUnknown, a, nullptr};
  }
  return line;
}

PageReadAhead* readFirstPageAhead(const char* path) { return startReadAhead(path, firstPageToLoad, nullptr); }

// One launch decodes the atlas ahead once; createGui takes it.
static std::future<PageImage> gIconsAhead;

void decodeIconsAhead() {
  gIconsAhead = std::async(std::launch::async, [] {
    JxlContext jxl = jxl_context_create();
    PageImage image = decodeIconAtlas(&jxl);
    jxl_context_destroy(&jxl);
    return image;
  });
}

App* startUp(WindowContext* window, Renderer* renderer) {
  // 1. The App lives until the process ends.
  App* app = new (std::nothrow) App{};
  if (!app) outOfMemory();
  app->renderer = renderer;
  // Without a device there is nothing to show; the user has been told why.
  if (!renderer) exitProcess(1);

  // 2. Caption before any book is opened.
  setWindowCaption(window, "Vadovarede");

  // 3. The settings, the program's folder, the bookmarks database and the
  // library list as it was at the last exit.
  openLibrary(app);

  // 4. Window and scale.
  app->window = window;
  app->uiScale = 1.0f;
  app->dpiScale = 1.0f;

  // 5. Pipelines, meshes and built-in textures.
  // The decoder of the built-in images lives only while they decode.
  JxlContext jxl = jxl_context_create();
  app->resources = render_resources_create(renderer, &jxl);
  if (!app->resources) exitProcess(1);
  traceMark("pipelines");

  // 6. The GUI: its labels, its text format and the icon atlas; it starts on
  // the library screen, settled (no slide at start), on a 100 × 100 canvas
  // until the first frame gives it the window's size.
  createGui(app, &jxl);
  jxl_context_destroy(&jxl);
  traceMark("gui");

  // 7. The reader: the page skeleton and the tasks of the page loader and
  // the thumbnail builder; then the cover worker and the online tasks.
  createReader(app);
  createOpener(app);
  createCoverWorker(app);
  createLibraryScan(app);
  startOnline(app);

  // 8. The uploads of the resources and the GUI finish before the first frame.
  render_resources_finish_uploads(app->resources);
  return app;
}

void createGui(App* app, JxlContext* jxl) {
  Gui& gui = app->gui;
  gui.renderer = app->renderer;
  gui.drawContext = app->resources ? app->resources->mainContext : nullptr;
  gui.textBridge = app->renderer ? renderer_text_bridge(app->renderer, 0) : nullptr;
  gui.canvasWidth = gui.canvasHeight = 100.0f;
  guiSetScale(&gui, 1.0f, 1.0f);
  gui.screen = ScreenLibrary;
  gui.screenTransition = 1.0f;
  // The settings' controls show the settings.
  gui.widgets[SlotCoverSize].value = app->settings.coverSize;
  gui.widgets[SlotScrollToZoom].state = app->settings.scrollToZoom;
  gui.widgets[SlotFollowPageTurn].state = app->settings.followPageTurn;
  for (u32 mode = 0; mode < 3; ++mode) gui.widgets[SlotPointerGrab + mode].state = app->settings.pointerMode == i32(mode);
  PageImage icons{};
  if (gIconsAhead.valid()) icons = gIconsAhead.get();
  else if (gui.renderer && gui.drawContext && jxl) icons = decodeIconAtlas(jxl);
  if (gui.renderer && gui.drawContext) gui.iconAtlas = uploadIconAtlas(gui.renderer, gui.drawContext, &icons);
  free(icons.pixels);
}

void destroyGui(Gui* gui) {
  guiReleaseLabels(gui);
  if (gui->drawContext) context_defer_release(gui->drawContext, &gui->iconAtlas.texture);
  textFormatDestroy(&gui->textFormat);
}

// Nothing of ours outlives the process, so only tests call this.
void destroyApp(App* app) {
  stopOnline(app);
  releaseOnline(&app->online);
  destroyOpener(&app->reader.opener);
  destroyReader(&app->reader, app->resources ? app->resources->mainContext : nullptr);
  destroyGui(&app->gui);
  destroyInput(&app->input);
  stopCovers(app);
  stopLibraryScan(app);
  releaseLibrary(&app->library.list, {});
  releasePendingRemovals(&app->library.removals);
  closeBookmarkStore(&app->library.database);
  releaseSettings(&app->settings);
}
