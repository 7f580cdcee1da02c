// The PDF reader over MuPDF: one process-wide context whose clones serve the
// calls, document information read from the page tree, pages drawn into
// pixels we allocate.
#include "books/pdf.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <mutex>

// ---- Contexts ----

namespace {

std::mutex gMupdfLocks[FZ_LOCK_MAX];
std::mutex gOneLock;
std::atomic<bool> gUseOneLock{false};

void lockMupdf(void*, int lock) { gMupdfLocks[lock].lock(); }
void unlockMupdf(void*, int lock) { gMupdfLocks[lock].unlock(); }
fz_locks_context gLocks{nullptr, lockMupdf, unlockMupdf};

// ---- MuPDF's memory ----

// All that MuPDF holds, every context together: a page whose images would
// take more (a huge JPEG 2000 image in a tiny file) fails instead of taking
// the process past the page budget. MuPDF answers a refused allocation by
// emptying its store of cached resources and trying once more.
constexpr u64 kMaxMupdfBytes = u64(320) << 20;
// Cached fonts and images kept between calls, within the limit above.
constexpr size_t kMupdfStoreBytes = size_t(64) << 20;
// Each block starts with its size, so that frees and reallocations can count.
constexpr size_t kBlockHeader = 16;

std::atomic<u64> gMupdfBytes{0};

bool takeMupdfBytes(u64 size) {
  if (gMupdfBytes.fetch_add(size) + size <= kMaxMupdfBytes) return true;
  gMupdfBytes.fetch_sub(size);
  return false;
}

size_t blockSize(void* p) {
  size_t size;
  memcpy(&size, static_cast<u8*>(p) - kBlockHeader, sizeof size);
  return size;
}

void* mupdfMalloc(void*, size_t size) {
  if (!takeMupdfBytes(size)) return nullptr;
  u8* block = static_cast<u8*>(malloc(size + kBlockHeader));
  if (!block) {
    gMupdfBytes.fetch_sub(size);
    return nullptr;
  }
  memcpy(block, &size, sizeof size);
  return block + kBlockHeader;
}

void mupdfFree(void*, void* p) {
  if (!p) return;
  gMupdfBytes.fetch_sub(blockSize(p));
  free(static_cast<u8*>(p) - kBlockHeader);
}

void* mupdfRealloc(void*, void* p, size_t size) {
  if (!p) return mupdfMalloc(nullptr, size);
  const size_t old = blockSize(p);
  if (size > old && !takeMupdfBytes(size - old)) return nullptr;
  u8* block = static_cast<u8*>(realloc(static_cast<u8*>(p) - kBlockHeader, size + kBlockHeader));
  if (!block) {
    if (size > old) gMupdfBytes.fetch_sub(size - old);
    return nullptr;
  }
  if (size < old) gMupdfBytes.fetch_sub(old - size);
  memcpy(block, &size, sizeof size);
  return block + kBlockHeader;
}

fz_alloc_context gAllocator{nullptr, mupdfMalloc, mupdfRealloc, mupdfFree};

// ---- JPEG 2000 images ----

// OpenJPEG decodes outside MuPDF's allocator, four bytes a sample of the
// whole image, before MuPDF sees a pixel: a page drawing one whose declared
// size would pass the limit is not drawn at all.
constexpr u32 kMaxXObjectDepth = 4;
constexpr u32 kMaxXObjectsLooked = 256;

u64 bigEndian(const u8* b, u32 size) {
  u64 value = 0;
  for (u32 i = 0; i < size; ++i) value = value << 8 | b[i];
  return value;
}

// From the codestream's size marker (inside a JP2 file's boxes as well).
u64 jpxDecodeBytes(const u8* b, u64 n) {
  for (u64 i = 0; i + 4 + 38 <= n; ++i) {
    if (b[i] != 0xFF || b[i + 1] != 0x4F || b[i + 2] != 0xFF || b[i + 3] != 0x51) continue;
    const u8* siz = b + i + 4;
    const u64 x = bigEndian(siz + 4, 4), y = bigEndian(siz + 8, 4), x0 = bigEndian(siz + 12, 4),
              y0 = bigEndian(siz + 16, 4), components = bigEndian(siz + 36, 2);
    // OpenJPEG's 32-bit samples, then MuPDF's pixmap of bytes.
    return (x > x0 ? x - x0 : 0) * (y > y0 ? y - y0 : 0) * components * 5;
  }
  return 0;
}

bool isJpx(fz_context* ctx, pdf_obj* image) {
  pdf_obj* filter = pdf_dict_get(ctx, image, PDF_NAME(Filter));
  if (pdf_name_eq(ctx, filter, PDF_NAME(JPXDecode))) return true;
  for (int i = 0; i < pdf_array_len(ctx, filter); ++i)
    if (pdf_name_eq(ctx, pdf_array_get(ctx, filter, i), PDF_NAME(JPXDecode))) return true;
  return false;
}

// The largest decode a JPEG 2000 image of these resources (and of the forms
// they draw, and of the images' soft masks) would take.
u64 largestJpx(fz_context* ctx, pdf_obj* resources, u32 depth, u32* looked) {
  pdf_obj* objects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  u64 largest = 0;
  for (int i = 0; i < pdf_dict_len(ctx, objects) && *looked < kMaxXObjectsLooked; ++i) {
    pdf_obj* object = pdf_dict_get_val(ctx, objects, i);
    ++*looked;
    pdf_obj* subtype = pdf_dict_get(ctx, object, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)) && depth < kMaxXObjectDepth && !pdf_mark_obj(ctx, object)) {
      // A throw leaves the mark on a document that is dropped at once.
      const u64 inner = largestJpx(ctx, pdf_dict_get(ctx, object, PDF_NAME(Resources)), depth + 1, looked);
      pdf_unmark_obj(ctx, object);
      largest = inner > largest ? inner : largest;
      continue;
    }
    if (!pdf_name_eq(ctx, subtype, PDF_NAME(Image))) continue;
    for (pdf_obj* image : {object, pdf_dict_get(ctx, object, PDF_NAME(SMask))}) {
      if (!image || !pdf_is_stream(ctx, image) || !isJpx(ctx, image)) continue;
      fz_buffer* raw = pdf_load_raw_stream(ctx, image);
      unsigned char* data = nullptr;
      const size_t size = fz_buffer_storage(ctx, raw, &data);
      const u64 bytes = jpxDecodeBytes(data, size);
      fz_drop_buffer(ctx, raw);
      largest = bytes > largest ? bytes : largest;
    }
  }
  return largest;
}

