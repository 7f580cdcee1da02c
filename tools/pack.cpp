// The packer's work: sources in natural name order with the unusable ones left
// out, spreads, images fitted to their pages, per-page layer kinds, JPEG XL
// encoding on every core, cover and thumbnail atlas, written through the
// container writer into a temporary file beside the output.
#include "tools/pack.h"

#include "books/book.h"
#include "books/cbz.h"
#include "books/container.h"
#include "books/decode.h"
#include "books/engine.h"
#include "tools/vmbwrite.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

// ---- Sources ----

// The images of a folder or an archive, in page order once measured; or the
// pages of a book that only its engine can draw (documents, containers).
struct PackSource {
  zip_t* zip;             // null for a folder
  std::string folder;     // a folder's path, or where a read-once archive's entries were extracted
  std::vector<std::string> names;
  std::vector<u64> zipIndices;  // parallel to names for an archive
  std::vector<std::string> files;  // parallel to names for an extracted archive: file names in folder
  std::vector<ImageInfo> infos; // parallel to names once measured
  const BookEngine* engine;     // pages come as pixels from this engine; names are "page N"
  std::string enginePath;
  bool extracted;               // folder is ours and goes when packing ends
  std::string damage;           // an archive readable only up to a point: where it ends
};

static std::string reasonOf(int error) { return strerror(error); }

static bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The bytes of source i, or false with the reason. Archive entries are read
// past their declared size: the library checks an entry's CRC only on a read
// after its end.
static bool loadSource(const PackSource& source, u32 i, std::vector<u8>* bytes, std::string* reason) {
  bytes->clear();
  if (!source.zip) {
    u64 size = 0;
    const std::string& file = source.files.empty() ? source.names[i] : source.files[i];
    u8* data = readWholeFile((source.folder + "/" + file).c_str(), &size);
    if (!data) *reason = "cannot read it: " + reasonOf(errno);
    else bytes->assign(data, data + size);
    free(data);
    return data != nullptr;
  }
  zip_stat_t info;
  if (zip_stat_index(source.zip, source.zipIndices[i], 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE)) {
    *reason = std::string("damaged entry: ") + zip_strerror(source.zip);
    return false;
  }
  if (info.size > kMaxEntryBytes) {
    *reason = "declares " + std::to_string(info.size) + " bytes, over the limit of " +
              std::to_string(kMaxEntryBytes >> 20) + " MiB for one image";
    return false;
  }
  zip_file_t* file = zip_fopen_index(source.zip, source.zipIndices[i], 0);
  if (!file) {
    *reason = std::string("cannot read it: ") + zip_strerror(source.zip);
    return false;
  }
  bytes->resize(info.size + 1);
  i64 got = zip_fread(file, bytes->data(), info.size + 1);
  u8 past = 0;
  if (got == i64(info.size)) got = zip_fread(file, &past, 1) == 0 ? got : -1;
  bool ok = got == i64(info.size);
  if (!ok) *reason = got < 0 ? std::string("damaged entry: ") + zip_file_strerror(file) : "damaged entry: wrong size";
  zip_fclose(file);
  bytes->resize(ok ? info.size : 0);
  return ok;
}

