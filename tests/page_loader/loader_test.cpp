// The page loader on the device (lavapipe where there is no GPU): container
// pages decoded into four levels, anti-aliasing of bilevel layers only,
// failed pages that do not stop the pages after them.
#include "books/decode.h"
#include "render/gpu.h"
#include "render/passes.h"
#include "tests/page_loader/loader_fixture.h"

#include <cmath>

namespace {

// Line art with slanted strokes and a disc: SMAA finds edges in it.
std::vector<u8> lineArt(u32 w, u32 h) {
  std::vector<u8> pixels(u64(w) * h, 255);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) {
      i32 dx = i32(x) - i32(w / 2), dy = i32(y) - i32(h / 2);
      bool ink = (x + 2 * y) % 23 < 3 || dx * dx + dy * dy < i32(w * w / 16);
      if (ink) pixels[u64(y) * w + x] = 0;
    }
  }
  return pixels;
}

// A failed page's picture: mostly paper, an opaque page, with the red of its
// mark above the middle and the grey of its text below the mark.
void expectFailedPicture(const PageImage& image) {
  u64 paper = 0, red = 0, text = 0, total = u64(image.width) * image.height;
  for (u64 i = 0; i < total; ++i) {
    const u8* p = image.pixels + 4 * i;
    ASSERT_EQ(p[3], 255);
    u64 y = i / image.width;
    if (p[0] > 245 && p[1] > 245 && p[2] > 245) ++paper;
    else if (p[0] > 150 && p[1] < 90 && p[2] < 90 && y < image.height / 2) ++red;
    else if (p[0] < 110 && p[0] == p[1] && p[1] == p[2] && y > image.height / 2) ++text;
  }
  EXPECT_GT(paper, total * 8 / 10);
  EXPECT_GT(red, total / 200);
  EXPECT_GT(text, total / 2000);
}

// The same picture as RGB (channels 3) or RGBA as the decoder hands it (channels 4).
std::vector<u8> toColour(const std::vector<u8>& grey, u32 channels) {
  std::vector<u8> out(grey.size() * channels);
  for (size_t i = 0; i < grey.size(); ++i) {
    for (u32 c = 0; c < channels; ++c) out[i * channels + c] = c == 3 ? 255 : u8(grey[i] / (c + 1));
  }
  return out;
}

// A page of two layers, colour under black-and-white line art, written as a book.
std::string twoLayerBook(const std::string& name, u32 w, u32 h) {
  std::vector<u8> art = lineArt(w, h);
  std::vector<u8> rgb = toColour(art, 3);
  PackedPage packed = onePage(LayerColour, encodeJxl(rgb.data(), w, h, 3, 0, 3));
  packed.layerCount = 2;
  packed.layers[1] = onePage(LayerBlackAndWhite, encodeJxl(art.data(), w, h, 1, 0, 3)).layers[0];
  return writeBook(name, {packed});
}

bool onlyBlackAndWhite(const std::vector<u8>& pixels) {
  return std::all_of(pixels.begin(), pixels.end(), [](u8 v) { return v == 0 || v == 255; });
}

}  // namespace

