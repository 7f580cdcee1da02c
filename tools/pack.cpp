// vmbpack's work: sources in name order, spreads, per-page layer kinds,
// JPEG XL encoding, cover and thumbnail atlas, written through the container writer.
#include "tools/pack.h"

#include "books/book.h"
#include "books/container.h"
#include "tools/vmbwrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <sys/stat.h>
#include <zip.h>

// ---- Sources ----

// The images of a folder or an archive, in byte order of their names.
struct PackSource {
  zip_t* zip;             // null for a folder
  std::string folder;
  std::vector<std::string> names;
  std::vector<u64> zipIndices;  // parallel to names for an archive
};

static bool endsWith(const std::string& text, const char* tail) {
  u64 n = strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

static std::vector<u8> loadSource(const PackSource& source, u32 i) {
  std::vector<u8> bytes;
  if (!source.zip) {
    u64 size = 0;
    u8* data = readWholeFile((source.folder + "/" + source.names[i]).c_str(), &size);
    if (data) bytes.assign(data, data + size);
    free(data);
    return bytes;
  }
  zip_stat_t info;
  if (zip_stat_index(source.zip, source.zipIndices[i], 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE)) return bytes;
  zip_file_t* file = zip_fopen_index(source.zip, source.zipIndices[i], 0);
  if (!file) return bytes;
  bytes.resize(info.size);
  if (zip_fread(file, bytes.data(), info.size) != i64(info.size)) bytes.clear();
  zip_fclose(file);
  return bytes;
}

static void listFolder(PackSource* source, const std::string& folder) {
  source->folder = folder;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string path = folder + "/" + entry->d_name;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) source->names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(source->names.begin(), source->names.end(),
            [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
}

static void listArchive(PackSource* source, const std::string& path) {
  int error = 0;
  source->zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!source->zip) return;
  std::vector<std::pair<std::string, u64>> entries;
  i64 count = zip_get_num_entries(source->zip, 0);
  for (i64 i = 0; i < count; ++i) {
    const char* name = zip_get_name(source->zip, u64(i), 0);
    if (name && !endsWith(name, "/")) entries.push_back({name, u64(i)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return strcmp(a.first.c_str(), b.first.c_str()) < 0; });
  for (const auto& entry : entries) {
    source->names.push_back(entry.first);
    source->zipIndices.push_back(entry.second);
  }
}

// Keeps only the sources that are images we can measure; fills their proportions.
static void measureSources(PackSource* source, std::vector<f32>* proportions) {
  PackSource kept{source->zip, source->folder, {}, {}};
  for (u32 i = 0; i < source->names.size(); ++i) {
    std::vector<u8> bytes = loadSource(*source, i);
    u32 w = 0, h = 0;
    if (!measureImage(bytes.data(), bytes.size(), &w, &h)) {
      fprintf(stderr, "vmbpack: skipping %s (not an image)\n", source->names[i].c_str());
      continue;
    }
    kept.names.push_back(source->names[i]);
    if (source->zip) kept.zipIndices.push_back(source->zipIndices[i]);
    proportions->push_back(f32(w) / f32(h));
  }
  *source = kept;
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

static PageImage cropColumns(const PageImage& image, u32 x0, u32 x1) {
  PageImage out{};
  out.width = x1 - x0, out.height = image.height, out.channels = 4;
  out.pixels = static_cast<u8*>(malloc(u64(out.width) * out.height * 4));
  for (u32 y = 0; y < image.height; ++y)
    memcpy(out.pixels + u64(y) * out.width * 4, image.pixels + (u64(y) * image.width + x0) * 4, u64(out.width) * 4);
  return out;
}

static PageImage whiteImage(u32 width, u32 height) {
  PageImage out{nullptr, width, height, 4};
  out.pixels = static_cast<u8*>(malloc(u64(width) * height * 4));
  memset(out.pixels, 255, u64(width) * height * 4);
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

// Packs RGBA into the channel count a layer kind is encoded with.
static std::vector<u8> pixelsForKind(const PageImage& image, u32 kind, u32* channels) {
  u64 count = u64(image.width) * image.height;
  bool opaque = true;
  for (u64 i = 0; i < count && opaque; ++i) opaque = image.pixels[4 * i + 3] == 255;
  *channels = channelsForLayerKind(kind) == 1 ? 1 : opaque ? 3 : 4;
  std::vector<u8> out(count * *channels);
  for (u64 i = 0; i < count; ++i)
    for (u32 c = 0; c < *channels; ++c) out[i * *channels + c] = image.pixels[4 * i + c];
  return out;
}

// ---- JPEG XL ----

std::vector<u8> encodeJxl(const u8* pixels, u32 width, u32 height, u32 channels, f32 distance, u32 effort) {
  std::vector<u8> out;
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
  bool ok = JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS &&
            JxlEncoderSetColorEncoding(enc, &colour) == JXL_ENC_SUCCESS &&
            JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, effort) == JXL_ENC_SUCCESS &&
            (distance == 0 ? JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                           : JxlEncoderSetFrameDistance(settings, distance)) == JXL_ENC_SUCCESS &&
            JxlEncoderAddImageFrame(settings, &format, pixels, u64(width) * height * channels) == JXL_ENC_SUCCESS;
  JxlEncoderCloseInput(enc);
  out.resize(ok ? 65536 : 0);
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
  JxlThreadParallelRunnerDestroy(runner);
  JxlEncoderDestroy(enc);
  return out;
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
    *error = "cannot read " + path;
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

// ---- Packing ----

struct PackState {
  const PackOptions* options;
  PackSource source;
  Book layout;             // pages only: which source and which part each page shows
  PageImage decoded;       // the source image last decoded, kept for its second half
  u32 decodedIndex;
  std::vector<u8> atlas;   // 1024 x 1024 RGBA
  u32 cellX, cellY;
  std::vector<u8> cover;
  f32 distance;
  u32 effort;
};

static const PageImage* sourceImage(PackState* state, u32 index) {
  if (state->decoded.pixels && state->decodedIndex == index) return &state->decoded;
  freeImage(&state->decoded);
  std::vector<u8> bytes = loadSource(state->source, index);
  state->decoded = decodeImage(bytes.data(), bytes.size());
  state->decodedIndex = index;
  return state->decoded.pixels ? &state->decoded : nullptr;
}

// The pixels page `i` shows (heap; the caller frees them).
static PageImage pageImage(PackState* state, u32 i) {
  const BookPage& page = state->layout.pages[i];
  if (page.part == PageBlank) return whiteImage(8, 8);
  const PageImage* image = sourceImage(state, page.sourceIndex);
  if (!image) return {};
  if (page.part == PageWhole) return cropColumns(*image, 0, image->width);
  // Right-to-left books read the right half of a spread first.
  bool first = page.part == PageLeftHalf;
  bool leftHalf = state->options->direction == 1 ? !first : first;
  u32 middle = image->width / 2;
  return leftHalf ? cropColumns(*image, 0, middle) : cropColumns(*image, middle, image->width);
}

static u16 dotsPerInch(const PageImage& image, f32 pageHeight) {
  f64 dpi = f64(image.height) / (f64(pageHeight) / 2.54);
  return u16(std::clamp(std::lround(dpi), 1l, 65535l));
}

static bool packPage(PackState* state, VmbWriter* writer, u32 i, std::string* error) {
  PageImage image = pageImage(state, i);
  if (!image.pixels) {
    *error = "cannot decode " + state->source.names[state->layout.pages[i].sourceIndex];
    return false;
  }
  // 1. Layer kind and its pixels.
  PackedPage page{{255, 255, 255, 255}, 1, {}};
  PackedLayer* layer = &page.layers[0];
  layer->kind = state->options->plainColour ? u32(LayerPlainColour) : layerKindForImage(image);
  layer->dotsPerInch = dotsPerInch(image, state->layout.pageHeight);
  layer->colour[3] = 255;  // black ink
  u32 channels = 0;
  std::vector<u8> pixels = pixelsForKind(image, layer->kind, &channels);
  f32 distance = layer->kind == LayerBlackAndWhite ? 0 : state->distance;
  layer->image = encodeJxl(pixels.data(), image.width, image.height, channels, distance, state->effort);
  // 2. Its cell in the atlas, and the cover from the first page.
  drawScaled(image, state->atlas.data(), kThumbnailAtlasSize, state->cellX, state->cellY,
             state->layout.thumbnailCellWidth, state->layout.thumbnailCellHeight);
  advanceThumbnailCell(&state->cellX, &state->cellY, state->layout.thumbnailCellWidth,
                       state->layout.thumbnailCellHeight);
  if (i == 0) {
    f32 scale = std::min(1.0f, 512.0f / f32(std::max(image.width, image.height)));
    u32 w = std::max(1u, u32(f32(image.width) * scale)), h = std::max(1u, u32(f32(image.height) * scale));
    std::vector<u8> small(u64(w) * h * 4);
    drawScaled(image, small.data(), w, 0, 0, w, h);
    state->cover = encodeJxl(small.data(), w, h, 4, std::max(state->distance, 1.0f), state->effort);
  }
  freeImage(&image);
  if (layer->image.empty()) {
    *error = "JPEG XL encoding failed on page " + std::to_string(i);
    return false;
  }
  vmbAddPage(writer, page);
  return true;
}

static bool layOut(PackState* state, std::string* error) {
  const PackOptions& o = *state->options;
  std::vector<f32> proportions;
  if (o.input.size() > 4 && endsWith(o.input, ".cbz")) listArchive(&state->source, o.input);
  else listFolder(&state->source, o.input);
  measureSources(&state->source, &proportions);
  if (proportions.empty()) {
    *error = "no images in " + o.input;
    return false;
  }
  layoutSpreads(&state->layout, proportions.data(), u32(proportions.size()));
  if (state->layout.pageCount > kMaxBookPages) {
    *error = "more than 5000 pages";
    return false;
  }
  state->layout.pageHeight = o.pageHeight > 0 ? o.pageHeight : 20.0f;
  state->layout.pageWidth = o.pageWidth > 0 ? o.pageWidth : state->layout.pageHeight * proportions[0];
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

static bool packAll(PackState* state, std::string* error) {
  const PackOptions& o = *state->options;
  std::vector<PackedContentsEntry> contents;
  if (!o.contentsFile.empty() && !readContents(o.contentsFile, &contents, error)) return false;
  if (contents.size() > kMaxContentsEntries) {
    *error = "more than 100 contents entries";
    return false;
  }
  if (!layOut(state, error)) return false;
  VmbWriter writer{};
  std::string title = o.title.empty() ? stemOfPath(o.output) : o.title;
  if (!vmbBegin(&writer, o.output.c_str(), "", title.c_str(), "")) {
    *error = "cannot write " + o.output;
    return false;
  }
  u32 count = state->layout.pageCount;
  for (u32 i = 0; i < count; ++i) {
    if (o.progress) fprintf(stderr, "\rvmbpack: page %u of %u", i + 1, count);
    if (!packPage(state, &writer, i, error)) {
      fclose(writer.file);
      return false;
    }
  }
  if (o.progress) fprintf(stderr, "\n");
  std::vector<u8> atlas = encodeJxl(state->atlas.data(), kThumbnailAtlasSize, kThumbnailAtlasSize, 4,
                                    std::max(state->distance, 1.0f), state->effort);
  BookHeader* h = &writer.header;
  h->thumbnailCellWidth = state->layout.thumbnailCellWidth;
  h->thumbnailCellHeight = state->layout.thumbnailCellHeight;
  h->direction = o.direction;
  h->pageWidth = state->layout.pageWidth;
  h->pageHeight = state->layout.pageHeight;
  if (!vmbFinish(&writer, state->cover, atlas, contents)) {
    *error = "cannot write " + o.output;
    return false;
  }
  return true;
}

bool packBook(const PackOptions& options, std::string* error) {
  PackState state{};
  state.options = &options;
  state.atlas.assign(u64(kThumbnailAtlasSize) * kThumbnailAtlasSize * 4, 0);
  state.distance = options.lossless ? 0 : distanceFromQuality(options.quality > 0 ? options.quality : 90);
  state.effort = options.effort ? options.effort : 7;
  bool ok = packAll(&state, error);
  freeImage(&state.decoded);
  closeBook(&state.layout);
  if (state.source.zip) zip_discard(state.source.zip);
  if (!ok) remove(options.output.c_str());
  return ok;
}
