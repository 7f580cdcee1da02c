// The library list the library screen shows: the account's books, marked when
// their download is in "books", and the books of the user's own folder. It is
// rebuilt as a whole from the online list and two folder scans, and merged
// with the previous list so that covers and titles carry over. The frame
// update runs the rebuild; the files that keep the lists are in files.h.
#pragma once

#include "base/base.h"
#include "render/render.h"

struct Settings;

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
// a wins where it has something. Strings are copied into target; the cover is
// moved out of the entry it came from.
LibraryEntry mergeEntries(Arena* target, LibraryEntry* a, LibraryEntry* b);
// Replaces library with the user's folder's books then the online list's,
// keeping what the previous list knew. Consumes online.
void rebuildLibrary(Library* library, Library* online, const char* booksFolder, CoverRelease covers);
void releaseLibrary(Library* library, CoverRelease covers);

// ---- Frame steps ----

// When *dirty: clears it and rebuilds from "online-library". Returns true when
// it rebuilt; the caller then lays the library out again, asks for covers,
// and starts the online-library task when signed in and the task is idle.
bool rebuildIfDirty(u8* dirty, Library* library, const Settings* settings, CoverRelease covers);
// A new online list arrived: keeps it in "online-library" and rebuilds with
// it (consumed). Null when kept, else a message naming the file and the reason.
char* collectOnlineList(Arena* messages, Library* library, Library* online, const Settings* settings,
                        CoverRelease covers);
