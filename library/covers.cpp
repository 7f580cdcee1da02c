// Cover pictures: the cover worker's job with the cache of covers in
// "covers", and the application thread's collection and requests.
#include "library/covers.h"

#include "books/engine.h"
#include "library/files.h"
#include "library/storage.h"
#include "platform/task.h"
#include "render/passes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <jxl/encode.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const f32 kClearZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// ---- The cache ----

// A cached cover belongs to one state of its book: written with the book
// file's modification time as its own, it is used only while the two agree.
// A book changed or replaced since is read again, and a cover the service
// delivered (whose time is that of its download) never stands for a book on disk.
bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool cacheMatches(const char* cachePath, const timespec& bookTime) {
  struct stat info;
  return stat(cachePath, &info) == 0 && S_ISREG(info.st_mode) && sameTime(info.st_mtim, bookTime);
}

PageImage readCachedCover(Arena* arena, JxlContext* jxl, const char* cachePath) {
  u8* bytes = nullptr;
  u64 size = 0;
  if (!readWholeFile(arena, cachePath, &bytes, &size) || size == 0) return {};
  return decodeCoverImage(arena, jxl, bytes, size);
}

int writeAll(int fd, const u8* bytes, u64 size) {
  for (u64 done = 0; done < size;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += u64(n);
  }
  return 0;
}

// Written under a temporary name and renamed, so a reader never sees half a
// file. Not flushed to the disk: a cover lost in a crash is only made again.
void writeCachedCover(const char* cachePath, const PageImage& image, const timespec& bookTime) {
  u64 size = 0;
  u8* bytes = encodeCoverJxl(image, &size);
  if (!bytes) return;
  Arena scratch{};
  char* temporary = formatToArena(&scratch, "%s.making-%d", cachePath, int(getpid()));
  int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  bool ok = fd >= 0 && writeAll(fd, bytes, size) == 0;
  const timespec times[2] = {{0, UTIME_OMIT}, bookTime};
  ok = ok && futimens(fd, times) == 0;
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (ok) ok = rename(temporary, cachePath) == 0;
  if (!ok && fd >= 0) unlink(temporary);
  free(bytes);
  arenaRelease(&scratch);
}

// ---- Making one cover ----

// The picture of a book on disk: the cache when it was made from this very
// file, else the book's own cover, which is then cached. A container's cover
// is already a small JPEG XL picture and is never copied.
PageImage bookCover(Arena* arena, JxlContext* jxl, const char* bookPath, const char* cachePath, bool* made,
                    timespec* bookTime) {
  *made = false;
  const BookEngine* engine = bookEngineFor(bookPath);
  if (!engine || !engine->readCover) return {};
  struct stat info;
  bool cacheable = engine->kind != BookContainer && cachePath && stat(bookPath, &info) == 0;
  if (cacheable) {
    *bookTime = info.st_mtim;
    if (cacheMatches(cachePath, *bookTime)) {
      PageImage cached = readCachedCover(arena, jxl, cachePath);
      if (cached.pixels) return cached;
    }
  }
  // A cache file that does not decode is made again from the book.
  PageImage image = engine->readCover(arena, bookPath, jxl);
  *made = cacheable && image.pixels;
  return image;
}

GpuTexture uploadCover(Renderer* renderer, CommandContext* context, const PageImage& image) {
  if (!image.pixels || image.channels != 4) return {};
  GpuTexture texture = texture_create(renderer, context, image.width, image.height, TextureRgba8, kClearZero);
  if (!texture.resource) return {};
  texture_upload(renderer, context, &texture, image.pixels);
  return texture;
}

bool sameFolder(const char* a, const char* b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); }

char* heapCopy(const char* text) {
  if (!text) return nullptr;
  char* copy = strdup(text);
  if (!copy) outOfMemory();
  return copy;
}

