// PDF documents made in the tests with MuPDF's own writer: each page one
// colour edge to edge, so a drawn page is told apart by a pixel.
#pragma once

#include "base/base.h"

#include <cstdio>
#include <cstring>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <string>
#include <vector>

struct ColourPage {
  f32 width, height;  // in points
  u8 r, g, b;
};

// False when MuPDF could not write the file.
inline bool writeColourPdf(const std::string& path, const std::vector<ColourPage>& pages) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return false;
  pdf_document* doc = nullptr;
  fz_var(doc);
  bool ok = true;
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    for (const ColourPage& p : pages) {
      char text[128];
      int n = snprintf(text, sizeof text, "%.4f %.4f %.4f rg 0 0 %.2f %.2f re f", p.r / 255.0, p.g / 255.0,
                       p.b / 255.0, f64(p.width), f64(p.height));
      fz_buffer* contents = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const u8*>(text), size_t(n));
      pdf_obj* resources = pdf_new_dict(ctx, doc, 1);
      pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, p.width, p.height), 0, resources, contents);
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      pdf_drop_obj(ctx, resources);
      fz_drop_buffer(ctx, contents);
    }
    pdf_write_options options = pdf_default_write_options;
    pdf_save_document(ctx, doc, path.c_str(), &options);
  }
  fz_always(ctx) { pdf_drop_document(ctx, doc); }
  fz_catch(ctx) { ok = false; }
  fz_drop_context(ctx);
  return ok;
}

// ---- Hostile images ----

inline void appendBigEndian(std::vector<u8>* b, u32 value, u32 size) {
  for (u32 i = 0; i < size; ++i) b->push_back(u8(value >> (8 * (size - 1 - i))));
}

inline void putBigEndian(std::vector<u8>* b, u64 at, u32 value, u32 size) {
  for (u32 i = 0; i < size; ++i) (*b)[at + i] = u8(value >> (8 * (size - 1 - i)));
}

// A codestream whose size marker declares side x side samples of one
// component in one tile, followed by six empty packets.
inline std::vector<u8> jpeg2000Declaring(u32 side) {
  std::vector<u8> j = {0xFF, 0x4F, 0xFF, 0x51};
  appendBigEndian(&j, 41, 2);
  appendBigEndian(&j, 0, 2);                                   // capabilities
  appendBigEndian(&j, side, 4), appendBigEndian(&j, side, 4);  // image size
  appendBigEndian(&j, 0, 4), appendBigEndian(&j, 0, 4);        // image offset
  appendBigEndian(&j, side, 4), appendBigEndian(&j, side, 4);  // tile size
  appendBigEndian(&j, 0, 4), appendBigEndian(&j, 0, 4);        // tile offset
  appendBigEndian(&j, 1, 2);                                   // one component
  j.push_back(7), j.push_back(1), j.push_back(1);              // 8 bits, no subsampling
  const u8 cod[] = {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 1};
  j.insert(j.end(), cod, cod + sizeof cod);
  j.push_back(0xFF), j.push_back(0x5C), appendBigEndian(&j, 19, 2), j.push_back(0x40);
  for (int i = 0; i < 16; ++i) j.push_back(u8(8 << 3));
  const u64 tile = j.size();
  const u8 sot[] = {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1};
  j.insert(j.end(), sot, sot + sizeof sot);
  j.push_back(0xFF), j.push_back(0x93);
  for (int i = 0; i < 6; ++i) j.push_back(0);
  putBigEndian(&j, tile + 6, u32(j.size() - tile), 4);
  j.push_back(0xFF), j.push_back(0xD9);
  return j;
}

// A PDF of these objects, numbered from 1 (the first is the catalog), with
// its cross-reference table; offsets counted as written.
inline std::vector<u8> pdfOfObjects(const std::vector<std::string>& bodies) {
  std::string text = "%PDF-1.7\n";
  std::vector<u64> offsets;
  for (u64 i = 0; i < bodies.size(); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const u64 xref = text.size();
  text += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (u64 at : offsets) {
    char line[32];
    snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(at));
    text += line;
  }
  text += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  return std::vector<u8>(text.begin(), text.end());
}