static bool listFolder(PackSource* source, const PackOptions& o, std::string* error) {
  source->folder = o.input;
  DIR* dir = opendir(o.input.c_str());
  if (!dir) {
    *error = "cannot read the folder " + o.input + ": " + reasonOf(errno);
    return false;
  }
  struct stat output;
  bool outputExists = stat(o.output.c_str(), &output) == 0;
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    struct stat info;
    if (stat((o.input + "/" + entry->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (outputExists && sameFile(info, output)) {
      // A book from an earlier run is passed over; anything else would be overwritten.
      u64 size = 0;
      u8* bytes = readWholeFile(o.output.c_str(), &size);
      bool book = bytes && size >= kBookMagicSize && memcmp(bytes, kBookMagic, kBookMagicSize) == 0;
      free(bytes);
      if (book) continue;
      *error = "will not write " + o.output + ": it is one of the input images";
      ok = false;
      break;
    }
    source->names.push_back(entry->d_name);
  }
  closedir(dir);
  return ok;
}

static bool listArchive(PackSource* source, const PackOptions& o, std::string* error) {
  int code = 0;
  source->zip = zip_open(o.input.c_str(), ZIP_RDONLY, &code);
  if (!source->zip) {
    zip_error_t z;
    zip_error_init_with_code(&z, code);
    *error = "cannot open the archive " + o.input + ": " + zip_error_strerror(&z);
    zip_error_fini(&z);
    return false;
  }
  i64 count = zip_get_num_entries(source->zip, 0);
  for (i64 i = 0; i < count; ++i) {
    const char* name = zip_get_name(source->zip, u64(i), 0);
    u64 length = name ? strlen(name) : 0;
    if (name && length && name[length - 1] != '/') {
      source->names.push_back(name);
      source->zipIndices.push_back(u64(i));
    }
  }
  return true;
}

// RAR, 7z and tar archives are read front to back: every entry that may be a
// page is copied out once into a folder of our own, so that each page is then
// one file read, and JPEG pages keep their own bytes.
static bool extractArchive(PackSource* source, const PackOptions& o, std::string* error) {
  char folder[] = "/tmp/vmbpack-XXXXXX";
  if (!mkdtemp(folder)) {
    *error = "cannot make a temporary folder: " + reasonOf(errno);
    return false;
  }
  source->folder = folder;
  source->extracted = true;
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  bool ok = archive_read_open_filename(a, o.input.c_str(), 1 << 16) == ARCHIVE_OK;
  if (!ok) *error = "cannot open the archive " + o.input + ": " + (archive_error_string(a) ? archive_error_string(a) : "");
  archive_entry* entry = nullptr;
  std::vector<u8> buffer(1 << 16);
  while (ok) {
    int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      // What was extracted so far still makes a book; the damage is reported.
      if (source->names.empty()) ok = false, *error = "cannot read the archive " + o.input;
      else source->damage = "the rest of the archive: damaged after entry " + std::to_string(source->names.size());
      break;
    }
    const char* name = archive_entry_pathname(entry);
    if (!name || archive_entry_filetype(entry) != AE_IFREG || !archiveNameMayBePage(name)) continue;
    if (archive_entry_size_is_set(entry) && u64(archive_entry_size(entry)) > kMaxEntryBytes) continue;
    std::string file = std::to_string(source->names.size());
    FILE* out = fopen((source->folder + "/" + file).c_str(), "wb");
    if (!out) {
      *error = "cannot write into " + source->folder + ": " + reasonOf(errno);
      ok = false;
      break;
    }
    u64 total = 0;
    la_ssize_t got = 0;
    while ((got = archive_read_data(a, buffer.data(), buffer.size())) > 0 && total <= kMaxEntryBytes) {
      total += u64(got);
      fwrite(buffer.data(), 1, size_t(got), out);
    }
    bool written = fclose(out) == 0 && got == 0;
    if (!written) {
      // A damaged entry is left out here as measuring would leave it out.
      remove((source->folder + "/" + file).c_str());
      continue;
    }
    source->names.push_back(name);
    source->files.push_back(file);
  }
  archive_read_free(a);
  return ok;
}

// Documents and containers give their pages only as pixels, through their engine.
static bool listEnginePages(PackSource* source, const PackOptions& o, const BookEngine* engine, std::string* error) {
  Arena scratch{};
  BookInfo info = engine->open(&scratch, o.input.c_str());
  bool ok = info.status == EngineOk && (info.proportions ? info.sourceCount : info.book.pageCount) > 0;
  if (!ok) *error = info.error ? info.error : "cannot read " + o.input + " as a book";
  u32 count = ok ? (info.proportions ? info.sourceCount : info.book.pageCount) : 0;
  for (u32 i = 0; i < count; ++i) {
    f32 proportion = info.proportions ? info.proportions[i] : info.book.pageWidth / info.book.pageHeight;
    if (!(proportion > 0.01f && proportion < 100.0f)) proportion = 0.7f;
    ImageInfo page{};
    page.height = 1000, page.width = std::max(1u, u32(std::lround(1000 * proportion)));
    page.orientation = 1;
    source->names.push_back("page " + std::to_string(i + 1));
    source->infos.push_back(page);
  }
  arenaRelease(&scratch);
  source->engine = engine;
  source->enginePath = o.input;
  return ok;
}

static void removeExtracted(PackSource* source) {
  if (!source->extracted) return;
  for (const std::string& file : source->files) remove((source->folder + "/" + file).c_str());
  rmdir(source->folder.c_str());
  source->extracted = false;
}

// Opens the input and puts its entries in page order.
static bool openSource(PackSource* source, const PackOptions& o, std::string* error) {
  struct stat input;
  if (stat(o.input.c_str(), &input) != 0) {
    *error = "cannot read " + o.input + ": " + reasonOf(errno);
    return false;
  }
  struct stat output;
  if (stat(o.output.c_str(), &output) == 0) {
    if (S_ISDIR(output.st_mode)) {
      *error = "cannot write " + o.output + ": it is a folder";
      return false;
    }
    if (sameFile(input, output)) {
      *error = "will not write " + o.output + ": it is the input";
      return false;
    }
  }
  const BookEngine* engine = S_ISDIR(input.st_mode) ? nullptr : bookEngineFor(o.input.c_str());
  if (engine && (engine->kind == BookPdf || engine->kind == BookContainer))
    return listEnginePages(source, o, engine, error);
  bool ok = S_ISDIR(input.st_mode)        ? listFolder(source, o, error)
            : engine && engine->kind == BookArchive ? extractArchive(source, o, error)
                                                    : listArchive(source, o, error);
  if (!ok) return false;
  std::vector<u32> order(source->names.size());
  for (u32 i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](u32 a, u32 b) { return compareNames(source->names[a].c_str(), source->names[b].c_str()) < 0; });
  PackSource sorted = *source;
  sorted.names.clear(), sorted.zipIndices.clear(), sorted.files.clear();
  for (u32 i : order) {
    sorted.names.push_back(source->names[i]);
    if (source->zip) sorted.zipIndices.push_back(source->zipIndices[i]);
    if (!source->files.empty()) sorted.files.push_back(source->files[i]);
  }
  *source = sorted;
  return true;
}