// The screen and as many entries on either side.
CoverView marginOf(CoverView view, u32 count) {
  const u32 n = view.end > view.first ? view.end - view.first : 0;
  if (!n) return {};
  return {view.first > n ? view.first - n : 0, view.end + n < count ? view.end + n : count};
}

bool inView(CoverView view, u32 i) { return i >= view.first && i < view.end; }

bool waitsForCover(const LibraryEntry& e) { return !e.cover.width && !e.coverFailed; }

u64 coverBytes(const GpuTexture& cover) { return u64(cover.width) * cover.height * 4; }

// Room for two more covers of the usual size: a cover of the margin is never
// made only to push another one of the margin out, back and forth.
bool roomForMargin(const Library* library, u64 budgetBytes) {
  u64 resident = 0, held = 0;
  for (u32 i = 0; i < library->count; ++i) {
    resident += coverBytes(library->entries[i].cover);
    held += library->entries[i].cover.width != 0;
  }
  return resident + (held ? 2 * resident / held : 0) <= budgetBytes;
}

}  // namespace

// A cover being written lies under "<name>.making-<pid>" until it is renamed;
// one whose writer is gone (killed, or the machine stopped) is never finished.
// Another running copy of the program may still be writing its own.
void removeUnfinishedCovers(const char* coversFolder) {
  DIR* folder = coversFolder ? opendir(coversFolder) : nullptr;
  if (!folder) return;
  while (dirent* entry = readdir(folder)) {
    // Sub-folders (the service's covers) are not this cache's files.
    if (entry->d_type == DT_DIR) continue;
    const char* mark = strstr(entry->d_name, ".making-");
    if (!mark) continue;
    char* end = nullptr;
    errno = 0;
    long pid = strtol(mark + 8, &end, 10);
    if (errno || end == mark + 8 || *end || pid <= 0 || pid == long(getpid())) continue;
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    unlinkat(dirfd(folder), entry->d_name, 0);
  }
  closedir(folder);
}

char* coverCachePath(Arena* arena, const char* name) {
  // Keys hold '/' and names come from the service too: each becomes one
  // plain file name that cannot reach outside "covers".
  Arena scratch{};
  const char* fileName = coverFileNameOf(&scratch, name);
  if (!fileName) {
    arenaRelease(&scratch);
    return nullptr;
  }
  char* path = formatToArena(arena, "%s/%s", storagePath(&scratch, kCoversFolderName), fileName);
  arenaRelease(&scratch);
  return path;
}

u8* encodeCoverJxl(const PageImage& image, u64* size) {
  *size = 0;
  if (!image.pixels || image.channels != 4 || !image.width || !image.height) return nullptr;
  // 1. The colour samples alone.
  const u64 pixels = u64(image.width) * image.height;
  u8* rgb = static_cast<u8*>(malloc(pixels * 3));
  if (!rgb) return nullptr;
  for (u64 i = 0; i < pixels; ++i) memcpy(rgb + 3 * i, image.pixels + 4 * i, 3);
  // 2. One lossy frame in sRGB.
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = image.width, info.ysize = image.height;
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.uses_original_profile = JXL_FALSE;
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  bool ok = encoder && JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS &&
            JxlEncoderSetColorEncoding(encoder, &colour) == JXL_ENC_SUCCESS &&
            JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kCoverCacheEffort) ==
                JXL_ENC_SUCCESS &&
            JxlEncoderSetFrameDistance(settings, kCoverCacheDistance) == JXL_ENC_SUCCESS &&
            JxlEncoderAddImageFrame(settings, &format, rgb, pixels * 3) == JXL_ENC_SUCCESS;
  if (encoder) JxlEncoderCloseInput(encoder);
  // 3. The codestream, into a buffer grown as the encoder asks.
  u64 capacity = ok ? 65536 : 0, used = 0;
  u8* out = ok ? static_cast<u8*>(malloc(capacity)) : nullptr;
  JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
  while (out && status == JXL_ENC_NEED_MORE_OUTPUT) {
    u8* next = out + used;
    size_t avail = capacity - used;
    status = JxlEncoderProcessOutput(encoder, &next, &avail);
    used = u64(next - out);
    if (status != JXL_ENC_NEED_MORE_OUTPUT) break;
    u8* grown = static_cast<u8*>(realloc(out, capacity * 2));
    if (!grown) status = JXL_ENC_ERROR;
    else out = grown, capacity *= 2;
  }
  if (status != JXL_ENC_SUCCESS) {
    free(out);
    out = nullptr;
    used = 0;
  }
  if (encoder) JxlEncoderDestroy(encoder);
  free(rgb);
  *size = used;
  return out;
}

