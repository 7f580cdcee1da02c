// The program's folder under the XDG data folder, book lookup and the removal
// of uninstalled downloads.
#include "library/storage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Folders and paths ----

static const char* dataHome(Arena* arena) {
  const char* xdg = getenv("XDG_DATA_HOME");
  // Relative values are invalid by the XDG rules and are ignored.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (!home || !home[0]) {
    struct passwd* user = getpwuid(getuid());
    home = user && user->pw_dir ? user->pw_dir : ".";
  }
  return formatToArena(arena, "%s/.local/share", home);
}

int createFolder(const char* path) {
  if (mkdir(path, 0700) == 0) return 0;
  int error = errno;
  struct stat info;
  if (error == EEXIST) return stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  return error;
}

// Makes every missing folder along path. Returns the errno of the first that
// could not be made and leaves its path in failedAt (in the arena).
static int createFolderWithParents(Arena* arena, const char* path, char** failedAt) {
  u64 length = strlen(path);
  char* prefix = static_cast<char*>(arenaAlloc(arena, length + 1, 1));
  for (u64 i = 1; i <= length; ++i) {
    if (i < length && path[i] != '/') continue;
    memcpy(prefix, path, i);
    prefix[i] = 0;
    // An existing parent reads as existing even where we may not write.
    int error = createFolder(prefix);
    if (error) {
      *failedAt = prefix;
      return error;
    }
  }
  return 0;
}

char* appDataFolder(Arena* arena) {
  char* path = formatToArena(arena, "%s/%s", dataHome(arena), kProgramFolderName);
  Arena scratch{};
  char* failedAt = nullptr;
  createFolderWithParents(&scratch, path, &failedAt);  // a failure shows at start-up and in each caller's own open
  arenaRelease(&scratch);
  return path;
}

char* storagePath(Arena* arena, const char* name) {
  Arena scratch{};
  char* path = formatToArena(arena, "%s/%s", appDataFolder(&scratch), name);
  arenaRelease(&scratch);
  return path;
}

static char* folderMessage(Arena* messages, const char* path, int error) {
  const char* reason = error == ENOTDIR ? "a file of that name is in the way" : strerror(error);
  return formatToArena(
      messages,
      "The folder\n%s\ncannot be made: %s.\nVadovarede keeps its books and settings there and cannot start without it.",
      path, reason);
}

char* createStorageFolders(Arena* messages) {
  Arena scratch{};
  char* message = nullptr;
  char* program = formatToArena(&scratch, "%s/%s", dataHome(&scratch), kProgramFolderName);
  char* failedAt = nullptr;
  int error = createFolderWithParents(&scratch, program, &failedAt);
  if (error) message = folderMessage(messages, failedAt, error);
  const char* children[] = {kCoversFolderName, kBooksFolderName};
  for (const char* child : children) {
    if (message) break;
    char* path = formatToArena(&scratch, "%s/%s", program, child);
    error = createFolder(path);
    if (error) message = folderMessage(messages, path, error);
  }
  arenaRelease(&scratch);
  return message;
}

