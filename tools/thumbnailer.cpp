// vadovarede-thumbnailer: the desktop's thumbnailer for books. A file manager
// runs it as "vadovarede-thumbnailer -s SIZE INPUT OUTPUT" (the command line
// of vadovarede.thumbnailer) and shows the PNG it writes. The picture is the
// cover the library shows, read by the same book engines, so a book looks the
// same in the file manager and in the reader; no window and no GPU.
// Memory is bounded by the archive readers' limits: one entry (at most
// kMaxCbzEntryBytes) and its pixels (JPEG and PNG reduced while decoding,
// other formats whole first); a 300 MB book costs about 16 MB
// (bench/thumbnailer_bench.cpp).
#include "books/engine.h"
#include "books/images.h"
#include "render/jxl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spng.h>
#include <unistd.h>

static const char kUsage[] = "usage: vadovarede-thumbnailer -s SIZE INPUT OUTPUT\n";

// Thumbnail managers ask for 128, 256, 512 or 1024; anything from 16 to 4096
// is taken, larger requests are refused rather than drawn.
constexpr u32 kMinSize = 16;
constexpr u32 kMaxSize = 4096;

struct Arguments {
  u32 size;
  char* input;
  const char* output;
};

static bool parseArguments(int argc, char** argv, Arguments* out) {
  if (argc != 5 || strcmp(argv[1], "-s") != 0) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long size = strtoul(argv[2], &end, 10);
  if (errno || end == argv[2] || *end || size < kMinSize || size > kMaxSize) return false;
  *out = {u32(size), argv[3], argv[4]};
  // Thumbnail managers that are given "%u" pass a URI.
  pathFromFileUri(out->input);
  return true;
}

// The cover with its longer side at most `size`, never enlarged (heap pixels).
static PageImage thumbnailOf(const PageImage& cover, u32 size) {
  u32 w = cover.width, h = cover.height;
  if (w > size || h > size) {
    bool wide = w >= h;
    u32 shorter = u32((u64(wide ? h : w) * size + (wide ? w : h) / 2) / (wide ? w : h));
    if (shorter < 1) shorter = 1;
    w = wide ? size : shorter;
    h = wide ? shorter : size;
  }
  return reduceImage(cover, w, h);
}

// RGB, since covers are opaque; written whole or not at all.
static bool writePng(const char* path, const PageImage& image) {
  FILE* file = fopen(path, "wb");
  if (!file) return false;
  u64 pixels = u64(image.width) * image.height;
  u8* rgb = static_cast<u8*>(malloc(pixels * 3));
  spng_ctx* png = spng_ctx_new(SPNG_CTX_ENCODER);
  bool ok = rgb && png;
  if (ok) {
    for (u64 i = 0; i < pixels; ++i) memcpy(rgb + 3 * i, image.pixels + 4 * i, 3);
    spng_ihdr header{};
    header.width = image.width, header.height = image.height;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    ok = spng_set_png_file(png, file) == 0 && spng_set_ihdr(png, &header) == 0 &&
         spng_encode_image(png, rgb, pixels * 3, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
  }
  spng_ctx_free(png);
  free(rgb);
  if (fclose(file) != 0) ok = false;
  if (!ok) unlink(path);
  return ok;
}

int main(int argc, char** argv) {
  Arguments args{};
  if (!parseArguments(argc, argv, &args)) {
    fputs(kUsage, stderr);
    return 2;
  }
  // 1. The engine by the file's first bytes, as the reader chooses it.
  const BookEngine* engine = bookEngineFor(args.input);
  if (!engine || !engine->readCover) {
    fprintf(stderr, "vadovarede-thumbnailer: %s: not a book this program reads\n", args.input);
    return 1;
  }
  // 2. The library's cover, then the thumbnail.
  Arena arena{};
  JxlContext jxl = jxl_context_create();
  PageImage cover = engine->readCover(&arena, args.input, &jxl);
  PageImage thumbnail = cover.pixels ? thumbnailOf(cover, args.size) : PageImage{};
  bool ok = thumbnail.pixels && writePng(args.output, thumbnail);
  if (!cover.pixels) fprintf(stderr, "vadovarede-thumbnailer: %s: the cover does not read\n", args.input);
  else if (!ok) fprintf(stderr, "vadovarede-thumbnailer: %s: %s\n", args.output, strerror(errno ? errno : EIO));
  freeImage(&thumbnail);
  jxl_context_destroy(&jxl);
  arenaRelease(&arena);
  return ok ? 0 : 1;
}