void coverWorker(void* userData, TaskThread* task) {
  CoverRequest* request = static_cast<CoverRequest*>(userData);
  Arena* arena = &task->arena;
  request->failed = 0;
  request->cover = {};
  // What an earlier run left half written goes before this run writes.
  static std::once_flag cleared;
  std::call_once(cleared, [arena] { removeUnfinishedCovers(storagePath(arena, kCoversFolderName)); });
  // 1. The picture: from the book's file when there is one, else the one the
  //    service delivered (the online task downloads it; until then there is none).
  const char* bookPath = bookPathFromKey(arena, request->name, request->booksFolder);
  const char* cachePath = coverCachePath(arena, request->name);
  bool made = false;
  timespec bookTime{};
  PageImage image{};
  if (bookPath[0]) {
    image = bookCover(arena, &request->jxl, bookPath, cachePath, &made, &bookTime);
  } else if (const char* onlinePath = onlineCoverPath(arena, request->name)) {
    image = readCachedCover(arena, &request->jxl, onlinePath);
  }
  // 2. The texture, on a context of this run's own.
  if (image.pixels) {
    Renderer* renderer = request->renderer;
    CommandContext* context = context_create(renderer, 4096, 16);
    context_reset(renderer, context);
    request->cover = uploadCover(renderer, context, image);
    context_submit(renderer, request->loadQueue, context, NoPresent);
    // 3. The cache is written while the device copies the pixels.
    if (made && request->cover.width) writeCachedCover(cachePath, image, bookTime);
    context_wait(context);
    context_destroy(renderer, context);
  }
  request->failed = request->cover.width == 0;
  // 4. Nothing of the pixels or the decoder's buffers stays for the next run.
  arenaRelease(arena);
  releaseDecoderMemory(&request->jxl);
}

// ---- Application thread ----

bool collectCover(CoverRequest* request, Library* library, const char* booksFolder, RenderResources* resources) {
  CommandContext* main = resources->mainContext;
  // 1. The entry of that name still waiting, while the list shows the same
  //    folder the book was looked for in.
  LibraryEntry* entry = nullptr;
  for (u32 i = 0; i < library->count && !entry; ++i) {
    LibraryEntry* e = &library->entries[i];
    if (e->name && request->name && strcmp(e->name, request->name) == 0 && !e->cover.width && !e->coverFailed)
      entry = e;
  }
  if (!entry || !sameFolder(request->booksFolder, booksFolder)) {
    if (request->cover.resource) context_defer_release(main, &request->cover);
    request->cover = {};
    return false;
  }
  // 2. A failure is not tried again until the next rebuild.
  entry->coverFailed = request->failed;
  if (request->failed) return true;
  // 3. At most kCoverMaxSize on each side; each replaced texture may still be
  //    read by the halving recorded after it, so it goes to the deferred list.
  GpuTexture cover = request->cover;
  request->cover = {};
  while (cover.width > kCoverMaxSize || cover.height > kCoverMaxSize) {
    GpuTexture half = texture_halve(resources, main, &cover);
    context_defer_release(main, &cover);
    cover = half;
  }
  entry->cover = cover;
  entry->coverReleased = 0;
  entry->heightToWidth = f32(cover.height) / f32(cover.width);
  return true;
}

u64 residentCoverBytes(const Library* library) {
  u64 bytes = 0;
  for (u32 i = 0; i < library->count; ++i) bytes += coverBytes(library->entries[i].cover);
  return bytes;
}