// Why an entry cannot become a page, or "" when it can. The whole image is
// decoded (small) so that damage deep in the data is found before the book
// is laid out.
static std::string checkEntry(const std::vector<u8>& bytes, ImageInfo* info) {
  if (imageFormatOf(bytes.data(), bytes.size()) == ImageUnknown) return "not an image";
  if (!readImageInfo(bytes.data(), bytes.size(), info)) return "damaged image: its header cannot be read";
  if (u64(info->width) * info->height > kMaxImagePixels)
    return std::to_string(info->width) + " x " + std::to_string(info->height) + " pixels, over the limit of " +
           std::to_string(kMaxImagePixels) + " pixels";
  if (decodePeakBytes(bytes.data(), bytes.size(), 256) > kMaxDecodeBytes)
    return std::to_string(info->width) + " x " + std::to_string(info->height) +
           " pixels, too large to decode within " + std::to_string(kMaxDecodeBytes >> 20) + " MiB";
  PageImage probe = decodeImageReduced(bytes.data(), bytes.size(), 256);
  bool decoded = probe.pixels != nullptr;
  freeImage(&probe);
  return decoded ? "" : "damaged image: its pixels cannot be decoded";
}

// Keeps only the sources that can become pages; reports the others, or
// fails on the first of them when strict.
static bool measureSources(PackSource* source, const PackOptions& o, PackReport* report, std::string* error) {
  if (source->engine) return true;  // measured by their engine; a page that fails fails the book
  PackSource kept = *source;
  kept.names.clear(), kept.zipIndices.clear(), kept.files.clear(), kept.infos.clear();
  std::vector<u8> bytes;
  for (u32 i = 0; i < source->names.size(); ++i) {
    ImageInfo info{};
    std::string reason;
    if (loadSource(*source, i, &bytes, &reason)) reason = checkEntry(bytes, &info);
    if (!reason.empty()) {
      if (o.strict) {
        *error = source->names[i] + ": " + reason;
        return false;
      }
      report->leftOut.push_back(source->names[i] + ": " + reason);
      continue;
    }
    kept.names.push_back(source->names[i]);
    if (source->zip) kept.zipIndices.push_back(source->zipIndices[i]);
    if (!source->files.empty()) kept.files.push_back(source->files[i]);
    kept.infos.push_back(info);
  }
  *source = kept;
  return true;
}

// ---- Pixels ----

u32 layerKindForImage(const PageImage& image) {
  bool bilevel = true, grey = true;
  u64 count = u64(image.width) * image.height;
  for (u64 i = 0; i < count && grey; ++i) {
    const u8* p = image.pixels + 4 * i;
    if (p[3] != 255) return LayerColour;
    grey = p[0] == p[1] && p[1] == p[2];
    bilevel = bilevel && (p[0] == 0 || p[0] == 255);
  }
  if (!grey) return LayerColour;
  return bilevel ? LayerBlackAndWhite : LayerGreyscale;
}

CanvasFit fitOnCanvas(u32 width, u32 height, f32 proportion) {
  f64 own = f64(width) / f64(height);
  if (!(proportion > 0) || std::fabs(own / proportion - 1) <= 0.01) return {width, height, 0, 0};
  CanvasFit fit{width, height, 0, 0};
  if (own > proportion) fit.height = std::max(height, u32(std::lround(width / f64(proportion))));
  else fit.width = std::max(width, u32(std::lround(height * f64(proportion))));
  fit.x = (fit.width - width) / 2, fit.y = (fit.height - height) / 2;
  return fit;
}

static PageImage whiteImage(u32 width, u32 height) {
  PageImage out{nullptr, width, height, 4};
  out.pixels = static_cast<u8*>(malloc(u64(width) * height * 4));
  if (out.pixels) memset(out.pixels, 255, u64(width) * height * 4);
  else out = {};
  return out;
}

// The image centred on white paper of the canvas's size; takes the image.
static PageImage placeOnCanvas(PageImage image, const CanvasFit& fit) {
  if (!image.pixels || (fit.width == image.width && fit.height == image.height)) return image;
  PageImage canvas = whiteImage(fit.width, fit.height);
  for (u32 y = 0; canvas.pixels && y < image.height; ++y)
    memcpy(canvas.pixels + ((u64(fit.y) + y) * fit.width + fit.x) * 4, image.pixels + u64(y) * image.width * 4,
           u64(image.width) * 4);
  freeImage(&image);
  return canvas;
}

static PageImage cropColumns(const PageImage& image, u32 x0, u32 x1) {
  PageImage out{};
  out.width = x1 - x0, out.height = image.height, out.channels = 4;
  out.pixels = static_cast<u8*>(malloc(u64(out.width) * out.height * 4));
  if (!out.pixels) return {};
  for (u32 y = 0; y < image.height; ++y)
    memcpy(out.pixels + u64(y) * out.width * 4, image.pixels + (u64(y) * image.width + x0) * 4, u64(out.width) * 4);
  return out;
}

