// The library list the library screen shows: the account's books, marked when
// their download is in "books", and the books of the user's own folder. It is
// rebuilt as a whole from the online list and two folder scans, and merged
// with the previous list so that covers and titles carry over. The frame
// update runs the rebuild; the files that keep the lists are in files.h.
#pragma once

#include "base/base.h"
#include "render/render.h"

struct Settings;
struct TaskThread;

enum EntryLocation : i32 {
  LocationOnline = 0,      // known from the service only; not installed
  LocationDownloaded = 1,  // its file is in "books"
  LocationUserFolder = 2,  // its file is in the user's folder
};

struct LibraryEntry {
  char* name;         // file name without extension; the service's identifier
  char* label;        // reserved: carried through merges and files, never set
  char* title;        // from the service
  f32 heightToWidth;  // of the cover; the service's, then the measured one
  f32 highSizeMB;     // download sizes
  f32 lowSizeMB;
  GpuTexture cover;  // width 0 while there is none; exactly one entry owns it
  u8 coverFailed;    // not tried again until the next rebuild
  u8 coverReleased;  // made once and let go to stay within the cover budget; heightToWidth keeps its shape
  u32 coverSeen;     // the cover clock when its slot was last on screen; the least recent go first
  EntryLocation location;
};

// The library, the online list and scan results alike.
struct Library {
  Arena arena;  // owns the entries and their strings
  u32 count;
  LibraryEntry* entries;
  char* folder;  // the user's folder a rebuild listed (in the arena); null for none or a list read from a file
};

// Sorted names of the book files in one folder; the strings live in the caller's arena.
struct NameList {
  u32 count;
  char** names;
};

// Where the covers of books that leave the list go: the renderer's deferred
// release on the main context. A null function drops them (tests, no GPU).
struct CoverRelease {
  void (*release)(void* context, GpuTexture* cover);
  void* context;
};

// ---- Building the list ----

// Book files of one folder (not its sub-folders): names without extension,
// sorted by bytes, each once. A missing folder or a listing error gives none.
NameList scanFolder(Arena* arena, const char* folder, const char* const* extensions, u32 extensionCount);
// One entry per book of the folder, with that location.
Library makeEntries(const char* folder, EntryLocation location);
// Every book file under folder, through sub-folders and links (each folder
// once), hidden ones left out: one entry per file, named by its key (its path
// inside the folder) with its title (a comic archive's own, else the file's
// stem), grouped by folder in natural order. Runs on a task: it reads the disk.
Library scanBooks(const char* folder, EntryLocation location);
constexpr u32 kMaxScanDepth = 64;
constexpr u32 kMaxScannedBooks = 200000;
// a wins where it has something. Strings are copied into target; the cover is
// moved out of the entry it came from.
LibraryEntry mergeEntries(Arena* target, LibraryEntry* a, LibraryEntry* b);
// What a rebuild reads from the disk, made on the library scan task.
struct LibraryScan {
  Library own;         // the user's folder, scanned in depth; its folder is the one scanned
  Library recent;      // books opened from elsewhere that are still there, the latest first
  Library downloaded;  // "books"
  u8 scanned;          // made by scanLibraryFolders (a zero record is none)
};
LibraryScan scanLibraryFolders(const char* booksFolder);
void releaseLibraryScan(LibraryScan* scan);
// A copy in an arena of its own (the last scan serves rebuilds for a new online list).
LibraryScan copyLibraryScan(const LibraryScan* scan);

// The library scan task's user data: the folder in, the scan out.
struct LibraryScanRequest {
  char* booksFolder;  // heap copy of the settings' booksFolder, or null
  LibraryScan result;  // the worker's until collected
};
// The task's job (a TaskJob).
void libraryScanWorker(void* request, TaskThread* task);

// Replaces library with the user's folder's books then the online list's,
// keeping what the previous list knew. Consumes online and the scan.
void rebuildLibraryFromScan(Library* library, Library* online, LibraryScan* scan, CoverRelease covers);
// The same with a scan made here and now (tests, tools).
void rebuildLibrary(Library* library, Library* online, const char* booksFolder, CoverRelease covers);
void releaseLibrary(Library* library, CoverRelease covers);

// ---- Books opened from elsewhere ----

// The last books opened from outside the books folder, by absolute path, the
// latest first, kept in "recent-books" (one path a line).
constexpr char kRecentBooksFileName[] = "recent-books";
constexpr u32 kMaxRecentBooks = 20;
NameList readRecentBooks(Arena* arena);
// Puts path first (once), keeping kMaxRecentBooks. True when the list changed.
bool noteRecentBook(const char* path);

// ---- Frame steps ----

// When *dirty: clears it and rebuilds from "online-library". Returns true when
// it rebuilt; the caller then lays the library out again, asks for covers,
// and starts the online-library task when signed in and the task is idle.
bool rebuildIfDirty(u8* dirty, Library* library, const Settings* settings, CoverRelease covers);
// A new online list arrived: keeps it in "online-library" and rebuilds with
// it (consumed), with a copy of lastScan when it holds the current folder's
// scan; with another (a new scan is on its way, and its rebuild reads the
// file) it only keeps it; without one, it scans now. Null when kept, else a
// message naming the file and the reason.
char* collectOnlineList(Arena* messages, Library* library, Library* online, const Settings* settings,
                        CoverRelease covers, const LibraryScan* lastScan = nullptr);
