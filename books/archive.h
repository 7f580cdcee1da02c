// Comic archives of the other kinds (".cbr" RAR, ".cb7" 7z, ".cbt" tar, and
// whatever else libarchive reads), with the page rules of the zip reader:
// natural name order, only entries that start like an image, measured from
// their first bytes, read by their position in the archive. These formats are
// read front to back, so reading a page walks the archive up to its entry;
// for the kinds that may be solid (7z, RAR) the pages passed on the way are
// kept and the walk goes on from where the last one stopped.
//
// What the book-kind engine wraps around this module:
//   open        -> archiveOpen: pageCount and proportions (title = file stem);
//                  on failure a sentence for the user naming the file
//   read page i -> archiveReadPage(path, book.pages[i], maxSide)
//   read cover  -> archiveReadCover
#pragma once

#include "books/cbz.h"  // CbzBook and CbzPage: the same records serve every archive kind

// Lists and measures the pages, keeping the first ones of an archive that may
// be solid for the reads that follow; CbzPage.entry is the entry's position in the
// archive. On failure the book stays zero-filled and *error (when asked for)
// names the file and the reason, in the arena.
CbzStatus archiveOpen(Arena* arena, const char* path, CbzBook* book, const char** error);
// Upright RGBA on white (heap, freeImage), reduced to maxSide when larger (0:
// no limit); empty when the page fails.
PageImage archiveReadPage(const char* path, const CbzPage& page, u32 maxSide);
PageImage archiveReadCover(const char* path, u32 maxSide);
// How many page reads have begun a pass at the archive's start (covers
// included): tests see from it whether a solid archive's pages took one pass.
u64 archivePagePasses();