// A one-page PDF whose page draws an encoded image over its whole square
// box: by default a JPEG 2000 codestream of side x side grey samples.
inline std::vector<u8> pdfOfImage(const std::vector<u8>& encoded, u32 side, const char* colourSpace = "/DeviceGray",
                                  const char* filter = "/JPXDecode") {
  std::vector<std::string> objects;
  auto object = [&](const std::string& body) { objects.push_back(body); };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Resources << /XObject << /I 5 0 R >> >> "
         "/Contents 4 0 R >>");
  const std::string draw = "q 600 0 0 600 0 0 cm /I Do Q";
  object("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
  object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side) +
         " /ColorSpace " + colourSpace + " /BitsPerComponent 8 /Filter " + filter + " /Length " +
         std::to_string(encoded.size()) + " >>\nstream\n" + std::string(encoded.begin(), encoded.end()) + "\nendstream");
  return pdfOfObjects(objects);
}

// ---- Outlines ----

struct OutlineItem {
  std::string title;          // written as a PDF literal string; keep it free of parentheses and backslashes
  i32 page;                   // 0-based page it leads to; -1: a link out of the document instead
  std::vector<OutlineItem> children;
};

// A document of pageCount blank A5 pages whose outline lists items at its top
// level (children nested under them); loop: the last top-level item's /Next
// points back at the first, as a damaged file's may.
// colours: one per page, filling it (each page then has contents of its own).
inline std::vector<u8> pdfWithOutline(u32 pageCount, const std::vector<OutlineItem>& items, bool loop = false,
                                      const std::vector<ColourPage>& colours = {}) {
  // Objects: 1 catalog, 2 page tree, 3 outline root, 4 shared contents, then
  // the pages, their own contents when coloured, then the items in depth-first order.
  const bool coloured = colours.size() == pageCount && pageCount > 0;
  const u32 firstPage = 5, firstContents = firstPage + pageCount;
  std::vector<std::string> bodies(4 + pageCount * (coloured ? 2 : 1));
  std::string kids;
  for (u32 i = 0; i < pageCount; ++i) {
    kids += std::to_string(firstPage + i) + " 0 R ";
    const u32 contents = coloured ? firstContents + i : 4;
    bodies[4 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Contents " + std::to_string(contents) +
                    " 0 R >>";
    if (!coloured) continue;
    char fill[96];
    snprintf(fill, sizeof fill, "%.4f %.4f %.4f rg 0 0 420 595 re f", colours[i].r / 255.0, colours[i].g / 255.0,
             colours[i].b / 255.0);
    bodies[4 + pageCount + i] = "<< /Length " + std::to_string(strlen(fill)) + " >>\nstream\n" + fill + "\nendstream";
  }
  bodies[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>";
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>";
  bodies[3] = "<< /Length 0 >>\nstream\n\nendstream";
  // Numbers every item first, then writes each with its links.
  struct Placed {
    const OutlineItem* item;
    u32 number, parent, prev, next, first, last;
  };
  std::vector<Placed> placed;
  auto place = [&](auto&& self, const std::vector<OutlineItem>& level, u32 parent) -> std::pair<u32, u32> {
    std::vector<size_t> at;
    for (const OutlineItem& item : level) {
      at.push_back(placed.size());
      placed.push_back({&item, u32(bodies.size() + placed.size() + 1), parent, 0, 0, 0, 0});
      const auto [first, last] = self(self, item.children, placed[at.back()].number);
      placed[at.back()].first = first, placed[at.back()].last = last;
    }
    for (size_t k = 0; k < at.size(); ++k) {
      if (k > 0) placed[at[k]].prev = placed[at[k - 1]].number;
      if (k + 1 < at.size()) placed[at[k]].next = placed[at[k + 1]].number;
    }
    if (at.empty()) return {0u, 0u};
    return {placed[at.front()].number, placed[at.back()].number};
  };
  const auto [first, last] = place(place, items, 3);
  for (Placed& p : placed)
    if (loop && p.number == last) p.next = first;
  bodies[2] = "<< /Type /Outlines" + (first ? " /First " + std::to_string(first) + " 0 R /Last " +
                                                  std::to_string(last) + " 0 R" : std::string()) +
              " /Count " + std::to_string(items.size()) + " >>";
  for (const Placed& p : placed) {
    std::string body = "<< /Title (" + p.item->title + ") /Parent " + std::to_string(p.parent) + " 0 R";
    if (p.prev) body += " /Prev " + std::to_string(p.prev) + " 0 R";
    if (p.next) body += " /Next " + std::to_string(p.next) + " 0 R";
    if (p.first) body += " /First " + std::to_string(p.first) + " 0 R /Last " + std::to_string(p.last) + " 0 R /Count 1";
    if (p.item->page >= 0) body += " /Dest [" + std::to_string(firstPage + u32(p.item->page)) + " 0 R /Fit]";
    else body += " /A << /S /URI /URI (https://example.org/) >>";
    bodies.push_back(body + " >>");
  }
  return pdfOfObjects(bodies);
}