TEST_F(PageLoading, LayerKindsGiveTheirTexturesAndOnlyBlackAndWhiteIsAntialiased) {
  const u32 W = 64, H = 48;
  std::vector<u8> art = lineArt(W, H);
  std::vector<u8> rgb = toColour(art, 3), rgba = toColour(art, 4);
  std::vector<u8> grey = encodeJxl(art.data(), W, H, 1, 0, 3), colour = encodeJxl(rgb.data(), W, H, 3, 0, 3);
  ASSERT_FALSE(grey.empty());
  ASSERT_FALSE(colour.empty());

  struct Case {
    u32 kind;
    TextureKind texture;
    bool antialiased;
  };
  const Case cases[] = {{LayerColour, TextureRgba8, false},     {LayerGreyscale, TextureR8, false},
                        {LayerBlackAndWhite, TextureR8, true},  {LayerPlainColour, TextureRgba8, false},
                        {LayerPlainGreyscale, TextureR8, false}};
  std::vector<PackedPage> pages;
  for (const Case& c : cases) {
    PackedPage page = onePage(c.kind, channelsForLayerKind(c.kind) == 4 ? colour : grey);
    pages.push_back(page);
  }
  std::string path = writeBook("kinds.vmb", pages);

  for (u32 i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    BookPage page = loadPage(path, i);
    ASSERT_EQ(page.layerCount, 1u) << "kind " << c.kind;
    EXPECT_EQ(page.layers[0].kind, c.kind);
    expectLevels(page.layers[0], W, H);
    EXPECT_EQ(page.layers[0].textures[0].kind, c.texture) << "kind " << c.kind;
    std::vector<u8> full = gpuRead(gpu, page.layers[0].textures[0]);
    if (c.antialiased) {
      EXPECT_FALSE(onlyBlackAndWhite(full)) << "edges were not smoothed";
      EXPECT_NE(full, art);
    } else {
      EXPECT_EQ(full, c.texture == TextureR8 ? art : rgba) << "kind " << c.kind << " was changed after decoding";
    }
    release(&page);
  }
}

TEST_F(PageLoading, TwoLayersBothLoad) {
  const u32 W = 40, H = 30;
  BookPage page = loadPage(twoLayerBook("layers.vmb", W, H), 0);
  ASSERT_EQ(page.layerCount, 2u);
  expectLevels(page.layers[0], W, H);
  expectLevels(page.layers[1], W, H);
  EXPECT_EQ(page.layers[0].textures[0].kind, TextureRgba8);
  EXPECT_EQ(page.layers[1].textures[0].kind, TextureR8);
  EXPECT_FALSE(onlyBlackAndWhite(gpuRead(gpu, page.layers[1].textures[0])));
  release(&page);
}

TEST_F(PageLoading, AFullSizeTheViewDoesNotDrawIsLeftOutWhereverTheLevelsAreMade) {
  const u32 W = 40, H = 30;
  const std::string path = twoLayerBook("reduced.vmb", W, H);
  const bool cpuDevice = gpu->renderer->cpuDevice;
  // Levels made on the CPU, then as draws on the device.
  for (bool cpuLevels : {true, false}) {
    gpu->renderer->cpuDevice = cpuLevels;
    request.fullLevelHeight = 0;
    BookPage whole = loadPage(path, 0);
    request.fullLevelHeight = H;
    BookPage drawnWhole = loadPage(path, 0);
    request.fullLevelHeight = H - 1;
    BookPage reduced = loadPage(path, 0);
    EXPECT_EQ(drawnWhole.reduced, 0) << cpuLevels;
    expectLevels(drawnWhole.layers[0], W, H);
    // The reduced page is what reducing the whole one leaves.
    ASSERT_EQ(reduced.layerCount, 2u) << cpuLevels;
    EXPECT_EQ(reduced.reduced, 1) << cpuLevels;
    for (u32 i = 0; i < 2; ++i) {
      const PageLayer& layer = reduced.layers[i];
      for (u32 level = 0; level < 3; ++level) {
        const GpuTexture& texture = layer.textures[level];
        ASSERT_NE(texture.resource, nullptr) << cpuLevels << " layer " << i << " level " << level;
        EXPECT_EQ(texture.height, whole.layers[i].textures[level + 1].height);
        EXPECT_EQ(gpuRead(gpu, texture), gpuRead(gpu, whole.layers[i].textures[level + 1]))
            << cpuLevels << " layer " << i << " level " << level;
      }
      EXPECT_EQ(layer.textures[3].resource, layer.textures[2].resource);
    }
    EXPECT_EQ(pageTextureBytes(reduced), pageTextureBytes(whole) - (W * H * 4 + W * H));
    release(&whole);
    release(&drawnWhole);
    release(&reduced);
  }
  gpu->renderer->cpuDevice = cpuDevice;
}

