// The three small byte files that carry state between runs: "settings", and
// the library lists "library" and "online-library". Read at start-up and when
// the library is rebuilt, written at exit, at sign-in and sign-out and when a
// new online list arrives. Every write replaces the whole file atomically.
#pragma once

#include "base/base.h"
#include "library/library.h"
#include "platform/platform.h"

// ---- Settings ----

// pointerMode: 0 grab, 1 push with mouse, 2 look with mouse (the view's PointerMode).
constexpr i32 kPointerModeCount = 3;

constexpr u32 kSettingsVersion = 2;  // written; 1 is read as well
constexpr u64 kMaxBooksFolderBytes = 1000000;
constexpr u32 kUserNameBytes = 25;  // plus the terminator
constexpr u32 kAccessTokenBytes = 63;
constexpr u32 kMaxFileStringBytes = 1000000;  // a longer string reads as none
constexpr u32 kAccountBytes = 90;             // userName and accessToken, one block

// The defaults are those of a first start, so a zero-initialised record
// (Settings{}) already holds them.
struct Settings {
  u8 sidebarHidden = 0;
  u8 settingsExpanded = 0;  // not stored
  u8 scrollToZoom = 1;      // the plain wheel zooms instead of panning
  u8 followPageTurn = 1;    // the view moves to where reading continues after a turn
  i32 pointerMode = 0;        // grab
  i32 defaultDirection = 0;  // for cbz and pdf books without a stored one: 0 left to right, 1 right to left
  f32 coverSize = 0.5f;      // 0..1, the library's cover-size slider
  char* booksFolder = nullptr;  // heap UTF-8, owned; null: none (never the current folder)
  // The account: one 90-byte block copied into every online request and
  // cleared at sign-out. An empty token means signed out.
  char userName[kUserNameBytes + 1] = {};
  char accessToken[kAccessTokenBytes + 1] = {};
  // Where the window was and how it showed at the last exit; width 0: never
  // saved. Written after the account, where a reader that does not know it stops.
  WindowPlacement window = {};
};

Settings defaultSettings();
// Frees booksFolder.
void releaseSettings(Settings* settings);

// Field by field: an unknown version gives the defaults, a short file zeros
// for what is missing, a value out of its range that field's default. Either
// of the first two sets *damaged when given.
Settings settingsFromBytes(const u8* bytes, u64 size, u8* damaged = nullptr);
// Version 2, in the caller's arena.
u8* bytesFromSettings(Arena* arena, const Settings* settings, u64* size);

// How reading one of our files went. A missing file is no fault: it reads as
// the defaults or an empty list.
enum FileHealth : u8 {
  FileHealthy = 0,
  FileDamaged = 1,     // read, but not whole or of an unknown version
  FileUnreadable = 2,  // not opened or not read (no right, a FIFO or folder in its place, too large)
};

// "settings" in the program's folder; the defaults when it cannot be read.
Settings readSettings(FileHealth* health = nullptr);
// Null when written; else a message naming the file and the reason (the old file stays).
char* writeSettings(Arena* messages, const Settings* settings);

// ---- Library list files ----

constexpr u32 kLibraryFileVersion = 1;

// Empty (count 0, no arena) when anything came up short.
Library libraryFromBytes(const u8* bytes, u64 size);
u8* bytesFromLibrary(Arena* arena, const Library* list, u64* size);

// fileName inside the program's folder ("library" or "online-library").
Library readLibraryFile(const char* fileName, FileHealth* health = nullptr);
// Start-up, after a file was read unhealthy: a damaged one is kept aside as
// "<fileName>.damaged" (then ".damaged-2", ...) so that the next save cannot
// lose it; an unreadable one is left as it is, and the caller never replaces
// it. Returns the message for the user (in messages); null for a healthy file.
char* keepUnhealthyFile(Arena* messages, const char* fileName, const char* what, FileHealth health);
char* writeLibraryFile(Arena* messages, const Library* list, const char* fileName);

// ---- Whole files ----

// A regular file's bytes in the arena; false when it cannot be read whole.
// Opened without blocking, so a FIFO in its place is refused, not waited on.
bool readWholeFile(Arena* arena, const char* path, u8** bytes, u64* size);
// The same, returning 0 or the errno (EINVAL for what is no regular file,
// EFBIG for one too large to be ours).
int readWholeFileError(Arena* arena, const char* path, u8** bytes, u64* size);
// Writes a temporary file beside path, flushes it to disk and renames it over
// path. 0 when done, else the errno; the old file is then untouched.
int writeFileAtomically(const char* path, const void* bytes, u64 size, u32 mode);
// Start-up: deletes the temporary files of our three files left in the
// program's folder by a copy of the program that ended mid-write.
void removeUnfinishedSaves();