// Area average of the source over each target pixel, written at (x, y) of a
// target image `stride` pixels wide.
static void drawScaled(const PageImage& from, u8* target, u32 stride, u32 x, u32 y, u32 w, u32 h) {
  for (u32 ty = 0; ty < h; ++ty) {
    u64 sy0 = u64(ty) * from.height / h, sy1 = std::max<u64>(sy0 + 1, u64(ty + 1) * from.height / h);
    for (u32 tx = 0; tx < w; ++tx) {
      u64 sx0 = u64(tx) * from.width / w, sx1 = std::max<u64>(sx0 + 1, u64(tx + 1) * from.width / w);
      u64 sum[4] = {}, n = (sy1 - sy0) * (sx1 - sx0);
      for (u64 sy = sy0; sy < sy1; ++sy)
        for (u64 sx = sx0; sx < sx1; ++sx)
          for (u32 c = 0; c < 4; ++c) sum[c] += from.pixels[(sy * from.width + sx) * 4 + c];
      u8* p = target + (u64(y + ty) * stride + x + tx) * 4;
      for (u32 c = 0; c < 4; ++c) p[c] = u8((sum[c] + n / 2) / n);
    }
  }
}

// Packs opaque RGBA in place into the 1 or 3 channels a layer kind is
// encoded with; the image is not usable as RGBA afterwards.
static u32 packChannelsInPlace(PageImage* image, u32 kind) {
  u32 channels = channelsForLayerKind(kind) == 1 ? 1 : 3;
  u64 count = u64(image->width) * image->height;
  for (u64 i = 0; i < count; ++i)
    for (u32 c = 0; c < channels; ++c) image->pixels[i * channels + c] = image->pixels[4 * i + c];
  return channels;
}

// ---- JPEG XL ----

static std::vector<u8> collectOutput(JxlEncoder* enc, bool ok) {
  std::vector<u8> out(ok ? 65536 : 0);
  u64 used = 0;
  JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
  while (ok && status == JXL_ENC_NEED_MORE_OUTPUT) {
    u8* next = out.data() + used;
    size_t avail = out.size() - used;
    status = JxlEncoderProcessOutput(enc, &next, &avail);
    used = u64(next - out.data());
    if (status == JXL_ENC_NEED_MORE_OUTPUT) out.resize(out.size() * 2);
  }
  out.resize(ok && status == JXL_ENC_SUCCESS ? used : 0);
  return out;
}

std::vector<u8> encodeJxl(const u8* pixels, u32 width, u32 height, u32 channels, f32 distance, u32 effort) {
  return encodeJxlPart(pixels, width, height, {0, 0, width, height}, channels, distance, effort, 0);
}

std::vector<u8> encodeJxlPart(const u8* pixels, u32 width, u32 height, JxlPart part, u32 channels, f32 distance,
                              u32 effort, u32 decodingSpeed) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  void* runner = JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
  JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = width, info.ysize = height;
  info.bits_per_sample = 8;
  info.num_color_channels = channels < 3 ? 1 : 3;
  info.num_extra_channels = channels == 4 ? 1 : 0;
  info.alpha_bits = channels == 4 ? 8 : 0;
  info.uses_original_profile = distance == 0 ? JXL_TRUE : JXL_FALSE;
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, channels < 3 ? JXL_TRUE : JXL_FALSE);
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlFrameHeader header;
  JxlEncoderInitFrameHeader(&header);
  const bool whole = part.x == 0 && part.y == 0 && part.width == width && part.height == height;
  header.layer_info.have_crop = whole ? JXL_FALSE : JXL_TRUE;
  header.layer_info.crop_x0 = i32(part.x), header.layer_info.crop_y0 = i32(part.y);
  header.layer_info.xsize = part.width, header.layer_info.ysize = part.height;
  const bool inside = part.width > 0 && part.height > 0 && part.x + part.width <= width && part.y + part.height <= height;
  std::vector<u8> rows;
  if (inside && !whole) {
    const u64 rowBytes = u64(part.width) * channels;
    rows.resize(rowBytes * part.height);
    for (u32 y = 0; y < part.height; ++y)
      memcpy(&rows[y * rowBytes], pixels + ((u64(part.y) + y) * width + part.x) * channels, rowBytes);
  }
  const u8* first = whole ? pixels : rows.data();
  const u64 bytes = u64(part.width) * part.height * channels;
  bool ok = inside && JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS &&
            JxlEncoderSetColorEncoding(enc, &colour) == JXL_ENC_SUCCESS &&
            JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, effort) == JXL_ENC_SUCCESS &&
            JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_DECODING_SPEED, decodingSpeed) ==
                JXL_ENC_SUCCESS &&
            (distance == 0 ? JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                           : JxlEncoderSetFrameDistance(settings, distance)) == JXL_ENC_SUCCESS &&
            JxlEncoderSetFrameHeader(settings, &header) == JXL_ENC_SUCCESS &&
            JxlEncoderAddImageFrame(settings, &format, first, bytes) == JXL_ENC_SUCCESS;
  JxlEncoderCloseInput(enc);
  std::vector<u8> out = collectOutput(enc, ok);
  JxlThreadParallelRunnerDestroy(runner);
  JxlEncoderDestroy(enc);
  return out;
}

static std::vector<u8> transcodeJpeg(const u8* jpeg, u64 size, u32 effort, bool keepFile) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  void* runner = JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
  JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner);
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  bool ok = JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, effort) == JXL_ENC_SUCCESS &&
            (!keepFile || JxlEncoderStoreJPEGMetadata(enc, JXL_TRUE) == JXL_ENC_SUCCESS) &&
            JxlEncoderAddJPEGFrame(settings, jpeg, size) == JXL_ENC_SUCCESS;
  JxlEncoderCloseInput(enc);
  std::vector<u8> out = collectOutput(enc, ok);
  JxlThreadParallelRunnerDestroy(runner);
  JxlEncoderDestroy(enc);
  return out;
}