// Damaged files make MuPDF talk on the standard error; failures reach the
// caller as results instead.
void quiet(void*, const char*) {}

// Lives for the process: its store caches fonts and resources that the
// next document opened is likely to share.
fz_context* baseContext() {
  static fz_context* base = [] {
    fz_context* ctx = fz_new_context(&gAllocator, &gLocks, kMupdfStoreBytes);
    if (ctx) fz_set_warning_callback(ctx, quiet, nullptr), fz_set_error_callback(ctx, quiet, nullptr);
    return ctx;
  }();
  return base;
}

// The context of one call, with the serialising lock held in one-lock mode.
struct Call {
  fz_context* ctx = nullptr;
  bool cloned = false;
  std::unique_lock<std::mutex> serial;
};

void beginCall(Call* call) {
  fz_context* base = baseContext();
  if (!base) return;
  if (gUseOneLock.load()) {
    call->serial = std::unique_lock<std::mutex>(gOneLock);
    call->ctx = base;
    return;
  }
  call->ctx = fz_clone_context(base);
  call->cloned = call->ctx != nullptr;
  if (call->ctx) fz_set_warning_callback(call->ctx, quiet, nullptr), fz_set_error_callback(call->ctx, quiet, nullptr);
}

void endCall(Call* call) {
  if (call->cloned) fz_drop_context(call->ctx);
  *call = Call{};
}

