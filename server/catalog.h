// The served library: the scan of the library folder for every kind of book
// the reader opens, the names books are known by, and the background packing
// of each into a high and a low container (with its cover) in the data
// folder, or in a packs folder several instances share over one database. One
// worker thread at low priority scans and packs; the routes read snapshots. A
// book is listed only once both containers and the cover exist, and is packed
// by the one instance holding its claim.
#pragma once

#include "base/base.h"
#include "server/store.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// Rescans come at least this often, besides SIGHUP.
constexpr i64 kRescanSeconds = 10 * 60;
// The long side of a low-resolution page.
constexpr u32 kLowMaxSide = 1600;
// While another instance packs a book, or the database is away, the scan
// comes again this often, so the book is listed here soon after it is there.
constexpr i64 kOthersPackingSeconds = 2;

struct CatalogBook {
  std::string name;      // unique, stable while the file keeps its path
  std::string title;     // the file's stem
  std::string path;      // below the library folder
  std::string folder;    // the folders of path, "" at the top
  std::string id;        // the packed files' common name in the packs folder
  u64 size;
  i64 modified;          // nanoseconds since 1970
  f64 heightToWidth;     // of the cover
  u64 highBytes, lowBytes;
  bool ready;            // both containers and the cover exist
};

// The JPEG copies are made on request (server/covers.h) and go with the rest.
enum PackedFile : u32 { PackedHigh = 0, PackedLow, PackedCover, PackedCoverJpeg, PackedThumbnailJpeg, PackedFileCount };

struct Catalog {
  std::string library;   // the folder scanned
  std::string packs;     // where the containers go
  Store* store;
  u32 effort;            // JPEG XL effort of the packer; 0: its default
  u32 threads;           // pages packed at once; 0: one per core
  u32 leaseSeconds;      // a claim unrenewed this long is taken over; renewed at a third of it
  std::string holder;    // this instance, in claims and its temporary files' names
  std::mutex lock;       // guards books, index, scans and the wake-up flags
  std::vector<CatalogBook> books;  // in path order
  std::unordered_map<std::string, u32> index;  // name -> position in books
  u64 scans;             // completed scans, for waiting in tests and logs
  std::condition_variable wake;
  bool rescanWanted;
  std::atomic<bool> stop;
  std::thread worker;
  std::unordered_map<std::string, std::string> reported;  // path -> identity of the failure logged; worker only
  std::string refusal;   // the data folder's last refusal logged, "" after a book packs; worker only
  bool databaseAway;     // the last scan could not read the database (logged once); worker only
};

// Makes the packs folder, removes what an interrupted pack left there and
// starts the worker, which scans at once.
bool catalogStart(Catalog* catalog, std::string* error);
// Asks for a scan now (SIGHUP); packing continues after it.
void catalogRescan(Catalog* catalog);
// Ends packing at the next page and joins the worker; nothing half packed is listed.
void catalogStop(Catalog* catalog);

// The ready books, in path order.
std::vector<CatalogBook> catalogReady(Catalog* catalog);
// The book of a name, ready or not; false when there is none.
bool catalogFind(Catalog* catalog, const std::string& name, CatalogBook* book);
std::string packedPath(const Catalog* catalog, const std::string& id, PackedFile file);

// The extensions of book files the service takes, compared without case.
bool bookFileExtension(const std::string& fileName);