TEST_F(PageLoading, BrokenPagesFailAndThePagesAfterThemStillLoad) {
  const u32 W = 24, H = 16;
  std::vector<u8> art = lineArt(W, H);
  std::vector<u8> good = encodeJxl(art.data(), W, H, 1, 0, 3);
  std::vector<u8> garbage = {0xFF, 0x0A, 0x13, 0x37, 0x00, 0x42, 0x99};  // a signature, then nonsense
  PackedPage badCount = onePage(LayerGreyscale, good);
  badCount.layerCount = 3;
  PackedPage secondBad = onePage(LayerGreyscale, good);  // a good first layer, an undecodable second
  secondBad.layerCount = 2;
  secondBad.layers[1] = onePage(LayerColour, garbage).layers[0];
  std::vector<PackedPage> pages = {onePage(LayerGreyscale, good),   onePage(LayerColour, garbage),
                                   onePage(LayerGreyscale, good),   badCount,
                                   onePage(LayerGreyscale, good),   secondBad,
                                   onePage(LayerGreyscale, good),   onePage(LayerGreyscale, good),
                                   onePage(LayerGreyscale, good)};
  std::string path = writeBook("broken.vmb", pages);
  // Page 7's record is cut short: it moves to the end of the file, whose
  // last bytes are its chunk's first few.
  truncatePageRecord(path, 7);

  const std::vector<u32> failed = {1, 3, 5, 7};
  for (u32 i = 0; i < pages.size(); ++i) {
    BookPage page = loadPage(path, i);
    bool shouldFail = std::find(failed.begin(), failed.end(), i) != failed.end();
    EXPECT_EQ(page.failed, shouldFail ? 1 : 0) << "page " << i;
    EXPECT_EQ(page.sourceIndex, i);
    if (shouldFail) {
      // It shows that it failed, in its place: paper with a mark and a text.
      ASSERT_EQ(page.layerCount, 1u) << "page " << i;
      const GpuTexture& full = page.layers[0].textures[0];
      EXPECT_EQ(full.height, 1024u);
      std::vector<u8> pixels = gpuRead(gpu, full);
      PageImage picture{pixels.data(), full.width, full.height, 4};
      expectFailedPicture(picture);
      for (const GpuTexture& texture : page.layers[0].textures) EXPECT_NE(texture.resource, nullptr);
    } else {
      ASSERT_EQ(page.layerCount, 1u) << "page " << i;
      expectLevels(page.layers[0], W, H);
      EXPECT_EQ(gpuRead(gpu, page.layers[0].textures[0]), art);
    }
    release(&page);
  }
}

// The picture takes the book's page shape; a shape no page has gives a
// portrait one.
TEST(FailedPagePicture, PaperOfThePageShapeWithAMarkAndAText) {
  struct Case { f32 shape; u32 width; } cases[] = {{0.7f, 717}, {1.4f, 1434}, {0.0f, 717}, {NAN, 717}, {1e9f, 717}};
  for (const Case& c : cases) {
    Arena arena{};
    PagePixels page = failedPagePixels(&arena, c.shape);
    ASSERT_EQ(page.status, EngineOk);
    ASSERT_EQ(page.layerCount, 1u);
    EXPECT_EQ(page.layers[0].image.width, c.width) << c.shape;
    EXPECT_EQ(page.layers[0].image.height, 1024u);
    EXPECT_EQ(page.layers[0].kind, u32(LayerPlainColour));
    expectFailedPicture(page.layers[0].image);
    arenaRelease(&arena);
  }
}

// ---- Limits: cut codestreams, the device's largest texture, the budget ----

namespace {

// Grey noise over a ramp: a codestream with no run that decodes from little.
std::vector<u8> rampWithNoise(u32 w, u32 h) {
  std::vector<u8> pixels(u64(w) * h);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) pixels[u64(y) * w + x] = u8(y * 255 / (h - 1) / 2 + ((x * 7919 + y * 104729) % 64));
  return pixels;
}

}  // namespace