// The page's box as drawn: crop box within the media box, turned by /Rotate.
fz_rect uprightBox(fz_context* ctx, pdf_obj* page) {
  fz_rect box;
  fz_matrix ctm;
  pdf_page_obj_transform(ctx, page, &box, &ctm);
  return fz_transform_rect(box, ctm);
}

bool usableSize(f32 w, f32 h) { return std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0; }

// Upright size of a page object; false when it cannot be read.
bool pageSize(fz_context* ctx, pdf_obj* page, f32* w, f32* h) {
  bool ok = page != nullptr;
  fz_try(ctx) {
    if (ok) {
      fz_rect box = uprightBox(ctx, page);
      *w = box.x1 - box.x0, *h = box.y1 - box.y0;
    }
  }
  fz_catch(ctx) { ok = false; }
  return ok && usableSize(*w, *h);
}

// The leaves of the page tree in document order, at most `count`. Walking
// the tree once is linear; looking each page up from the root is quadratic
// in a flat tree (a tenth of a second for a thousand pages). A node stays
// marked while its kids are walked, so a cycle in a damaged tree is cut.
void collectPages(fz_context* ctx, pdf_obj* node, pdf_obj** pages, u32 count, u32* found, u32 depth) {
  if (*found >= count || depth > 64 || !pdf_is_dict(ctx, node)) return;
  pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  if (!pdf_is_array(ctx, kids)) {
    pages[(*found)++] = node;
    return;
  }
  if (pdf_mark_obj(ctx, node)) return;
  int n = pdf_array_len(ctx, kids);
  for (int i = 0; i < n && *found < count; ++i) collectPages(ctx, pdf_array_get(ctx, kids, i), pages, count, found, depth + 1);
  pdf_unmark_obj(ctx, node);
}

pdf_obj* lookUpPage(fz_context* ctx, pdf_document* doc, u32 i) {
  pdf_obj* page = nullptr;
  fz_var(page);
  fz_try(ctx) { page = pdf_lookup_page_obj(ctx, doc, int(i)); }
  fz_catch(ctx) { page = nullptr; }
  return page;
}

