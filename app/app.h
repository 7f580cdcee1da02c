// The application thread: the App record it owns, the events it fetches from
// its queue, and the operations of its loop. The window thread starts it
// (platform); everything the program does happens from here.
#pragma once

#include "base/base.h"
#include "books/book.h"
#include "books/page_loader.h"
#include "books/thumbnails.h"
#include "gui/gui.h"
#include "library/bookmarks.h"
#include "library/covers.h"
#include "library/files.h"
#include "library/library.h"
#include "library/storage.h"
#include "online/online.h"
#include "platform/platform.h"
#include "scene/model.h"
#include "view/camera.h"
#include "view/pointer.h"
#include "view/reading.h"
#include "view/zoompan.h"

struct Renderer;
struct RenderResources;
struct TaskThread;
struct JxlContext;

// ---- Events ----

// The event pump's own state, kept between fetches on the application thread.
struct EventPump {
  i32 lastWheelAxis;    // 1 vertical, 0 horizontal; starts horizontal
  i32 lastMessageTime;  // message clock of the last event taken, in milliseconds
  f64 eventClock;       // seconds, a running sum of the events' dt
};


// ---- Subsystems ----
// Each subsystem is a record with its own create, destroy and step; the frame
// update (frame.cpp) decides the order of the steps.

// The page loader: its task and the block the task works on.
struct PageLoader {
  TaskThread* task;         // made at start-up; null in tests that run without it
  PageLoadRequest request;  // its request and result; the worker's between start and collection
  u64 budget;               // bytes all loaded pages may hold; 0: pageTextureBudget()
};

// The thumbnail builder: its task and the block the task works on.
struct ThumbnailBuilder {
  TaskThread* task;          // made at start-up; null in tests that run without it
  ThumbnailRequest request;  // the worker's between start and collection
};

// Opening a book on a task of its own: the path goes in, the book and what
// the user is to be told come out. The worker's between start and collection.
struct OpenRequest {
  char* path;     // heap
  Book book;      // the result: pageCount 0 when the file did not open
  char* message;  // heap: why it did not open, or what was left out of it; null for nothing to say
};

// While a book opens the window keeps drawing the screen it shows, with a
// ring over it. An open asked for while another runs wins over it: the
// running one's book and message are dropped when it ends.
struct BookOpener {
  TaskThread* task;     // made at start-up; null in tests that run without it: books then open at once
  OpenRequest request;
  u8 runningAtOnce;     // the running open's book is shown without the slide (the command line)
  char* waitingPath;    // heap: the open asked for while one runs; null for none
  u8 waitingAtOnce;
  f32 ringClock;        // seconds the ring has turned; it turns while an open runs
};

// The reader: the open book and everything that shows it and moves through it.
struct Reader {
  Book book;             // the open book; pageCount 0 when none
  ReadingState reading;  // position in the open book, leaves, bookmarks
  Camera camera;         // zoom and pan of the book view
  BookModel model;       // page skeleton and flip clip, built with the render resources
  PageLoader loader;
  ThumbnailBuilder thumbnails;
  BookOpener opener;
};

// Pointer input: the mouse and the touch contacts down as tracked pointers,
// the velocity history behind flicks, the wheel's axis lock.
struct Input {
  PointerState mouse;
  u32 touchCount, touchCapacity;
  PointerState* touches;  // heap, grown by "double plus two"; order of going down
  u8 multiTouchSeen;      // a second contact went down during this touch gesture
  MotionHistory motion;
  WheelLock wheel;
};

// The library's place in the App: the list the library screen shows, the
// bookmarks database, the uninstalled books still to be deleted, and the
// cover worker that makes the list's covers.
struct AppLibrary {
  u8 opened;            // openLibrary ran: the program's folder keeps what the user does
  u8 listDirty;         // rebuild the library list at the next frame
  u8 coversWanted;      // the list changed: covers are to be made for it
  u8 postQueueWanted;   // bookmark changes queued in the database are to be sent
  u8 bookmarksSyncWanted;  // the open book's bookmarks are to be fetched from the service
  Library list;
  BookmarkStore database;  // null when it could not be opened: nothing is then stored or restored
  PendingRemovals removals;
  TaskThread* coverTask;      // made at start-up; null in tests that run without it
  TaskThread* scanTask;       // made at start-up; without it (tests) a rebuild scans on the spot
  LibraryScanRequest scanRequest;  // the scan task's between start and collection
  LibraryScan lastScan;       // what the last rebuild scanned: a new online list is merged with it
  CoverRequest coverRequest;  // the worker's between start and collection
  u8 settingsUnreadable;      // "settings" could not be read at start: it is never replaced
  u8 listUnreadable;          // the same for "library"
  u8 databaseFailureSaid;     // a write to the database failed and the user was told; cleared by one that works
  u32 coverClock;             // counts the cover steps; stamps the covers on screen
  u64 coverBudget;            // device bytes of covers kept off screen; 0 is kCoverBudgetBytes
};
// One book waiting to be downloaded; the head of the queue is the one being
// downloaded, and leaves the queue when its download ends.
struct DownloadRequest {
  char* name;  // heap copy of the entry's name, owned by the queue
  f32 unused;
  i32 resolution;  // 1 high, 0 low
};