std::vector<u8> encodeJpegAsJxl(const u8* jpeg, u64 size, u32 effort) {
  // What rebuilds the original file costs a few hundred bytes; some JPEGs
  // carry segments it cannot describe, and those keep only their coefficients.
  std::vector<u8> out = transcodeJpeg(jpeg, size, effort, true);
  return out.empty() ? transcodeJpeg(jpeg, size, effort, false) : out;
}

// libjxl's own mapping from a JPEG-like quality to a butteraugli distance.
static f32 distanceFromQuality(f32 quality) {
  if (quality >= 100) return 0;
  if (quality >= 30) return 0.1f + (100 - quality) * 0.09f;
  return 53.0f / 3000.0f * quality * quality - 23.0f / 20.0f * quality + 25.0f;
}

// ---- Contents file ----

static bool readContents(const std::string& path, std::vector<PackedContentsEntry>* contents, std::string* error) {
  FILE* file = fopen(path.c_str(), "r");
  if (!file) {
    *error = "cannot read the contents file " + path + ": " + reasonOf(errno);
    return false;
  }
  char line[4096];
  while (fgets(line, sizeof line, file)) {
    line[strcspn(line, "\r\n")] = 0;
    if (!*line) continue;
    char* tab = strchr(line, '\t');
    char* end = nullptr;
    unsigned long page = strtoul(line, &end, 10);
    if (!tab || end != tab) {
      *error = std::string("contents line without \"page<TAB>name\": ") + line;
      fclose(file);
      return false;
    }
    contents->push_back({tab + 1, u32(page)});
  }
  fclose(file);
  return true;
}

// ---- Page images ----

struct PackState {
  const PackOptions* options;
  PackReport* report;
  PackSource source;
  Book layout;             // pages only: which source and which part each page shows
  PageImage canvas;        // the source last prepared, kept for a spread's second half
  u32 canvasIndex;
  bool canvasPadded;       // the canvas is larger than the decoded image, or reduced
  std::vector<u8> sourceBytes;  // the file of the source last prepared
  std::vector<u8> atlas;   // 1024 x 1024 RGBA
  u32 cellX, cellY;
  std::vector<u8> cover;
  f32 distance;
  u32 effort;
  u32 maxSide;
};

// A page drawn by its engine, as heap RGBA within maxSide. A page of two
// layers gives its first: the second is a container's overlay, which a
// repacked page does not keep.
static PageImage enginePage(const PackSource& source, u32 index, u32 maxSide) {
  Arena scratch{};
  JxlContext jxl = jxl_context_create();
  // The budget only keeps the decoders' own refusals: maxSide does the reducing.
  const u64 budget = u64(8) << 30;
  PagePixels page = source.engine->readPage(&scratch, source.enginePath.c_str(), index, &jxl, maxSide, budget);
  PageImage out{};
  const PageImage& layer = page.layers[0].image;
  if (page.status == EngineOk && page.layerCount >= 1 && layer.pixels) {
    out = {static_cast<u8*>(malloc(u64(layer.width) * layer.height * 4)), layer.width, layer.height, 4};
    for (u64 i = 0, n = u64(layer.width) * layer.height; out.pixels && i < n; ++i) {
      u8* p = out.pixels + 4 * i;
      if (layer.channels == 4) memcpy(p, layer.pixels + 4 * i, 4);
      else p[0] = p[1] = p[2] = layer.pixels[i], p[3] = 255;
    }
    if (!out.pixels) out = {};
  }
  jxl_context_destroy(&jxl);
  arenaRelease(&scratch);
  return out;
}

