// The three small byte files that carry state between runs: "settings", and
// the library lists "library" and "online-library". Read at start-up and when
// the library is rebuilt, written at exit, at sign-in and sign-out and when a
// new online list arrives. Every write replaces the whole file atomically.
#pragma once

#include "base/base.h"
#include "library/library.h"

// ---- Settings ----

enum PointerMode : i32 { PointerGrab = 0, PointerPush = 1, PointerLook = 2 };

constexpr u32 kSettingsVersion = 2;  // written; 1 is read as well
constexpr u64 kMaxBooksFolderBytes = 1000000;
constexpr u32 kUserNameBytes = 25;  // plus the terminator
constexpr u32 kAccessTokenBytes = 63;
constexpr u32 kMaxFileStringBytes = 1000000;  // a longer string reads as none
constexpr u32 kAccountBytes = 90;             // userName and accessToken, one block

struct Settings {
  u8 sidebarHidden;
  u8 settingsExpanded;  // not stored
  u8 scrollToZoom;
  u8 followPageTurn;
  i32 pointerMode;       // PointerMode
  i32 defaultDirection;  // for cbz and pdf books without a stored one: 0 left to right, 1 right to left
  f32 coverSize;         // 0..1, the library's cover-size slider
  char* booksFolder;     // heap UTF-8, owned; null: none, "": set but empty
  // The account: one 90-byte block copied into every online request and
  // cleared at sign-out. An empty token means signed out.
  char userName[kUserNameBytes + 1];
  char accessToken[kAccessTokenBytes + 1];
};

Settings defaultSettings();
// Frees booksFolder.
void releaseSettings(Settings* settings);

// Field by field: an unknown version gives the defaults, a short file zeros
// for what is missing, a value out of its range that field's default.
Settings settingsFromBytes(const u8* bytes, u64 size);
// Version 2, in the caller's arena.
u8* bytesFromSettings(Arena* arena, const Settings* settings, u64* size);

// "settings" in the program's folder; the defaults when it cannot be read.
Settings readSettings();
// Null when written; else a message naming the file and the reason (the old file stays).
char* writeSettings(Arena* messages, const Settings* settings);

// ---- Library list files ----

constexpr u32 kLibraryFileVersion = 1;

// Empty (count 0, no arena) when anything came up short.
Library libraryFromBytes(const u8* bytes, u64 size);
u8* bytesFromLibrary(Arena* arena, const Library* list, u64* size);

// fileName inside the program's folder ("library" or "online-library").
Library readLibraryFile(const char* fileName);
char* writeLibraryFile(Arena* messages, const Library* list, const char* fileName);

// ---- Whole files ----

// A regular file's bytes in the arena; false when it cannot be read whole.
bool readWholeFile(Arena* arena, const char* path, u8** bytes, u64* size);
// Writes a temporary file beside path, flushes it to disk and renames it over
// path. 0 when done, else the errno; the old file is then untouched.
int writeFileAtomically(const char* path, const void* bytes, u64 size, u32 mode);
// Start-up: deletes the temporary files of our three files left in the
// program's folder by a copy of the program that ended mid-write.
void removeUnfinishedSaves();
