// The library scan and the packer: names for the files found, what is packed
// already (the database's rows, kept while a source's size and modification
// time match), and packing the rest, one book at a time at low priority.
#include "server/catalog.h"

#include "books/container.h"
#include "books/images.h"
#include "server/wire.h"
#include "tools/pack.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Files ----

bool bookFileExtension(const std::string& fileName) {
  static const char* const kExtensions[] = {".vmb", ".cbz", ".cbr", ".cb7", ".cbt", ".pdf"};
  u64 dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = fileName.substr(dot);
  for (char& c : extension) c = char(tolower(u8(c)));
  for (const char* known : kExtensions)
    if (extension == known) return true;
  return false;
}

std::string packedPath(const Catalog* catalog, const std::string& id, PackedFile file) {
  static const char* const kSuffixes[PackedFileCount] = {"-high.vmb", "-low.vmb", "-cover.jxl", "-cover.jpg",
                                                         "-thumbnail.jpg"};
  return catalog->packs + "/" + id + kSuffixes[file];
}

static i64 modifiedOf(const struct stat& s) { return i64(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec; }

static u64 fileSize(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) ? u64(s.st_size) : ~u64(0);
}

struct FoundFile {
  std::string path;  // below the library
  u64 size;
  i64 modified;
};

// Every book file below `folder`; hidden names and symbolic links to folders
// are passed over (a link could loop), at most 32 folders deep.
static void walk(const std::string& root, const std::string& below, u32 depth, std::vector<FoundFile>* found) {
  if (depth > 32) return;
  DIR* dir = opendir((root + "/" + below).c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string relative = below.empty() ? entry->d_name : below + "/" + entry->d_name;
    std::string full = root + "/" + relative;
    struct stat link, s;
    if (lstat(full.c_str(), &link) != 0 || stat(full.c_str(), &s) != 0) continue;
    if (S_ISDIR(s.st_mode) && !S_ISLNK(link.st_mode)) walk(root, relative, depth + 1, found);
    else if (S_ISREG(s.st_mode) && bookFileExtension(entry->d_name)) found->push_back({relative, u64(s.st_size), modifiedOf(s)});
  }
  closedir(dir);
}

static std::string idOfPath(const std::string& path) {
  u8 hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const u8*>(path.data()), path.size(), nullptr, 0);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