TEST_F(PageLoading, ACodestreamCutInsideItsChunkIsAFailedPage) {
  const u32 W = 96, H = 96;
  std::vector<u8> pixels = rampWithNoise(W, H);
  std::vector<u8> whole = encodeJxl(pixels.data(), W, H, 1, 0, 3);
  ASSERT_GT(whole.size(), 400u);
  // The chunk's size is that of the cut bytes: only the decoder can tell.
  std::vector<PackedPage> pages = {onePage(LayerGreyscale, whole)};
  for (f32 share : {0.3f, 0.6f, 0.9f, 0.98f})
    pages.push_back(onePage(LayerGreyscale, std::vector<u8>(whole.begin(), whole.begin() + i64(whole.size() * share))));
  std::string path = writeBook("cut.vmb", pages);
  MessageCatcher catcher;
  for (u32 i = 0; i < pages.size(); ++i) {
    BookPage page = loadPage(path, i);
    EXPECT_EQ(page.failed, i == 0 ? 0 : 1) << "page " << i;
    if (i == 0) {
      EXPECT_EQ(gpuRead(gpu, page.layers[0].textures[0]), pixels);
    }
    release(&page);
  }
  EXPECT_TRUE(catcher.caught.texts.empty());
}

TEST_F(PageLoading, APageTallerThanTheDeviceAllowsIsReducedKeepingItsProportion) {
  const u32 W = 100, H = 17000, maxSide = renderer_max_texture_side(gpu->renderer);
  if (H <= maxSide) GTEST_SKIP() << "the device takes " << maxSide << " pixels";
  std::vector<u8> strip(u64(W) * H);
  for (u32 y = 0; y < H; ++y) memset(&strip[u64(y) * W], y < H / 2 ? 40 : 220, W);
  std::string path = writeBook("strip.vmb", {onePage(LayerGreyscale, encodeJxl(strip.data(), W, H, 1, 0, 1))});
  u32 before = renderer_validation_messages(gpu->renderer);
  BookPage page = loadPage(path, 0);
  ASSERT_EQ(page.layerCount, 1u);
  const u32 height = maxSide, width = u32(u64(W) * maxSide / H);
  expectLevels(page.layers[0], width, height);
  std::vector<u8> full = gpuRead(gpu, page.layers[0].textures[0]);
  EXPECT_EQ(full[0], 40);  // top half dark, bottom half light, split in the middle
  EXPECT_EQ(full[u64(height / 2 - 2) * width], 40);
  EXPECT_EQ(full[u64(height / 2 + 2) * width], 220);
  EXPECT_EQ(full.back(), 220);
  EXPECT_EQ(renderer_validation_messages(gpu->renderer), before);
  release(&page);
}

TEST_F(PageLoading, APageOverItsShareOfTheBudgetIsReducedAndAnImageOverTheDecodeLimitFails) {
  const u32 W = 64, H = 48;
  std::vector<u8> rgb(W * H * 3, 200);
  std::string path = writeBook("share.vmb", {onePage(LayerColour, encodeJxl(rgb.data(), W, H, 3, 0, 1))});
  // A page may take a quarter of the budget: here about what a 40 x 30 page costs.
  request.budget = 4 * levelBytes(40, 30, 4);
  BookPage page = loadPage(path, 0);
  ASSERT_EQ(page.layerCount, 1u);
  const GpuTexture& full = page.layers[0].textures[0];
  EXPECT_LE(pageTextureBytes(page), request.budget / 4);
  EXPECT_GE(full.width, 36u);
  EXPECT_LE(full.width, 40u);
  EXPECT_LE(std::abs(i64(full.width) * H - i64(full.height) * W), i64(W)) << full.width << " x " << full.height;
  expectLevels(page.layers[0], full.width, full.height);
  std::vector<u8> pixels = gpuRead(gpu, full);
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](u8 v) { return v == 200 || v == 255; }));
  release(&page);
  // Half the budget bounds the decoded image: below 64 x 48 x 4 it is refused.
  request.budget = 2 * (W * H * 4) - 2;
  page = loadPage(path, 0);
  EXPECT_EQ(page.failed, 1);
  release(&page);
}