bool noteCoversSeen(Library* library, CoverView view, u32 clock, u64 budgetBytes) {
  bool missing = false;
  for (u32 i = view.first; i < view.end && i < library->count; ++i) {
    library->entries[i].coverSeen = clock;
    missing = missing || waitsForCover(library->entries[i]);
  }
  const CoverView margin = marginOf(view, library->count);
  if (missing || !roomForMargin(library, budgetBytes)) return missing;
  for (u32 i = margin.first; i < margin.end && !missing; ++i) missing = waitsForCover(library->entries[i]);
  return missing;
}

// How far an entry lies from the view, in entries.
u32 distanceFrom(CoverView view, u32 i) {
  return i < view.first ? view.first - i : i >= view.end ? i - view.end + 1 : 0;
}

u32 trimCovers(Library* library, CoverView view, u64 budgetBytes, CoverRelease covers) {
  const CoverView margin = marginOf(view, library->count);
  u64 bytes = residentCoverBytes(library);
  u32 released = 0;
  while (bytes > budgetBytes) {
    // Outside the margin the least recently seen (among the never seen the
    // last of the list, the farthest from where scrolling starts); then the
    // margin's farthest from the view. Never one on screen.
    LibraryEntry* oldest = nullptr;
    u32 oldestIndex = 0;
    for (u32 i = 0; i < library->count; ++i) {
      LibraryEntry* e = &library->entries[i];
      if (!e->cover.width || inView(view, i)) continue;
      bool older = !oldest;
      if (oldest && inView(margin, i) != inView(margin, oldestIndex)) older = !inView(margin, i);
      else if (oldest && !inView(margin, i)) older = e->coverSeen <= oldest->coverSeen;
      else if (oldest) older = distanceFrom(view, i) >= distanceFrom(view, oldestIndex);
      if (older) oldest = e, oldestIndex = i;
    }
    if (!oldest) break;
    bytes -= coverBytes(oldest->cover);
    if (covers.release) covers.release(covers.context, &oldest->cover);
    oldest->cover = {};
    oldest->coverReleased = 1;
    ++released;
  }
  return released;
}

void requestCover(CoverRequest* request, TaskThread* task, Library* library, const char* booksFolder,
                  u8* coversWanted, CoverView view, u64 budgetBytes) {
  // 1. On screen, then the margin while the budget allows, then the first
  //    whose shape the grid does not know yet.
  const CoverView margin = marginOf(view, library->count);
  const bool roomLeft = roomForMargin(library, budgetBytes);
  const LibraryEntry* next = nullptr;
  for (u32 pass = 0; pass < 3 && !next; ++pass) {
    if (pass == 1 && !roomLeft) continue;
    const CoverView range = pass == 0 ? view : pass == 1 ? margin : CoverView{0, library->count};
    for (u32 i = range.first; i < range.end && i < library->count && !next; ++i) {
      LibraryEntry* entry = &library->entries[i];
      if (!waitsForCover(*entry) || (pass == 2 && entry->coverReleased)) continue;
      // A book without a name has no cover anywhere; its result could not
      // be told apart from another's either.
      if (!entry->name || !entry->name[0]) entry->coverFailed = 1;
      else next = entry;
    }
  }
  // 2. The request.
  if (!next) {
    *coversWanted = 0;
    return;
  }
  free(request->name);
  free(request->booksFolder);
  request->name = heapCopy(next->name);
  request->booksFolder = heapCopy(booksFolder);
  startTask(task);
}

void stopCoverWorker(CoverRequest* request, TaskThread* task, CommandContext* mainContext) {
  if (task) waitForTask(task);
  if (request->cover.resource && mainContext) context_defer_release(mainContext, &request->cover);
  request->cover = {};
  free(request->name);
  free(request->booksFolder);
  request->name = request->booksFolder = nullptr;
  jxl_context_destroy(&request->jxl);
}