static std::string stemOf(const std::string& path) {
  u64 slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  u64 dot = file.rfind('.');
  return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

// Names for the files found, in path order. Two files whose names would be
// equal (the same stem with two extensions) are told apart by their extension,
// then by a number: names depend only on the set of paths.
static std::vector<CatalogBook> nameBooks(const std::vector<FoundFile>& found) {
  std::vector<CatalogBook> books;
  std::map<std::string, u32> uses;
  for (const FoundFile& f : found) ++uses[bookNameFromPath(f.path)];
  std::set<std::string> taken;
  for (const FoundFile& f : found) {
    CatalogBook book{};
    book.name = bookNameFromPath(f.path);
    if (uses[book.name] > 1) {
      u64 dot = f.path.rfind('.');
      book.name += " (" + f.path.substr(dot + 1) + ")";  // an extension of bookFileExtension's list
    }
    for (u32 n = 2; taken.count(book.name); ++n) book.name = bookNameFromPath(f.path) + " (" + std::to_string(n) + ")";
    taken.insert(book.name);
    book.title = stemOf(f.path);
    book.path = f.path;
    u64 slash = f.path.rfind('/');
    book.folder = slash == std::string::npos ? "" : f.path.substr(0, slash);
    book.id = idOfPath(f.path);
    book.size = f.size;
    book.modified = f.modified;
    books.push_back(book);
  }
  return books;
}

// ---- Scanning ----

static void publish(Catalog* catalog, std::vector<CatalogBook> books) {
  std::lock_guard<std::mutex> hold(catalog->lock);
  catalog->books = std::move(books);
  catalog->index.clear();
  for (u32 i = 0; i < catalog->books.size(); ++i) catalog->index[catalog->books[i].name] = i;
}

static void removePacked(Catalog* catalog, const std::string& id) {
  for (u32 file = 0; file < PackedFileCount; ++file) unlink(packedPath(catalog, id, PackedFile(file)).c_str());
}

// Lists the library and marks ready every book whose packed files match its
// source; forgets the packs of sources that are gone or changed. False, with
// the list kept as it was, when the database cannot say what is packed.
static bool scan(Catalog* catalog) {
  std::vector<FoundFile> found;
  walk(catalog->library, "", 0, &found);
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
  std::vector<CatalogBook> books = nameBooks(found);
  std::vector<PackedRow> rows;
  bool read = storePackedRows(catalog->store, &rows);
  if (!read && !catalog->databaseAway)
    fprintf(stderr, "vadovarede-server: cannot read the packed books: %s\n", storeError(catalog->store).c_str());
  if (read && catalog->databaseAway) fprintf(stderr, "vadovarede-server: the database answers again\n");
  catalog->databaseAway = !read;
  if (!read) return false;
  std::map<std::string, PackedRow> packed;
  for (PackedRow& row : rows) packed[row.path] = row;
  std::set<std::string> present;
  for (CatalogBook& book : books) {
    present.insert(book.path);
    auto row = packed.find(book.path);
    if (row == packed.end() || row->second.size != book.size || row->second.modified != book.modified) continue;
    const PackedRow& r = row->second;
    bool whole = fileSize(packedPath(catalog, r.id, PackedHigh)) == r.highBytes &&
                 fileSize(packedPath(catalog, r.id, PackedLow)) == r.lowBytes &&
                 fileSize(packedPath(catalog, r.id, PackedCover)) != ~u64(0);
    if (!whole) continue;
    book.id = r.id, book.heightToWidth = r.heightToWidth;
    book.highBytes = r.highBytes, book.lowBytes = r.lowBytes;
    book.ready = true;
  }
  for (const PackedRow& row : rows) {
    if (present.count(row.path)) continue;
    removePacked(catalog, row.id);
    storeForgetPacked(catalog->store, row.path);
  }
  publish(catalog, std::move(books));
  return true;
}

// ---- Packing ----

static i64 nowSeconds() { return i64(time(nullptr)); }

// What a pack stopped half-way leaves in the packs folder: the packer's
// hidden temporary files (".ID-high.vmb.XXXXXX") and our ".partial" copies.
// The book's id, when the name is one of them.
static bool leftoverId(const std::string& name, std::string* id) {
  bool hidden = name.size() > 33 && name[0] == '.' && name[1] != '.';
  bool partial = name.size() > 40 && name.compare(name.size() - 8, 8, ".partial") == 0;
  if (!hidden && !partial) return false;
  *id = name.substr(hidden ? 1 : 0, 32);
  return true;
}

// Leftovers of the books whose id passes the test; never files another
// instance is writing now (it holds their book's claim).
template <typename Test> static void removeLeftovers(Catalog* catalog, Test test) {
  DIR* dir = opendir(catalog->packs.c_str());
  std::vector<std::string> names;
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string id;
    if (leftoverId(entry->d_name, &id) && test(id)) names.push_back(entry->d_name);
  }
  if (dir) closedir(dir);
  for (const std::string& name : names) unlink((catalog->packs + "/" + name).c_str());
}

// Keeps the claim on a book renewed while it is packed, on a thread of its own.
struct ClaimKeeper {
  Catalog* catalog;
  std::string id;
  std::mutex lock;
  std::condition_variable wake;
  bool done;
  std::thread thread;
};

static void keepClaim(ClaimKeeper* keeper) {
  Catalog* catalog = keeper->catalog;
  auto every = std::chrono::milliseconds(catalog->leaseSeconds * 1000 / 3);
  std::unique_lock<std::mutex> hold(keeper->lock);
  while (!keeper->wake.wait_for(hold, every, [&] { return keeper->done; })) {
    hold.unlock();
    storeClaim(catalog->store, keeper->id, catalog->holder, nowSeconds(), catalog->leaseSeconds);
    hold.lock();
  }
}

// Why a book could not be packed: the book itself, or the data folder that
// refused what was written (full, read-only), which says nothing of the book.
struct PackFailure {
  std::string reason;
  bool dataFolder;
};