bool fileExists(const char* path) {
  struct stat info;
  return path && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool isPlainName(const char* name) {
  return name && name[0] && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

char* onlineCoverPath(Arena* arena, const char* name) {
  if (!isPlainName(name)) return nullptr;
  Arena scratch{};
  char* path = formatToArena(arena, "%s/%s", storagePath(&scratch, kOnlineCoversFolderName), name);
  arenaRelease(&scratch);
  return path;
}

// ---- Books ----

char* findBookFile(Arena* arena, const char* name, const char* userFolder) {
  // Names come from the service and from files: one with a '/' would look outside the folders.
  if (!isPlainName(name)) return formatToArena(arena, "%s", "");
  Arena scratch{};
  const char* folders[2] = {userFolder, storagePath(&scratch, kBooksFolderName)};
  char* found = nullptr;
  for (u32 f = 0; f < 2 && !found; ++f) {
    if (!folders[f]) continue;
    for (u32 e = 0; e < kBookExtensionCount && !found; ++e) {
      // An empty folder leaves a bare file name, looked up in the current folder.
      char* candidate = folders[f][0] ? formatToArena(&scratch, "%s/%s%s", folders[f], name, kBookExtensions[e])
                                      : formatToArena(&scratch, "%s%s", name, kBookExtensions[e]);
      if (fileExists(candidate)) found = formatToArena(arena, "%s", candidate);
    }
  }
  arenaRelease(&scratch);
  return found ? found : formatToArena(arena, "%s", "");
}

bool removeDownloadedBook(const char* name) {
  if (!isPlainName(name)) return true;  // never a file of ours
  Arena scratch{};
  char* path = formatToArena(&scratch, "%s/%s.vmb", storagePath(&scratch, kBooksFolderName), name);
  bool gone = unlink(path) != 0 && errno == ENOENT;
  arenaRelease(&scratch);
  return gone;
}

bool addPendingRemoval(PendingRemovals* pending, const char* name) {
  char* copy = strdup(name ? name : "");
  if (!copy) return false;
  if (arrayAppend(pending->names, pending->count, pending->capacity, copy)) return true;
  free(copy);
  return false;
}

void processPendingRemovals(PendingRemovals* pending) {
  for (u32 i = pending->count; i > 0; --i) {
    if (!removeDownloadedBook(pending->names[i - 1])) continue;
    free(pending->names[i - 1]);
    arrayRemove(pending->names, pending->count, i - 1);
  }
}

void releasePendingRemovals(PendingRemovals* pending) {
  for (u32 i = 0; i < pending->count; ++i) free(pending->names[i]);
  free(pending->names);
  *pending = {};
}

// ---- Book keys ----

bool hasBookExtension(const char* key) {
  const char* dot = key ? strrchr(key, '.') : nullptr;
  if (!dot || strchr(dot, '/')) return false;
  for (u32 e = 0; e < kBookExtensionCount; ++e)
    if (strcmp(dot, kBookExtensions[e]) == 0) return dot != key && dot[-1] != '/';
  return false;
}

// A key never climbs out of the books folder.
static bool staysInside(const char* key) {
  if (key[0] == '/') return false;
  for (const char* part = key; part;) {
    const char* slash = strchr(part, '/');
    u64 n = slash ? u64(slash - part) : strlen(part);
    if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.')) return false;
    part = slash ? slash + 1 : nullptr;
  }
  return true;
}

// The path inside folder when path lies in it, by the letters first (the
// library opens "<folder>/<key>", also through links), else after resolving both.
static const char* insideFolder(Arena* arena, const char* path, const char* folder) {
  if (!folder || !folder[0] || !path) return nullptr;
  u64 n = strlen(folder);
  while (n > 1 && folder[n - 1] == '/') --n;
  if (strncmp(path, folder, n) == 0 && path[n] == '/' && path[n + 1] && staysInside(path + n + 1))
    return path + n + 1;
  char* realPath = realpath(path, nullptr);
  char* realFolder = realpath(folder, nullptr);
  const char* inside = nullptr;
  if (realPath && realFolder) {
    u64 m = strlen(realFolder);
    if (strncmp(realPath, realFolder, m) == 0 && realPath[m] == '/' && realPath[m + 1])
      inside = formatToArena(arena, "%s", realPath + m + 1);
  }
  free(realPath);
  free(realFolder);
  return inside;
}

char* bookKeyFromPath(Arena* arena, const char* path, const char* booksFolder) {
  Arena scratch{};
  char* key = nullptr;
  // 1. Inside the user's books folder: the path there.
  const char* inside = insideFolder(&scratch, path, booksFolder);
  if (inside && staysInside(inside)) key = formatToArena(arena, "%s", inside);
  // 2. A download: the service's name, the file's stem. (Asking for a key
  //    makes no folder.)
  const char* books = formatToArena(&scratch, "%s/%s/%s", dataHome(&scratch), kProgramFolderName, kBooksFolderName);
  const char* download = key ? nullptr : insideFolder(&scratch, path, books);
  if (download && !strchr(download, '/')) {
    const char* dot = strrchr(download, '.');
    if (dot && strcmp(dot, ".vmb") == 0 && dot != download)
      key = formatToArena(arena, "%.*s", int(dot - download), download);
  }
  // 3. Anywhere else: where it is.
  if (!key) {
    char* real = path ? realpath(path, nullptr) : nullptr;
    key = formatToArena(arena, "%s", real ? real : path ? path : "");
    free(real);
  }
  arenaRelease(&scratch);
  return key;
}

char* bookPathFromKey(Arena* arena, const char* key, const char* booksFolder) {
  if (!key || !key[0]) return formatToArena(arena, "%s", "");
  if (key[0] == '/') return formatToArena(arena, "%s", fileExists(key) ? key : "");
  if (hasBookExtension(key) && staysInside(key) && booksFolder) {
    Arena scratch{};
    char* candidate = booksFolder[0] ? formatToArena(&scratch, "%s/%s", booksFolder, key)
                                     : formatToArena(&scratch, "%s", key);
    char* found = fileExists(candidate) ? formatToArena(arena, "%s", candidate) : nullptr;
    arenaRelease(&scratch);
    if (found) return found;
  }
  return findBookFile(arena, key, booksFolder);
}

char* onlineNameOf(Arena* arena, const char* key) {
  if (!key || !key[0] || strchr(key, '/')) return nullptr;
  if (!hasBookExtension(key)) return formatToArena(arena, "%s", key);
  const char* dot = strrchr(key, '.');
  if (strcmp(dot, ".vmb") != 0) return nullptr;
  return formatToArena(arena, "%.*s", int(dot - key), key);
}

char* coverFileNameOf(Arena* arena, const char* key) {
  if (!key || !key[0]) return nullptr;
  const u64 length = strlen(key);
  // Room for every byte as three; cut below at a whole byte's encoding.
  char* name = static_cast<char*>(arenaAlloc(arena, 3 * length + 18, 1));
  u64 used = 0, cut = 0;
  for (u64 i = 0; i < length; ++i) {
    const u8 c = u8(key[i]);
    const bool escaped = c == '/' || c == '%' || c < 0x20 || c == 0x7f || (i == 0 && c == '.');
    if (used <= kMaxCoverFileName - 17) cut = used;
    if (escaped) used += u64(snprintf(name + used, 4, "%%%02X", c));
    else name[used++] = char(c);
  }
  name[used] = 0;
  if (used <= kMaxCoverFileName) return name;
  // FNV-1a over the whole key tells apart keys that share the kept part.
  u64 hash = 14695981039346656037ull;
  for (u64 i = 0; i < length; ++i) hash = (hash ^ u8(key[i])) * 1099511628211ull;
  snprintf(name + cut, 18, "~%016llx", static_cast<unsigned long long>(hash));
  return name;
}
