// The desktop thumbnailer on a 300 MB book: a timing program whose figures go
// in notes. It makes its own inputs in a folder (first argument, default
// /tmp/vd-thumbnailer-bench) and keeps them for the next run: 64 pages of
// 1622 x 2880 JPEG (grey noise, about 4.7 MB each, so the book is about 300 MB)
// as a stored .cbz, a .cbt, a stored .cb7 and, with "lzma" as the second
// argument, an LZMA2 .cb7 (slow to make). Each book is thumbnailed as a file
// manager does it (vadovarede-thumbnailer beside this program, -s 256), seven
// times; printed are the median wall time and the largest resident set.
#include "base/base.h"
#include "tests/books/libarchive_writer.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

constexpr u32 kPages = 64, kWidth = 1622, kHeight = 2880, kRuns = 7;

using Pages = std::vector<std::pair<std::string, std::vector<u8>>>;

Pages makePages() {
  Pages pages;
  std::mt19937 random(7);
  std::vector<u8> grey(u64(kWidth) * kHeight);
  tjhandle jpeg = tjInitCompress();
  for (u32 i = 0; i < kPages; ++i) {
    for (u8& v : grey) v = u8(random() >> 24);
    u8* out = nullptr;
    unsigned long size = 0;
    tjCompress2(jpeg, grey.data(), kWidth, 0, kHeight, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 95, 0);
    char name[32];
    snprintf(name, sizeof name, "page-%03u.jpg", i + 1);
    pages.push_back({name, std::vector<u8>(out, out + size)});
    tjFree(out);
  }
  tjDestroy(jpeg);
  return pages;
}

void writeZip(const std::string& path, const Pages& pages) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, bytes] : pages) {
    zip_int64_t index = zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0), 0);
    zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
  }
  zip_close(zip);
}

// Seconds and the child's peak resident set in KB; a negative time on failure.
f64 thumbnailOnce(const std::string& program, const std::string& book, const std::string& out, long* peakKb) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    execl(program.c_str(), program.c_str(), "-s", "256", book.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
  *peakKb = usage.ru_maxrss;
  f64 seconds = std::chrono::duration<f64>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

u64 fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? u64(info.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp/vd-thumbnailer-bench";
  bool lzma = argc > 2 && std::string(argv[2]) == "lzma";
  mkdir(folder.c_str(), 0755);
  struct Book {
    const char* name;
    int format;
    const char* options;
  };
  std::vector<Book> books = {{"book.cbz", 0, nullptr},
                             {"book.cbt", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, nullptr},
                             {"book-stored.cb7", ARCHIVE_FORMAT_7ZIP, "compression=store"}};
  if (lzma) books.push_back({"book-lzma2.cb7", ARCHIVE_FORMAT_7ZIP, "compression=lzma2,compression-level=1"});
  // 1. The books, made once. The pages are freed before the runs, and given
  // back to the system (pages of their size would otherwise stay in the heap
  // once glibc has raised its mapping threshold): a forked child's peak
  // resident set counts what it shared with this process.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  {
    Pages pages;
    for (const Book& book : books) {
      std::string path = folder + "/" + book.name;
      if (fileSize(path) > 0) continue;
      if (pages.empty()) pages = makePages();
      if (book.format) writeLibarchive(path, book.format, pages, book.options);
      else writeZip(path, pages);
    }
  }
  // 2. The thumbnailer beside this program, seven runs a book.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  std::string program = std::string(self).substr(0, std::string(self).rfind('/')) + "/vadovarede-thumbnailer";
  std::string out = folder + "/thumbnail.png";
  for (const Book& book : books) {
    std::string path = folder + "/" + book.name;
    std::vector<f64> times;
    long peak = 0;
    for (u32 i = 0; i < kRuns; ++i) {
      long kb = 0;
      f64 t = thumbnailOnce(program, path, out, &kb);
      if (t < 0) {
        printf("%-16s failed\n", book.name);
        break;
      }
      times.push_back(t);
      peak = std::max(peak, kb);
    }
    if (times.empty()) continue;
    std::sort(times.begin(), times.end());
    printf("%-16s %6.1f MB  median %.3f s  (min %.3f, max %.3f)  peak RSS %.1f MB\n", book.name,
           fileSize(path) / 1e6, times[times.size() / 2], times.front(), times.back(), peak / 1024.0);
  }
  unlink(out.c_str());
  return 0;
}