// A container given as the source is its own high resolution: copied as it is.
static bool copyFile(const std::string& from, const std::string& to, const std::string& holder, PackFailure* failure) {
  std::string temporary = to + "." + holder + ".partial";
  int in = open(from.c_str(), O_RDONLY);
  int out = in >= 0 ? open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
  bool ok = in >= 0 && out >= 0;
  static thread_local char buffer[1 << 16];
  ssize_t got = 0;
  while (ok && (got = read(in, buffer, sizeof buffer)) > 0) ok = write(out, buffer, size_t(got)) == got;
  ok = ok && got == 0 && fsync(out) == 0;
  if (!ok) {
    failure->dataFolder = in >= 0 && got >= 0;
    failure->reason = (failure->dataFolder ? "cannot write " + temporary + ": " : "cannot read it: ") + strerror(errno);
  }
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  ok = ok && rename(temporary.c_str(), to.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// The cover chunk of a container we packed, and its height / width.
static bool extractCover(const std::string& container, const std::string& to, const std::string& holder,
                         f64* heightToWidth, PackFailure* failure) {
  Arena scratch{};
  BookReader reader;
  Chunk chunk{};
  if (openBookReader(&reader, &scratch, container.c_str())) {
    BookHeader header = readBookHeader(&reader);
    if (!reader.endOfData) {
      seekBook(&reader, header.coverOffset);
      chunk = readChunk(&reader);
    }
  }
  bool ok = !reader.endOfData && chunk.bytes && chunk.size > 0;
  closeBookReader(&reader);
  u32 width = 0, height = 0;
  ok = ok && measureImage(chunk.bytes, chunk.size, &width, &height) && width > 0;
  if (ok) *heightToWidth = f64(height) / f64(width);
  else failure->reason = "its packed book has no cover";
  std::string temporary = to + "." + holder + ".partial";
  FILE* file = ok ? fopen(temporary.c_str(), "wb") : nullptr;
  bool written = file && fwrite(chunk.bytes, 1, chunk.size, file) == chunk.size;
  if (file) written = fclose(file) == 0 && written;
  written = written && rename(temporary.c_str(), to.c_str()) == 0;
  if (ok && !written) {
    failure->reason = "cannot write " + temporary + ": " + strerror(errno);
    failure->dataFolder = true;
  }
  ok = ok && written;
  if (!ok) unlink(temporary.c_str());
  arenaRelease(&scratch);
  return ok;
}

static bool packOne(Catalog* catalog, const CatalogBook& book, PackedRow* row, PackFailure* failure) {
  std::string source = catalog->library + "/" + book.path;
  // What a holder that died left of this book; the claim is ours now.
  removeLeftovers(catalog, [&](const std::string& id) { return id == book.id; });
  std::string high = packedPath(catalog, book.id, PackedHigh), low = packedPath(catalog, book.id, PackedLow);
  // 1. High: pages at their own size, JPEG pages kept as their coefficients.
  PackOptions o{};
  o.input = source;
  o.title = book.title;
  o.effort = catalog->effort;
  o.threads = catalog->threads;
  o.stop = &catalog->stop;
  bool container = book.path.size() > 4 && strcasecmp(book.path.c_str() + book.path.size() - 4, ".vmb") == 0;
  o.output = high;
  // The packer names its output in what it says of a failed write.
  auto packed = [&] {
    bool done = packBook(o, &failure->reason);
    if (!done) failure->dataFolder = failure->reason.rfind("cannot write " + catalog->packs + "/", 0) == 0;
    return done;
  };
  bool ok = container ? copyFile(source, high, catalog->holder, failure) : packed();
  // 2. Low: every page within kLowMaxSide.
  o.output = low;
  o.maxSide = kLowMaxSide;
  ok = ok && packed();
  // 3. The cover, from the high container.
  f64 htw = 0;
  ok = ok && extractCover(high, packedPath(catalog, book.id, PackedCover), catalog->holder, &htw, failure);
  if (!ok) {
    removePacked(catalog, book.id);
    return false;
  }
  *row = {book.path, book.size, book.modified, book.id, htw, fileSize(high), fileSize(low)};
  return true;
}

// The failure is logged once while the file stays as it is.
static void reportFailure(Catalog* catalog, const CatalogBook& book, const std::string& reason) {
  std::string identity = std::to_string(book.size) + ":" + std::to_string(book.modified) + ":" + reason;
  auto known = catalog->reported.find(book.path);
  if (known != catalog->reported.end() && known->second == identity) return;
  catalog->reported[book.path] = identity;
  fprintf(stderr, "vadovarede-server: left out %s: %s\n", book.path.c_str(), reason.c_str());
}

// A data folder that refuses writes would refuse every book alike: packing
// waits for the next scan (SIGHUP, or the timer) and tries again then, and
// the log says so once until a book is packed again.
static void reportRefusal(Catalog* catalog, const std::string& reason) {
  if (catalog->refusal == reason) return;
  catalog->refusal = reason;
  fprintf(stderr, "vadovarede-server: the data folder refuses writes, so packing waits for the next rescan: %s\n",
          reason.c_str());
}

// The next book to pack: the first not ready, not failed as it is now, and
// not passed over in this round (another instance is packing it).
static bool nextToPack(Catalog* catalog, const std::set<std::string>& passed, CatalogBook* book) {
  std::lock_guard<std::mutex> hold(catalog->lock);
  for (const CatalogBook& b : catalog->books) {
    if (b.ready || passed.count(b.id)) continue;
    auto known = catalog->reported.find(b.path);
    std::string prefix = std::to_string(b.size) + ":" + std::to_string(b.modified) + ":";
    if (known != catalog->reported.end() && known->second.compare(0, prefix.size(), prefix) == 0) continue;
    *book = b;
    return true;
  }
  return false;
}

static void markReady(Catalog* catalog, const PackedRow& row) {
  std::lock_guard<std::mutex> hold(catalog->lock);
  for (CatalogBook& b : catalog->books) {
    if (b.path != row.path) continue;
    b.heightToWidth = row.heightToWidth, b.highBytes = row.highBytes, b.lowBytes = row.lowBytes;
    b.ready = true;
  }
}

static bool waitForRescan(Catalog* catalog, std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> hold(catalog->lock);
  catalog->wake.wait_until(hold, until, [&] { return catalog->rescanWanted || catalog->stop.load(); });
  bool wanted = catalog->rescanWanted;
  catalog->rescanWanted = false;
  return wanted;
}

static void worker(Catalog* catalog) {
  // Packing yields to the answers: the threads it starts inherit this niceness.
  setpriority(PRIO_PROCESS, 0, 10);
  while (!catalog->stop.load()) {
    // 1. Scan; while the database is away, again soon, and nothing is packed.
    if (!scan(catalog)) {
      waitForRescan(catalog, std::chrono::steady_clock::now() + std::chrono::seconds(kOthersPackingSeconds));
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(catalog->lock);
      ++catalog->scans;
    }
    // 2. Pack what is missing, one book at a time; a rescan request is taken between books.
    auto nextScan = std::chrono::steady_clock::now() + std::chrono::seconds(kRescanSeconds);
    CatalogBook book;
    bool rescan = false;
    bool refused = false;
    std::set<std::string> passed;
    while (!catalog->stop.load() && !rescan && !refused && nextToPack(catalog, passed, &book)) {
      StoreResult claim = storeClaim(catalog->store, book.id, catalog->holder, nowSeconds(), catalog->leaseSeconds);
      if (claim == StoreFailed) {
        // A database in the data folder that takes no claim takes no packed
        // record either: wait like any refused write. A database elsewhere
        // that went away is tried again soon.
        bool shared = catalog->store->db[0].kind == DatabasePostgres;
        if (shared) {
          passed.insert(book.id);
        } else {
          reportRefusal(catalog, "the database refused a claim: " + storeError(catalog->store));
          refused = true;
        }
        continue;
      }
      if (claim != StoreOk) {
        passed.insert(book.id);
        continue;
      }
      PackedRow row;
      PackFailure failure{};
      ClaimKeeper keeper;
      keeper.catalog = catalog, keeper.id = book.id, keeper.done = false;
      keeper.thread = std::thread(keepClaim, &keeper);
      bool ok = packOne(catalog, book, &row, &failure);
      {
        std::lock_guard<std::mutex> hold(keeper.lock);
        keeper.done = true;
        keeper.wake.notify_all();
      }
      keeper.thread.join();
      if (catalog->stop.load()) {
        storeReleaseClaim(catalog->store, book.id, catalog->holder);
        break;
      }
      // A source that changed while it was packed is packed again from the next scan.
      struct stat now;
      std::string source = catalog->library + "/" + book.path;
      bool same = stat(source.c_str(), &now) == 0 && u64(now.st_size) == book.size && modifiedOf(now) == book.modified;
      // A record the database refused is not the book's fault: it is packed
      // again, after a while, rather than left out.
      if (ok && same && storePutPacked(catalog->store, row) != StoreOk) {
        fprintf(stderr, "vadovarede-server: cannot record %s as packed, will pack it again: %s\n", book.path.c_str(),
                storeError(catalog->store).c_str());
        passed.insert(book.id);
      } else if (ok && same) {
        markReady(catalog, row);
        catalog->refusal.clear();
      } else if (!same) {
        removePacked(catalog, book.id);
        rescan = true;
      } else if (failure.dataFolder) {
        removePacked(catalog, book.id);
        reportRefusal(catalog, failure.reason);
        refused = true;
      } else {
        reportFailure(catalog, book, failure.reason);
      }
      // Let go only once the record is written: the next holder finds the book packed.
      storeReleaseClaim(catalog->store, book.id, catalog->holder);
      std::lock_guard<std::mutex> hold(catalog->lock);
      rescan = rescan || catalog->rescanWanted;
      catalog->rescanWanted = false;
    }
    if (rescan || catalog->stop.load()) continue;
    // 3. Sleep until the next scan is due or asked for; soon, while others pack what we list.
    if (!passed.empty()) nextScan = std::chrono::steady_clock::now() + std::chrono::seconds(kOthersPackingSeconds);
    waitForRescan(catalog, nextScan);
  }
}

// ---- Operations ----

bool catalogStart(Catalog* catalog, std::string* error) {
  struct stat s;
  if (stat(catalog->library.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
    *error = "the library " + catalog->library + " is not a folder: " + (errno ? strerror(errno) : "");
    return false;
  }
  if (mkdir(catalog->packs.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot make " + catalog->packs + ": " + strerror(errno);
    return false;
  }
  // What an interrupted pack left: temporary files, never listed, never served;
  // but not those of a book another instance sharing the folder packs now.
  char host[64] = "";
  gethostname(host, sizeof host - 1);
  for (char& c : host)
    if (c == '/' || c == '.') c = '_';
  u8 nonce[6];
  randombytes_buf(nonce, sizeof nonce);
  char hex[13];
  sodium_bin2hex(hex, sizeof hex, nonce, sizeof nonce);
  catalog->holder = std::string(host) + "-" + std::to_string(getpid()) + "-" + hex;
  if (!catalog->leaseSeconds) catalog->leaseSeconds = 60;
  i64 now = nowSeconds();
  removeLeftovers(catalog, [&](const std::string& id) { return !storeClaimHeld(catalog->store, id, now); });
  catalog->stop = false;
  catalog->worker = std::thread(worker, catalog);
  return true;
}

void catalogRescan(Catalog* catalog) {
  std::lock_guard<std::mutex> hold(catalog->lock);
  catalog->rescanWanted = true;
  catalog->wake.notify_all();
}

void catalogStop(Catalog* catalog) {
  {
    std::lock_guard<std::mutex> hold(catalog->lock);
    catalog->stop = true;
    catalog->wake.notify_all();
  }
  if (catalog->worker.joinable()) catalog->worker.join();
}

std::vector<CatalogBook> catalogReady(Catalog* catalog) {
  std::lock_guard<std::mutex> hold(catalog->lock);
  std::vector<CatalogBook> ready;
  for (const CatalogBook& book : catalog->books)
    if (book.ready) ready.push_back(book);
  return ready;
}

bool catalogFind(Catalog* catalog, const std::string& name, CatalogBook* book) {
  std::lock_guard<std::mutex> hold(catalog->lock);
  auto at = catalog->index.find(name);
  if (at == catalog->index.end()) return false;
  *book = catalog->books[at->second];
  return true;
}
