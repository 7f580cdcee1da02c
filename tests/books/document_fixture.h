// PDF documents made in the tests with MuPDF's own writer: each page one
// colour edge to edge, so a drawn page is told apart by a pixel.
#pragma once

#include "base/base.h"

#include <cstdio>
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
