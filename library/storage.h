// The program's folder and the places of everything kept between runs:
// downloaded books, cached covers, the settings and library files and the
// bookmarks database. Start-up makes the folders; opening a book, covers and
// downloads find files here; the frame update removes uninstalled books.
#pragma once

#include "base/base.h"

// File and folder names inside the program's folder.
constexpr char kProgramFolderName[] = "Vadovarede";
constexpr char kBooksFolderName[] = "books";
constexpr char kCoversFolderName[] = "covers";
constexpr char kOnlineCoversFolderName[] = "covers/online";
constexpr char kSettingsFileName[] = "settings";
constexpr char kLibraryFileName[] = "library";
constexpr char kOnlineLibraryFileName[] = "online-library";
constexpr char kBookmarksFileName[] = "bookmarksdb";

// Book file extensions in the order a book's file is looked for; compared
// with case. The three first ones are the kinds every reader of our books
// knows; the other archive kinds follow them.
constexpr const char* kBookExtensions[] = {".vmb", ".cbz", ".pdf", ".cbr", ".cb7", ".cbt"};
constexpr u32 kBookExtensionCount = 6;

// ---- Folders and paths ----

// $XDG_DATA_HOME/Vadovarede (an unset or relative XDG_DATA_HOME means
// ~/.local/share). Made, with its parents, when missing; asked afresh each time.
char* appDataFolder(Arena* arena);
// A file or folder inside the program's folder.
char* storagePath(Arena* arena, const char* name);
// 0 when the folder exists or was made, else the errno (ENOTDIR: a file is in its place).
int createFolder(const char* path);
// The program's folder with "books" and "covers". Null when they exist; else a
// message for the user naming the path and the reason, and start-up must end.
char* createStorageFolders(Arena* messages);

// A regular file (or a link to one) is there.
bool fileExists(const char* path);
// A name that can stand for a file in one folder: not empty, no '/', not "." or "..".
bool isPlainName(const char* name);
// The service's cover of a book that is only online: "covers/online/<name>",
// a folder of its own so that it never stands for a local book's cover nor one
// of those for it. Null for a name that cannot be a file name there.
char* onlineCoverPath(Arena* arena, const char* name);

// ---- Books ----

// The book's file: in userFolder (when given; "" means the current folder)
// with each of kBookExtensions in order, then in "books" the same. "" when there is none.
char* findBookFile(Arena* arena, const char* name, const char* userFolder);
// ---- Book keys ----
// A book is known everywhere (reading position, bookmarks, cover cache, the
// library) by its key: its path inside the user's books folder ("Series/Issue
// 1.cbz"); for a download in "books", the service's name; for a book opened
// from anywhere else, its absolute path.

// The key of the book file at path.
char* bookKeyFromPath(Arena* arena, const char* path, const char* booksFolder);
// The file of a key: a path inside booksFolder, an absolute path, or (for the
// service's names and keys kept from older versions, which are a file's stem)
// what findBookFile finds. "" when there is none.
char* bookPathFromKey(Arena* arena, const char* key, const char* booksFolder);
// The name a book has on the service: a ".vmb" at the top of the books folder
// goes without its extension, a download by its name. Null for every other
// book: only these keep their bookmarks in step with the service.
char* onlineNameOf(Arena* arena, const char* key);
// A key as one plain file name: '/', '%', control bytes and a leading '.'
// are percent-encoded, and a name longer than kMaxCoverFileName is cut and
// ends in a hash of the whole key. Null for an empty key.
char* coverFileNameOf(Arena* arena, const char* key);
constexpr u32 kMaxCoverFileName = 200;  // room for ".making-<pid>" within 255 bytes
// The key ends in one of kBookExtensions.
bool hasBookExtension(const char* key);

// Deletes "books/<name>.vmb". True only when there was no file: a deletion
// that worked is confirmed by the next call, one that failed is tried again.
bool removeDownloadedBook(const char* name);

// Names of uninstalled books whose download is still to be deleted.
struct PendingRemovals {
  u32 count;
  u32 capacity;
  char** names;  // heap strings owned by the array; grown by "double plus two"
};

// Takes a copy of name; false when memory ran out.
bool addPendingRemoval(PendingRemovals* pending, const char* name);
// One step every frame: drops (and frees) each name whose file is gone.
void processPendingRemovals(PendingRemovals* pending);
// Frees every name and the array; the names are forgotten.
void releasePendingRemovals(PendingRemovals* pending);
