// JPEG copies of packed covers for OPDS clients. A copy carries the
// modification time of the cover it was made from, so a book packed again
// (same packed name, new cover) never shows the old picture.
#include "server/covers.h"

#include "books/images.h"
#include "server/answers.h"

#include <sodium.h>
#include <turbojpeg.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Covers are small drawings of a page: 85 keeps lines clean at a few tens of KB.
constexpr int kJpegQuality = 85;

// Said once until a copy is kept again: a full or read-only data folder would
// otherwise fill the log with one line a request.
std::atomic<bool> gKeepFailureSaid{false};

// The JPEG of RGBA pixels on white paper; empty when encoding failed.
std::vector<u8> jpegFromImage(PageImage* image) {
  flattenOntoWhite(image);
  tjhandle encoder = tjInitCompress();
  u8* jpeg = nullptr;
  unsigned long size = 0;
  bool ok = encoder && tjCompress2(encoder, image->pixels, int(image->width), 0, int(image->height), TJPF_RGBA, &jpeg,
                                   &size, TJSAMP_420, kJpegQuality, TJFLAG_ACCURATEDCT) == 0;
  std::vector<u8> bytes = ok ? std::vector<u8>(jpeg, jpeg + size) : std::vector<u8>();
  tjFree(jpeg);
  if (encoder) tjDestroy(encoder);
  return bytes;
}

// The cover's bytes and modification time, read through one descriptor so both belong to one file.
bool readCover(const std::string& path, std::vector<u8>* bytes, timespec* modified) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat s;
  // A packed cover is at most 512 pixels on its long side: a few hundred KB at most.
  bool ok = fd >= 0 && fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_size > 0 && s.st_size < (16 << 20);
  if (ok) {
    bytes->resize(size_t(s.st_size));
    ok = pread(fd, bytes->data(), bytes->size(), 0) == ssize_t(bytes->size());
    *modified = s.st_mtim;
  }
  if (fd >= 0) close(fd);
  return ok;
}

// Writes the copy under a name of its own, dated like its cover, then moves
// it into place: a reader of the kept copy never sees half of one, and two
// requests making it at once both leave a whole file.
bool keepCopy(const std::string& path, const std::vector<u8>& jpeg, const timespec& coverModified,
              std::string* error) {
  char suffix[17];
  u8 random[8];
  randombytes_buf(random, sizeof random);
  sodium_bin2hex(suffix, sizeof suffix, random, sizeof random);
  std::string temporary = path + "." + suffix + ".partial";  // ".partial" is cleared at start
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && write(fd, jpeg.data(), jpeg.size()) == ssize_t(jpeg.size());
  const timespec times[2] = {{0, UTIME_OMIT}, coverModified};
  ok = ok && futimens(fd, times) == 0;
  if (!ok) *error = strerror(errno);
  if (fd >= 0 && close(fd) != 0 && ok) ok = false, *error = strerror(errno);
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false, *error = strerror(errno);
  if (!ok && fd >= 0) unlink(temporary.c_str());
  return ok;
}

}  // namespace

void sendCoverJpeg(Catalog* catalog, const CatalogBook& book, CoverJpeg kind, httplib::Response& res) {
  std::string copy = packedPath(catalog, book.id, kind == CoverJpegThumbnail ? PackedThumbnailJpeg : PackedCoverJpeg);
  // 1. The kept copy, while it was made from this cover.
  std::vector<u8> cover;
  timespec modified{};
  if (!readCover(packedPath(catalog, book.id, PackedCover), &cover, &modified)) {
    reply(res, 404, "no such cover\n");
    return;
  }
  struct stat kept;
  if (stat(copy.c_str(), &kept) == 0 && kept.st_mtim.tv_sec == modified.tv_sec &&
      kept.st_mtim.tv_nsec == modified.tv_nsec)
    return sendFile(res, copy, "image/jpeg");
  // 2. A new copy from the cover.
  PageImage image = decodeImageReduced(cover.data(), cover.size(), kind == CoverJpegThumbnail ? kOpdsThumbnailSide : 0);
  std::vector<u8> jpeg = image.pixels ? jpegFromImage(&image) : std::vector<u8>();
  freeImage(&image);
  if (jpeg.empty()) {
    reply(res, 404, "the cover cannot be read\n");
    return;
  }
  // 3. Kept when the data folder takes it; answered either way.
  std::string error;
  if (keepCopy(copy, jpeg, modified, &error)) gKeepFailureSaid = false;
  else if (!gKeepFailureSaid.exchange(true))
    fprintf(stderr, "vadovarede-server: the data folder refuses the covers made for OPDS apps (%s); they are made"
                    " again on each request\n", error.c_str());
  res.status = 200;
  res.set_content(reinterpret_cast<const char*>(jpeg.data()), jpeg.size(), "image/jpeg");
}