struct DownloadQueue {
  u32 count, capacity;
  DownloadRequest* elements;  // heap, grown by "double plus two"
};

// Names of online-only books whose covers are still to be downloaded, in
// library order; the head is the one being fetched.
struct OnlineCoverQueue {
  u32 count, capacity;
  char** elements;  // heap copies, owned by the queue; grown by "double plus two"
};

// The online account: where the service is, the sign-in listener, and the
// six online tasks with the records they work on (each the worker's between
// start and collection).
struct AppOnline {
  ServiceConfig service;       // zero-filled when none is configured
  LoopbackListener* listener;  // the latest sign-in's; null before the first
  SignInRequest pendingSignIn; // a code from the listener, for the next frame
  TaskThread* signInTask;
  SignInTask signIn;
  TaskThread* listTask;
  OnlineListTask list;
  TaskThread* downloadTask;
  DownloadTask download;
  DownloadQueue downloads;
  TaskThread* postTask;
  BookmarkPostTask post;
  TaskThread* fetchTask;
  BookmarkFetchTask fetch;
  TaskThread* coverTask;
  OnlineCoverTask cover;
  OnlineCoverQueue covers;
};

// ---- The application record ----

struct App {
  WindowContext* window;
  Renderer* renderer;
  RenderResources* resources;  // pipelines, meshes, built-in textures, the main context
  u8 layoutDirty;     // the window size or scale changed
  f32 lastLibraryScroll;  // the cover grid's offset at the last layout
  u32 clientWidth, clientHeight;
  f32 uiScale;        // user GUI scale, 0.5 to 3.0
  f32 dpiScale;       // window DPI / 96
  Settings settings;
  Reader reader;
  Input input;
  Gui gui;
  AppLibrary library;
  AppOnline online;
};

// Releases what every subsystem holds, in the reverse order of start-up, and
// zeroes them. The window, renderer and render resources belong to whoever
// made them; the page loader must be idle (its thread stays parked).
void destroyApp(App* app);

// ---- The loop ----

// Loop state between passes; zero-filled before the first pass.
struct LoopState {
  EventPump pump;
  bool animating;     // the last frame update asked for another frame
  f32 dt;             // handed to the next frame update
  u64 lastCounter;    // clock at the end of the previous pass
};

struct LoopPass {
  u32 eventsHandled;
  bool resized;       // renderer_resize ran after the events
};

void applicationThread(ThreadStart* start);
// Takes at most one event from the queue into the (zero-filled) event and
// adds the pump's clock and wheel axis. With wait it blocks until one arrives.
bool fetchEvent(AppEvent* event, EventPump* pump, bool wait);
// One pass: one fetch (blocking when idle), drain, resize once, one frame.
LoopPass runLoopPass(App* app, LoopState* loop);
// dt for the frame after this one: measured only between two animated
// frames, otherwise one sixtieth of a second.
f32 nextFrameDt(bool previousAnimating, bool nowAnimating, u64 counterNow, u64 counterBefore, u64 frequency);

// ---- Start-up, events, frame ----

// Opens the book at path and installs it in place of the open one; a book
// that does not open leaves everything as it was. On the calling thread.
void openBookInApp(App* app, const char* path);
// The same on the opener's task (at once without one): the screen shown stays
// until the book is installed by stepOpening. atOnce shows the reading screen
// without its slide.
void requestBookOpen(App* app, const char* path, bool atOnce);
// The frame's opening step: a finished open is installed or said (or dropped
// for a later one, which then starts). Returns whether an open still runs.
bool stepOpening(f32 dt, App* app);
// Whether an open runs or waits.
bool bookOpening(const App* app);
// Start-up: the opener's task. Shutdown: waits for its run and frees its block.
void createOpener(App* app);
void destroyOpener(BookOpener* opener);
// The library's key of the book at path (library/storage.h), in arena. A book
// at the folder's top takes over what an earlier version stored under its stem.
char* keyOfOpenedBook(App* app, Arena* arena, const char* path);
// The open book's page goes to the database (nothing without a book or a database).
void saveOpenBookPosition(App* app);
// Tells the user, once until a write succeeds again, that the database refused one.
void noteDatabaseWrite(App* app, bool stored);
// A bookmark button: sets or clears slot for the spread shown, stores it and,
// when signed in, queues it for the service.
void toggleBookmark(App* app, u32 slot);
// Start-up's library part: the settings, the program's folder (ends the
// process, after saying why, when it cannot be made), the bookmarks database
// and the list from "library".
void openLibrary(App* app);
// The frame's library steps, in the frame update's order: the uninstall queue,
// then the rebuild when the list is dirty.
void stepLibrary(App* app);
// The library scan task: made at start-up; each rebuild of the list waits
// for a scan of the folders on it. True when the list was rebuilt.
void createLibraryScan(App* app);
bool stepLibraryScan(App* app);
void stopLibraryScan(App* app);
// The cover worker with its own decoder, submitting to the load queue.
void createCoverWorker(App* app);
// The frame's cover step, after the rebuild: a finished cover goes into its
// entry (and the library is laid out again), then the next one is asked for
// while coversWanted.
void stepCovers(App* app);
// Shutdown: waits for a cover in the making, releases what the worker's block
// holds and hands every cover of the list to the main context's deferred list.
void stopCovers(App* app);
// Exit: settings, the open book's page and the library list are written.
void saveOnExit(App* app);