// As many page objects as the walk finds; an exception from a damaged
// tree keeps those found before it.
u32 findPages(fz_context* ctx, pdf_document* doc, pdf_obj** pages, u32 count) {
  u32 found = 0;
  fz_try(ctx) { collectPages(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages"), pages, count, &found, 0); }
  fz_catch(ctx) {}
  return found;
}

// Every page's proportion; a page without a usable size takes its
// predecessor's, leading ones the first usable one, and with none at all A4.
void readShapes(Arena* arena, fz_context* ctx, pdf_document* doc, u32 count, PdfInfo* info) {
  f32* proportions = arenaPush<f32>(arena, count);
  Arena scratch{};
  pdf_obj** pages = arenaPush<pdf_obj*>(&scratch, count);
  u32 found = findPages(ctx, doc, pages, count);
  f32 firstWidth = 0, firstHeight = 0, last = 0;
  for (u32 i = 0; i < count; ++i) {
    // Pages the walk missed (a tree the count disagrees with) are looked up.
    pdf_obj* page = i < found ? pages[i] : lookUpPage(ctx, doc, i);
    f32 w = 0, h = 0;
    bool usable = pageSize(ctx, page, &w, &h);
    if (i == 0 && usable) firstWidth = w, firstHeight = h;
    if (usable) last = w / h;
    proportions[i] = last;
  }
  f32 fill = 0;
  for (u32 i = count; i-- > 0;) fill = proportions[i] > 0 ? proportions[i] : fill;
  if (fill <= 0) fill = 595.0f / 842.0f;
  for (u32 i = 0; i < count && proportions[i] <= 0; ++i) proportions[i] = fill;
  if (firstHeight <= 0) firstWidth = 842.0f * fill, firstHeight = 842.0f;
  *info = {count, proportions, firstWidth, firstHeight, nullptr, 0};
  arenaRelease(&scratch);
}

// Widens packed RGB to RGBA in the same buffer, from the last pixel back, so
// that no pixel is overwritten before it is read.
void rgbaFromRgbInPlace(u8* pixels, u64 count) {
  for (u64 i = count; i-- > 0;) {
    u8 r = pixels[3 * i], g = pixels[3 * i + 1], b = pixels[3 * i + 2];
    u8* out = pixels + 4 * i;
    out[0] = r, out[1] = g, out[2] = b, out[3] = 255;
  }
}

const char* fileName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* errorText(Arena* arena, PdfStatus status, const char* path) {
  const char* name = fileName(path ? path : "");
  switch (status) {
    case PdfOk: return nullptr;
    case PdfCannotOpen: return formatToArena(arena, "\"%s\" cannot be read as a PDF document.", name);
    case PdfEncrypted:
      return formatToArena(arena, "\"%s\" is protected by a password; this reader cannot open it.", name);
    case PdfNoPages: return formatToArena(arena, "\"%s\" has no pages.", name);
    case PdfTooManyPages: return formatToArena(arena, "\"%s\" has more pages than this reader can open.", name);
  }
  return nullptr;
}

}  // namespace

void pdfSetOneLock(bool oneLock) { gUseOneLock.store(oneLock); }

void pdfRenderSize(f32 width, f32 height, u32 longerSide, u32* outWidth, u32* outHeight) {
  *outWidth = 0, *outHeight = 0;
  if (!usableSize(width, height)) return;
  if (width > height) {
    *outWidth = longerSide;
    *outHeight = u32(f64(longerSide) * height / width);
  } else {
    *outWidth = u32(f64(longerSide) * width / height);
    *outHeight = longerSide;
  }
  // A sliver of a page still gets a row of pixels.
  if (*outWidth == 0) *outWidth = 1;
  if (*outHeight == 0) *outHeight = 1;
}

// ---- Document information ----

// A title cut to the limit at the start of a UTF-8 character.
const char* outlineTitle(Arena* arena, const char* title) {
  u64 n = title ? strlen(title) : 0;
  if (n > kMaxPdfOutlineTitle) {
    n = kMaxPdfOutlineTitle;
    while (n > 0 && (u8(title[n]) & 0xC0) == 0x80) --n;
  }
  char* copy = static_cast<char*>(arenaAlloc(arena, n + 1, 1));
  if (n) memcpy(copy, title, n);
  return copy;
}

// The outline's top level, in order: entries without a page in the document
// (links elsewhere, broken destinations) are left out. Walked item by item
// rather than loaded whole: only the top level is read, a /Next chain that
// loops ends at the step limit, and a damaged item ends the walk with the
// entries before it. (Loading it whole also leaks what it was building when
// a damaged outline makes it stop.)
void readOutline(Arena* arena, fz_context* ctx, pdf_document* doc, u32 pageCount, PdfInfo* info) {
  constexpr u32 kMaxSteps = 4 * kMaxPdfOutline;  // entries left out count too
  fz_outline_iterator* it = nullptr;
  PdfOutlineEntry* entries = arenaPush<PdfOutlineEntry>(arena, kMaxPdfOutline);
  u32 n = 0;
  fz_var(it);
  fz_var(n);
  fz_try(ctx) {
    it = fz_new_outline_iterator(ctx, &doc->super);
    for (u32 step = 0; it && n < kMaxPdfOutline && step < kMaxSteps; ++step) {
      const fz_outline_item* item = fz_outline_iterator_item(ctx, it);
      if (!item) break;
      if (item->uri && !fz_is_external_link(ctx, item->uri)) {
        float x = 0, y = 0;
        const fz_location at = fz_resolve_link(ctx, &doc->super, item->uri, &x, &y);
        const int page = at.page < 0 ? -1 : fz_page_number_from_location(ctx, &doc->super, at);
        if (page >= 0 && u32(page) < pageCount) entries[n++] = {outlineTitle(arena, item->title), u32(page)};
      }
      if (fz_outline_iterator_next(ctx, it) != 0) break;
    }
  }
  fz_always(ctx) { fz_drop_outline_iterator(ctx, it); }
  fz_catch(ctx) {}
  info->outline = n ? entries : nullptr;
  info->outlineCount = n;
}

// Reads the page tree only: no page is loaded, so a document of a thousand
// pages opens as quickly as its cross-reference table reads.
PdfStatus pdfReadInfo(Arena* arena, const char* path, PdfInfo* info, const char** error) {
  *info = {};
  if (error) *error = nullptr;
  Call call;
  beginCall(&call);
  fz_context* ctx = call.ctx;
  PdfStatus status = PdfCannotOpen;
  if (ctx && path) {
    pdf_document* doc = nullptr;
    fz_var(doc);
    fz_var(status);
    fz_try(ctx) {
      doc = pdf_open_document(ctx, path);
      int count = 0;
      if (pdf_needs_password(ctx, doc)) {
        status = PdfEncrypted;
      } else if ((count = pdf_count_pages(ctx, doc)) <= 0) {
        status = PdfNoPages;
      } else if (u32(count) > kMaxPdfPages) {
        status = PdfTooManyPages;
      } else {
        readShapes(arena, ctx, doc, u32(count), info);
        readOutline(arena, ctx, doc, u32(count), info);
        status = PdfOk;
      }
    }
    fz_always(ctx) {
      pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) {
      *info = {};
      status = PdfCannotOpen;
    }
  }
  endCall(&call);
  if (error) *error = errorText(arena, status, path);
  return status;
}

// ---- Rendering ----

PageImage pdfRenderPage(const char* path, u32 index, u32 longerSide) {
  if (!path || longerSide == 0 || longerSide > kMaxPdfRenderSide) return {};
  Call call;
  beginCall(&call);
  fz_context* ctx = call.ctx;
  PageImage image{};
  if (!ctx) return image;
  pdf_document* doc = nullptr;
  pdf_page* page = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  fz_var(doc), fz_var(page), fz_var(pixmap), fz_var(device), fz_var(image);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path);
    if (!pdf_needs_password(ctx, doc) && index < u32(pdf_count_pages(ctx, doc) > 0 ? pdf_count_pages(ctx, doc) : 0)) {
      // 1. The size: the upright page at the asked longer side
      page = pdf_load_page(ctx, doc, int(index));
      u32 looked = 0;
      if (largestJpx(ctx, pdf_page_resources(ctx, page), 0, &looked) > kMaxMupdfBytes)
        fz_throw(ctx, FZ_ERROR_GENERIC, "a JPEG 2000 image too large to decode");
      fz_rect box = fz_bound_page(ctx, &page->super);
      f32 w = box.x1 - box.x0, h = box.y1 - box.y0;
      u32 pw, ph;
      pdfRenderSize(w, h, longerSide, &pw, &ph);
      // 2. White paper in pixels of our own, so the caller frees them as
      // any image. MuPDF draws RGB without alpha faster (by a tenth); the
      // rows go in the front three quarters and are widened in place after.
      if (pw > 0 && ph > 0) image.pixels = static_cast<u8*>(malloc(u64(pw) * ph * 4));
      if (image.pixels) {
        image.width = pw, image.height = ph, image.channels = 4;
        pixmap = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), int(pw), int(ph), nullptr, 0, int(pw * 3), image.pixels);
        fz_clear_pixmap_with_value(ctx, pixmap, 255);
        // 3. Draw, stretching each axis to land exactly on the pixel size
        fz_matrix ctm = fz_concat(fz_translate(-box.x0, -box.y0), fz_scale(f32(pw) / w, f32(ph) / h));
        device = fz_new_draw_device(ctx, fz_identity, pixmap);
        fz_run_page(ctx, &page->super, device, ctm, nullptr);
        fz_close_device(ctx, device);
        rgbaFromRgbInPlace(image.pixels, u64(pw) * ph);
      }
    }
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_pixmap(ctx, pixmap);
    fz_drop_page(ctx, page ? &page->super : nullptr);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    free(image.pixels);
    image = {};
  }
  endCall(&call);
  return image;
}