// The first page read at launch serves the load of that page of that book, and
// only that one: any other request gives it up and reads its own page.
TEST_F(PageLoading, ThePageReadAheadServesItsOwnPageOnly) {
  const u32 W = 40, H = 30;
  std::vector<u8> art = lineArt(W, H);
  std::vector<u8> first = toColour(art, 3), second = toColour(art, 3);
  for (u8& v : second) v = u8(255 - v);
  std::string path = writeBook("ahead.vmb", {onePage(LayerColour, encodeJxl(first.data(), W, H, 3, 0, 3)),
                                             onePage(LayerColour, encodeJxl(second.data(), W, H, 3, 0, 3))});
  auto secondPage = [](const Book* book, void*) -> i32 { return book->pageCount == 2 ? 1 : -1; };
  const u32 maxSide = renderer_max_texture_side(gpu->renderer);
  free(request.path);
  request.path = strdup(path.c_str());
  request.kind = BookContainer;

  // cpuLevels: the device is said to rasterise on the CPU, so the reading
  // thread makes the reduced levels too.
  struct Case { u32 sourceIndex; const char* path; bool cpuLevels; bool taken; };
  const std::string elsewhere = tempPath("elsewhere.vmb");
  const Case cases[] = {{1, path.c_str(), true, true}, {1, path.c_str(), false, true}, {0, path.c_str(), true, false},
                        {1, elsewhere.c_str(), true, false}};
  for (const Case& c : cases) {
    request.readAhead = startReadAhead(path.c_str(), secondPage, nullptr);
    readAheadCpuLevels(request.readAhead, c.cpuLevels);
    free(request.path);
    request.path = strdup(c.path);
    PagePixels pixels{};
    PageReadAhead* taken = nullptr;
    const PageLevelPixels* levels = nullptr;
    EXPECT_EQ(takeReadAhead(&request, c.sourceIndex, maxSide, pageTextureBudget(), &pixels, &taken, &levels), c.taken)
        << c.sourceIndex << " " << c.path;
    EXPECT_EQ(request.readAhead, nullptr);
    EXPECT_EQ(taken != nullptr, c.taken);
    EXPECT_EQ(levels != nullptr, c.taken && c.cpuLevels);
    if (levels) {
      const PageImage* made = levels->levels[0];
      EXPECT_EQ(made[0].pixels, pixels.layers[0].image.pixels);
      for (u32 level = 1; level < 4; ++level) {
        EXPECT_EQ(made[level].width, halved_side(made[level - 1].width)) << level;
        EXPECT_EQ(made[level].height, halved_side(made[level - 1].height)) << level;
        EXPECT_NE(made[level].pixels, nullptr) << level;
      }
    }
    if (c.taken) {
      ASSERT_EQ(pixels.layerCount, 1u);
      const PageImage& image = pixels.layers[0].image;
      ASSERT_EQ(image.width, W);
      ASSERT_EQ(image.height, H);
      EXPECT_EQ(image.channels, 4u);
      EXPECT_EQ(image.pixels[0], second[0]);
    }
    finishReadAhead(taken);
  }

  // Through the loader: the page read ahead comes back with its four levels,
  // as the same page read by the loader itself, whoever made the levels.
  request.readAhead = startReadAhead(path.c_str(), secondPage, nullptr);
  BookPage ahead = loadPage(path, 1);
  EXPECT_EQ(request.readAhead, nullptr);
  ASSERT_EQ(ahead.layerCount, 1u);
  expectLevels(ahead.layers[0], W, H);
  std::vector<u8> fromAhead = gpuRead(gpu, ahead.layers[0].textures[0]);
  std::vector<u8> fromAheadLevels[4];
  for (u32 level = 1; level < 4; ++level) fromAheadLevels[level] = gpuRead(gpu, ahead.layers[0].textures[level]);
  release(&ahead);
  BookPage own = loadPage(path, 1);
  ASSERT_EQ(own.layerCount, 1u);
  EXPECT_EQ(gpuRead(gpu, own.layers[0].textures[0]), fromAhead);
  for (u32 level = 1; level < 4; ++level)
    EXPECT_EQ(gpuRead(gpu, own.layers[0].textures[level]), fromAheadLevels[level]) << level;
  release(&own);
}