App* startUp(WindowContext* window, Renderer* renderer);
// Starts reading the page of the book at path that its open will show first
// (around its stored position), before the window and the device exist.
PageReadAhead* readFirstPageAhead(const char* path);
// Starts decoding the GUI's icon atlas on a thread of its own at launch, while
// the window and the device come up; createGui takes the picture.
void decodeIconsAhead();
void handleEvent(const AppEvent* event, App* app);
// The mouse, touch and wheel events (types 0 and 2 to 8) of handleEvent.
void handlePointerEvent(const AppEvent* event, App* app);
// Frees the touch contacts and the motion history and zeroes the record.
void destroyInput(Input* input);
// Returns whether anything is still moving (another frame is wanted at once).
bool updateFrame(f32 dt, App* app);

// ---- The online account ----

// Start-up: reads the service's configuration (a malformed file is said and
// leaves the service unconfigured) and creates the six online tasks.
void startOnline(App* app);
// The book service for this run (--service), used instead of the
// configuration file; called before the application thread starts.
void useServiceAddress(const char* address);
// Ends the sign-in listener; the online tasks are parked with the process.
void stopOnline(App* app);
// What the online records hold (tests; the tasks must be idle).
void releaseOnline(AppOnline* online);
// The sign-in button: the listener on 127.0.0.1 and the browser at the
// service's sign-in page; without a configured service, a message saying how
// to set one up.
void startSignIn(App* app);
// EventSignIn: the code for the next frame (a code not yet taken is dropped).
void takeSignInEvent(App* app, const AppEvent* event);
// Forgets the account, its list, its bookmarks and queued changes.
void signOut(App* app);
void queueDownload(App* app, const char* name, i32 resolution);
bool isDownloading(const App* app, const char* name);
// The download shown on its cover: its name (the last one after it ended)
// and the fraction received; 0 without a known size.
f32 currentDownload(const App* app, const char** name);
// Frame steps, in the frame update's order: sign-in before the rebuild, the
// online list after it, downloads, then bookmark sync after the reader.
void stepSignIn(App* app);
void startOnlineList(App* app);
void stepOnlineList(App* app);
// After the cover step: the covers of online-only books, one download at a
// time; returns whether another frame is wanted at once (a cover arrived).
bool stepOnlineCovers(App* app);
// The covers missing from "covers/online" for the list's online-only books.
void queueOnlineCovers(App* app);
// Returns whether another frame is wanted at once.
bool stepDownloads(App* app);
void stepBookmarkSync(App* app);

// ---- The GUI in the App ----

// Builds the widget table from the App's state.
void layOutGui(App* app);
// The action of the GUI's clicked slot, if it has one.
void runClickActions(App* app);
// The GUI at start-up: labels on the renderer's text bridge, the atlas
// decoded with jxl (none without a renderer), the settings' controls set.
void createGui(App* app, JxlContext* jxl);
// Frees the labels (deferred on the main context), the atlas and the text format.
void destroyGui(Gui* gui);
// The library slides back in; the book stays open.
void backToLibrary(App* app);
// Ctrl+G and a click on the page number: the go-to dialog opens empty.
void openGoToPage(App* app);
// The go-to dialog's Enter: the number typed is shown and the dialog closes;
// a number that is no page of the book is refused in the field, which stays.
void goToTypedPage(App* app);
// The user guide for the program at programPath: beside it (the build folder),
// else where an installation puts it (../share/doc/vadovarede); "" when neither
// is there. In the arena.
const char* userGuidePath(Arena* arena, const char* programPath);

// ---- Command line ----

enum CommandLineAction : u32 { CommandLineRun = 0, CommandLineHelp, CommandLineVersion, CommandLineUnknown };
struct CommandLine {
  CommandLineAction action;
  const char* unknown;  // the option not understood (an argument), for CommandLineUnknown
  const char* service;  // the argument after --service; null without one
};
// Options are taken before anything starts: --help (-h), --version, --trace
// and --service URL;
// any other argument beginning with "--" is not understood. A book's path
// of that shape can be given as "./--name".
CommandLine readCommandLine(int argc, char** argv);
extern const char* const kUsage;