// Decodes source `index` reduced to the limit, flattens it onto white and
// centres it on a canvas of its page's (or spread's) proportion.
static bool prepareCanvas(PackState* state, u32 index, bool spread, std::string* error) {
  if (state->canvas.pixels && state->canvasIndex == index) return true;
  freeImage(&state->canvas);
  if (state->source.engine) {
    // Drawn pixels are never kept as a JPEG: the canvas counts as padded.
    PageImage image = enginePage(state->source, index, state->maxSide);
    if (!image.pixels) {
      *error = state->source.names[index] + ": it cannot be drawn";
      return false;
    }
    flattenOntoWhite(&image);
    f32 proportion = state->layout.pageWidth / state->layout.pageHeight * (spread ? 2 : 1);
    CanvasFit fit = fitOnCanvas(image.width, image.height, proportion);
    state->canvas = placeOnCanvas(image, fit);
    u32 side = std::max(state->canvas.width, state->canvas.height);
    if (state->canvas.pixels && side > state->maxSide) {
      u32 w = std::max(1u, u32(u64(state->canvas.width) * state->maxSide / side));
      u32 h = std::max(1u, u32(u64(state->canvas.height) * state->maxSide / side));
      PageImage reduced = reduceImage(state->canvas, w, h);
      freeImage(&state->canvas);
      state->canvas = reduced;
    }
    state->canvasPadded = true;
    state->canvasIndex = index;
    if (!state->canvas.pixels) *error = "out of memory on " + state->source.names[index];
    return state->canvas.pixels != nullptr;
  }
  std::string reason;
  if (!loadSource(state->source, index, &state->sourceBytes, &reason)) {
    *error = state->source.names[index] + ": " + reason;
    return false;
  }
  const ImageInfo& info = state->source.infos[index];
  f32 proportion = state->layout.pageWidth / state->layout.pageHeight * (spread ? 2 : 1);
  // The limit holds for the canvas, so the image is reduced by the canvas's scale.
  CanvasFit planned = fitOnCanvas(info.width, info.height, proportion);
  u32 canvasSide = std::max(planned.width, planned.height), imageSide = std::max(info.width, info.height);
  u32 limit = canvasSide <= state->maxSide ? 0 : std::max(1u, u32(u64(imageSide) * state->maxSide / canvasSide));
  PageImage image = decodeImageReduced(state->sourceBytes.data(), state->sourceBytes.size(), limit);
  if (!image.pixels) {
    *error = state->source.names[index] + ": damaged image: its pixels cannot be decoded";
    return false;
  }
  flattenOntoWhite(&image);
  CanvasFit fit = fitOnCanvas(image.width, image.height, proportion);
  state->canvasPadded = limit != 0 || fit.width != image.width || fit.height != image.height;
  state->canvas = placeOnCanvas(image, fit);
  state->canvasIndex = index;
  if (!state->canvas.pixels) *error = "out of memory on " + state->source.names[index];
  return state->canvas.pixels != nullptr;
}

// The pixels page `i` shows (heap; the caller frees them).
static PageImage pageImage(PackState* state, u32 i, std::string* error) {
  const BookPage& page = state->layout.pages[i];
  if (page.part == PageBlank) {
    u32 height = 64, width = std::max(1u, u32(std::lround(height * state->layout.pageWidth / state->layout.pageHeight)));
    return whiteImage(width, height);
  }
  bool spread = page.part != PageWhole;
  if (!prepareCanvas(state, page.sourceIndex, spread, error)) return {};
  if (!spread) {
    // A whole page is the last use of its canvas: hand it over rather than copy it.
    PageImage image = state->canvas;
    state->canvas = {};
    return image;
  }
  // Right-to-left books read the right half of a spread first.
  const PageImage& canvas = state->canvas;
  bool first = page.part == PageLeftHalf;
  bool leftHalf = state->options->direction == 1 ? !first : first;
  u32 middle = canvas.width / 2;
  return leftHalf ? cropColumns(canvas, 0, middle) : cropColumns(canvas, middle, canvas.width);
}

// ---- Packing ----

static u16 dotsPerInch(const PageImage& image, f32 pageHeight) {
  f64 dpi = f64(image.height) / (f64(pageHeight) / 2.54);
  return u16(std::clamp(std::lround(dpi), 1l, 65535l));
}

// A JPEG page is kept as its own coefficients when it is shown whole, as
// stored (upright, unreduced, not padded) and in a layer of its own kind.
static bool keepsJpeg(const PackState* state, u32 page, u32 kind) {
  const BookPage& p = state->layout.pages[page];
  if (state->options->quality > 0 || p.part != PageWhole || state->canvasPadded) return false;
  const ImageInfo& info = state->source.infos[p.sourceIndex];
  if (info.format != ImageJpeg || info.orientation != 1) return false;
  bool colour = kind == LayerColour || kind == LayerPlainColour;
  return (info.jpegComponents == 3 && colour) || (info.jpegComponents == 1 && kind == LayerGreyscale);
}

static void drawThumbnails(PackState* state, const PageImage& image, u32 i) {
  drawScaled(image, state->atlas.data(), kThumbnailAtlasSize, state->cellX, state->cellY,
             state->layout.thumbnailCellWidth, state->layout.thumbnailCellHeight);
  advanceThumbnailCell(&state->cellX, &state->cellY, state->layout.thumbnailCellWidth,
                       state->layout.thumbnailCellHeight);
  if (i != 0) return;
  f32 scale = std::min(1.0f, 512.0f / f32(std::max(image.width, image.height)));
  u32 w = std::max(1u, u32(f32(image.width) * scale)), h = std::max(1u, u32(f32(image.height) * scale));
  std::vector<u8> small(u64(w) * h * 4);
  drawScaled(image, small.data(), w, 0, 0, w, h);
  state->cover = encodeJxl(small.data(), w, h, 4, std::max(state->distance, 1.0f), state->effort);
}

// One page between its preparation, which walks the sources in order, and
// its encoding, which runs on any core.
struct PageJob {
  PageImage image;          // heap; freed once encoded
  std::vector<u8> jpeg;     // the source JPEG when its coefficients are kept
  PackedPage page;
  bool prepared, encoded, failed;
};

