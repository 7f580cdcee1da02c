// PDF documents, rendered on the CPU by MuPDF onto white paper. Like the
// archive reader, every call opens the document anew from its path, so the
// page loader, the thumbnail builder and the cover worker may call at once.
//
// What the book-kind engine wraps around this module:
//   open        -> pdfReadInfo: page count, each page's proportion, the first
//                  page's size (title = the file stem, chosen by the caller);
//                  on failure a sentence for the user naming the file
//   read page i -> pdfRenderPage(path, i, 4096): RGBA, longer side 4096
//   read cover  -> pdfRenderPage(path, 0, cover size)
#pragma once

#include "base/base.h"

// A document claiming more pages is refused: the count decides an allocation.
constexpr u32 kMaxPdfPages = 100000;
// The longest side a page is rendered at (a 16384-pixel square is 1 GB).
constexpr u32 kMaxPdfRenderSide = 16384;

// Outline entries read at most: what the sidebar's contents list can show.
constexpr u32 kMaxPdfOutline = 80;
// Bytes of an outline title kept; a longer one is cut at a character's start.
constexpr u32 kMaxPdfOutlineTitle = 256;

struct PdfOutlineEntry {
  const char* title;  // UTF-8 in the caller's arena; may be empty
  u32 page;           // the page it leads to
};

struct PdfInfo {
  u32 pageCount;
  f32* proportions;               // pageCount width / height, rotation applied; in the caller's arena
  f32 firstWidth, firstHeight;    // page 0 upright, in points
  PdfOutlineEntry* outline;       // the outline's top level, entries that lead to a page; in the caller's arena
  u32 outlineCount;               // at most kMaxPdfOutline
};

enum PdfStatus : u32 {
  PdfOk = 0,
  PdfCannotOpen,  // missing, unreadable, not a PDF or damaged beyond repair
  PdfEncrypted,   // needs a password
  PdfNoPages,
  PdfTooManyPages,
};

// Reads what describes the document, its outline's top level included,
// without rendering anything. On failure
// the info stays zero-filled and *error (when asked for) is a sentence for
// the user, in the arena.
PdfStatus pdfReadInfo(Arena* arena, const char* path, PdfInfo* info, const char** error);
// RGBA on white (heap, freeImage) whose longer side is longerSide; empty when
// the index is not below the page count or anything fails.
PageImage pdfRenderPage(const char* path, u32 index, u32 longerSide);
// The pixel size a page of (width, height) is rendered at: the longer side
// as asked, the shorter one in proportion, truncated.
void pdfRenderSize(f32 width, f32 height, u32 longerSide, u32* outWidth, u32* outHeight);

// How calls from several threads share MuPDF. By default each call works in
// its own clone of one context, the clones sharing the resource store under
// MuPDF's locks; with oneLock every call is serialised on a single context.
// Kept switchable so the two can be measured against each other.
void pdfSetOneLock(bool oneLock);