// The steps that share the sources and the atlas: the page's pixels, its
// layer kind, its thumbnail cell and, for page 0, the cover. Run in page order.
static bool preparePage(PackState* state, u32 i, PageJob* job, std::string* error) {
  // 1. Pixels.
  job->image = pageImage(state, i, error);
  if (!job->image.pixels) return false;
  // 2. Layer kind, from pixels already on white paper.
  job->page = PackedPage{{255, 255, 255, 255}, 1, {}};
  PackedLayer* layer = &job->page.layers[0];
  layer->kind = state->options->plainColour ? u32(LayerPlainColour) : layerKindForImage(job->image);
  layer->dotsPerInch = dotsPerInch(job->image, state->layout.pageHeight);
  layer->colour[3] = 255;  // black ink
  // 3. Its cell in the atlas, and the cover from the first page.
  drawThumbnails(state, job->image, i);
  // 4. The JPEG itself where it can be kept.
  if (keepsJpeg(state, i, layer->kind)) job->jpeg = state->sourceBytes;
  return true;
}

// The layer's image: the JPEG's coefficients where they are kept, else the pixels.
static bool encodePage(const PackState* state, PageJob* job, bool* transcoded) {
  PackedLayer* layer = &job->page.layers[0];
  if (!job->jpeg.empty()) {
    layer->image = encodeJpegAsJxl(job->jpeg.data(), job->jpeg.size(), state->effort);
    *transcoded = !layer->image.empty();
    job->jpeg = {};
  }
  if (layer->image.empty()) {
    u32 channels = packChannelsInPlace(&job->image, layer->kind);
    f32 distance = layer->kind == LayerBlackAndWhite ? 0 : state->distance;
    layer->image = encodeJxl(job->image.pixels, job->image.width, job->image.height, channels, distance, state->effort);
  }
  freeImage(&job->image);
  return !layer->image.empty();
}

// Pages are prepared in order under the lock, encoded by as many workers as
// there are cores, and written in order by the caller's thread. At most
// kPagesAhead pages wait beyond the last written, which bounds the memory of
// decoded pages to a few at a time.
struct PagePipeline {
  PackState* state;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<PageJob> jobs;
  u32 next;      // the next page to prepare
  u32 written;   // pages handed to the writer
  bool failed;
  std::string error;
};

static u32 pagesAhead(u32 workers) { return 2 * workers; }

static void pageWorker(PagePipeline* pipe, u32 workers) {
  std::unique_lock<std::mutex> hold(pipe->lock);
  for (;;) {
    pipe->changed.wait(hold, [&] {
      return pipe->failed || pipe->next >= pipe->jobs.size() || pipe->next < pipe->written + pagesAhead(workers);
    });
    if (pipe->failed || pipe->next >= pipe->jobs.size()) return;
    if (pipe->state->options->stop && pipe->state->options->stop->load()) {
      pipe->failed = true, pipe->error = "stopped";
      pipe->changed.notify_all();
      return;
    }
    u32 i = pipe->next++;
    PageJob* job = &pipe->jobs[i];
    std::string error;
    bool ok = preparePage(pipe->state, i, job, &error);
    if (ok) {
      hold.unlock();
      bool transcoded = false;
      ok = encodePage(pipe->state, job, &transcoded);
      hold.lock();
      if (transcoded) ++pipe->state->report->transcodedPages;
      if (!ok) error = "JPEG XL encoding failed on page " + std::to_string(i);
    }
    job->encoded = ok;
    if (!ok && !pipe->failed) pipe->failed = true, pipe->error = error;
    pipe->changed.notify_all();
  }
}

static bool packPages(PackState* state, VmbWriter* writer, std::string* error) {
  const PackOptions& o = *state->options;
  PagePipeline pipe;
  pipe.state = state;
  pipe.jobs.resize(state->layout.pageCount);
  pipe.next = pipe.written = 0;
  pipe.failed = false;
  u32 workers = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
  workers = std::min<u32>(workers, std::max<u32>(1, state->layout.pageCount));
  std::vector<std::thread> threads;
  for (u32 w = 0; w < workers; ++w) threads.emplace_back(pageWorker, &pipe, workers);
  {
    std::unique_lock<std::mutex> hold(pipe.lock);
    while (pipe.written < pipe.jobs.size()) {
      pipe.changed.wait(hold, [&] { return pipe.failed || pipe.jobs[pipe.written].encoded; });
      if (pipe.failed) break;
      PageJob job = std::move(pipe.jobs[pipe.written]);
      pipe.jobs[pipe.written] = {};
      hold.unlock();
      if (o.progress) fprintf(stderr, "\rvmbpack: page %u of %zu", pipe.written + 1, pipe.jobs.size());
      vmbAddPage(writer, job.page);
      hold.lock();
      ++pipe.written;
      pipe.changed.notify_all();
    }
    // A failure stops the workers at their next page; what they hold is freed below.
    if (pipe.written < pipe.jobs.size()) pipe.failed = true;
    pipe.changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  for (PageJob& job : pipe.jobs) freeImage(&job.image);
  if (o.progress) fprintf(stderr, "\n");
  if (pipe.written < pipe.jobs.size()) *error = pipe.error.empty() ? "packing stopped" : pipe.error;
  return pipe.written == pipe.jobs.size();
}

// What the book took before packing: the file, or a folder's images.
static u64 inputBytes(const std::string& input, const PackSource& source) {
  struct stat info;
  if (stat(input.c_str(), &info) != 0) return 0;
  if (!S_ISDIR(info.st_mode)) return u64(info.st_size);
  u64 total = 0;
  for (const std::string& name : source.names)
    if (stat((input + "/" + name).c_str(), &info) == 0) total += u64(info.st_size);
  return total;
}

static bool layOut(PackState* state, std::string* error) {
  const PackOptions& o = *state->options;
  if (!openSource(&state->source, o, error)) return false;
  u64 entries = state->source.names.size();
  state->report->inputBytes = inputBytes(o.input, state->source);
  if (!state->source.damage.empty()) state->report->leftOut.push_back(state->source.damage);
  if (!measureSources(&state->source, o, state->report, error)) return false;
  std::vector<f32> proportions;
  for (const ImageInfo& info : state->source.infos) proportions.push_back(f32(info.width) / f32(info.height));
  if (proportions.empty()) {
    *error = entries ? "none of the " + std::to_string(entries) + " entries of " + o.input + " is a usable image"
                     : "no images in " + o.input + ": it is empty";
    return false;
  }
  layoutSpreads(&state->layout, proportions.data(), u32(proportions.size()));
  if (state->layout.pageCount > kMaxBookPages) {
    *error = "more than 5000 pages";
    return false;
  }
  state->layout.pageHeight = o.pageHeight > 0 ? o.pageHeight : 20.0f;
  const f32 shape = bookPageShape(proportions.data(), u32(proportions.size()));
  state->layout.pageWidth = o.pageWidth > 0 ? o.pageWidth : state->layout.pageHeight * shape;
  state->layout.thumbnailCellWidth = defaultThumbnailCell(state->layout.pageCount);
  state->layout.thumbnailCellHeight = state->layout.thumbnailCellWidth;
  return true;
}

static std::string stemOfPath(const std::string& path) {
  u64 slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  u64 dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// ---- Output ----

// A new file beside the output, so that the final rename stays on one file
// system and the output is replaced only by a complete book.
static FILE* createTemporary(const std::string& output, std::string* path, std::string* error) {
  u64 slash = output.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : output.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
  *path = folder + (slash == std::string::npos ? "/" : "") + "." + name + ".XXXXXX";
  int fd = mkstemp(path->data());
  if (fd < 0) {
    *error = "cannot write " + output + ": " + reasonOf(errno);
    return nullptr;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    *error = "cannot write " + output + ": " + reasonOf(errno);
    close(fd);
    unlink(path->c_str());
  }
  return file;
}

static bool writeBook(PackState* state, const std::vector<PackedContentsEntry>& contents, FILE* file,
                      std::string* error) {
  const PackOptions& o = *state->options;
  VmbWriter writer{};
  writer.sync = true;
  std::string title = o.title.empty() ? stemOfPath(o.output) : o.title;
  bool ok = vmbBeginFile(&writer, file, "", title.c_str(), "");
  u32 count = state->layout.pageCount;
  ok = ok && packPages(state, &writer, error);
  if (!ok) {
    fclose(writer.file);
    return false;
  }
  std::vector<u8> atlas = encodeJxl(state->atlas.data(), kThumbnailAtlasSize, kThumbnailAtlasSize, 4,
                                    std::max(state->distance, 1.0f), state->effort);
  BookHeader* h = &writer.header;
  h->thumbnailCellWidth = state->layout.thumbnailCellWidth;
  h->thumbnailCellHeight = state->layout.thumbnailCellHeight;
  h->direction = o.direction;
  h->pageWidth = state->layout.pageWidth;
  h->pageHeight = state->layout.pageHeight;
  if (!vmbFinish(&writer, state->cover, atlas, contents)) {
    *error = "cannot write " + o.output + ": " + reasonOf(writer.error ? writer.error : EIO);
    return false;
  }
  state->report->pageCount = count;
  return true;
}

static bool packAll(PackState* state, std::string* error) {
  const PackOptions& o = *state->options;
  std::vector<PackedContentsEntry> contents;
  if (!o.contentsFile.empty() && !readContents(o.contentsFile, &contents, error)) return false;
  if (contents.size() > kMaxContentsEntries) {
    *error = "more than 100 contents entries";
    return false;
  }
  if (!layOut(state, error)) return false;
  std::string temporary;
  FILE* file = createTemporary(o.output, &temporary, error);
  if (!file) return false;
  bool ok = writeBook(state, contents, file, error);
  if (ok && rename(temporary.c_str(), o.output.c_str()) != 0) {
    *error = "cannot write " + o.output + ": " + reasonOf(errno);
    ok = false;
  }
  struct stat written;
  if (ok && stat(o.output.c_str(), &written) == 0) state->report->outputBytes = u64(written.st_size);
  if (!ok) unlink(temporary.c_str());  // only ever the file this run created
  return ok;
}

bool packBook(const PackOptions& options, std::string* error, PackReport* report) {
  PackReport ownReport{};
  PackState state{};
  state.options = &options;
  state.report = report ? report : &ownReport;
  *state.report = {};
  state.atlas.assign(u64(kThumbnailAtlasSize) * kThumbnailAtlasSize * 4, 0);
  state.distance = options.lossless ? 0 : distanceFromQuality(options.quality > 0 ? options.quality : 90);
  state.effort = options.effort ? options.effort : 7;
  state.maxSide = options.maxSide ? options.maxSide : kDefaultMaxSide;
  bool ok = packAll(&state, error);
  freeImage(&state.canvas);
  closeBook(&state.layout);
  if (state.source.zip) zip_discard(state.source.zip);
  removeExtracted(&state.source);
  return ok;
}
