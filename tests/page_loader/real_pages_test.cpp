// Real pages end to end: photographs (JPEG) and line art (Cairo) packed by
// the container packer, then every page loaded by the page loader and its
// four levels read back from the device.
#include "tests/page_loader/loader_fixture.h"

#include <cairo.h>
#include <turbojpeg.h>

#include <cmath>

namespace {

// ---- Sources ----

u32 hash(u32 x, u32 y, u32 seed) {
  u32 h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Smooth value noise summed over octaves, 0..1: the texture of foliage,
// rock and cloud that photographs are full of.
f32 fractalNoise(f32 x, f32 y, u32 seed) {
  f32 sum = 0, amplitude = 0.5f;
  for (u32 octave = 0; octave < 5; ++octave, x *= 2, y *= 2, amplitude *= 0.5f) {
    u32 ix = u32(x), iy = u32(y);
    f32 fx = x - f32(ix), fy = y - f32(iy);
    fx = fx * fx * (3 - 2 * fx), fy = fy * fy * (3 - 2 * fy);
    auto at = [&](u32 dx, u32 dy) { return f32(hash(ix + dx, iy + dy, seed + octave) & 0xFFFF) / 65535.0f; };
    f32 top = at(0, 0) + (at(1, 0) - at(0, 0)) * fx, bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * fx;
    sum += amplitude * (top + (bottom - top) * fy);
  }
  return sum / 0.97f;
}

// A landscape: sky with clouds over noisy hills, with sensor grain.
std::vector<u8> landscape(u32 w, u32 h, u32 seed, bool grey) {
  std::vector<u8> rgb(u64(w) * h * 3);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) {
      f32 u = f32(x) / f32(w), v = f32(y) / f32(h);
      f32 ridge = 0.45f + 0.15f * fractalNoise(u * 3, 0.5f, seed);
      f32 n = fractalNoise(u * 12, v * 12, seed + 7);
      f32 r, g, b;
      if (v < ridge) {
        f32 cloud = std::max(0.0f, n - 0.45f) * 2;
        r = 0.35f + 0.4f * v + cloud, g = 0.55f + 0.3f * v + cloud, b = 0.9f + cloud * 0.1f;
      } else {
        r = 0.15f + 0.35f * n, g = 0.3f + 0.4f * n * (1 - v), b = 0.1f + 0.15f * n;
      }
      f32 grain = (f32(hash(x, y, seed) & 255) - 127.5f) / 255.0f * 0.06f;
      u8* p = &rgb[(u64(y) * w + x) * 3];
      f32 c[3] = {r + grain, g + grain, b + grain};
      if (grey) c[0] = c[1] = c[2] = 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
      for (u32 k = 0; k < 3; ++k) p[k] = u8(std::clamp(c[k], 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  }
  return rgb;
}

// A camera-style JPEG; a grey one is written with one channel, as a
// black-and-white photograph is.
void writeJpeg(const std::string& path, const std::vector<u8>& rgb, u32 w, u32 h, bool grey) {
  std::vector<u8> samples = rgb;
  if (grey) {
    samples.resize(u64(w) * h);
    for (u64 i = 0; i < samples.size(); ++i) samples[i] = rgb[3 * i];
  }
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(handle, samples.data(), int(w), 0, int(h), grey ? TJPF_GRAY : TJPF_RGB, &jpeg, &size,
                        grey ? TJSAMP_GRAY : TJSAMP_420, 88, 0), 0);
  writeFile(path, std::vector<u8>(jpeg, jpeg + size));
  tjFree(jpeg);
  tjDestroy(handle);
}

// Ink drawing without anti-aliasing: every pixel black or white, the kind of
// page that becomes a BlackAndWhite layer.
std::vector<u8> inkDrawing(const std::string& path, u32 w, u32 h) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(w), int(h));
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 3);
  cairo_rectangle(cr, 20, 20, w - 40, h - 40);  // the panel border
  cairo_stroke(cr);
  for (u32 i = 0; i < 24; ++i) {  // a figure of curves and hatching
    f64 t = f64(i) / 24;
    cairo_move_to(cr, 40 + t * (w - 80), 60);
    cairo_curve_to(cr, w * 0.2, h * (0.3 + 0.4 * t), w * 0.8, h * (0.7 - 0.3 * t), 40 + (1 - t) * (w - 80), h - 60);
    cairo_set_line_width(cr, 1 + i % 3);
    cairo_stroke(cr);
  }
  cairo_arc(cr, w * 0.5, h * 0.35, w * 0.18, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  std::vector<u8> grey(u64(w) * h);
  const u8* data = cairo_image_surface_get_data(surface);
  u32 stride = u32(cairo_image_surface_get_stride(surface));
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) grey[u64(y) * w + x] = data[u64(y) * stride + 4 * x];  // blue = grey here
  cairo_surface_destroy(surface);
  return grey;
}

// Levels are averaged in linear light, so that is where the mean brightness
// of a picture is kept from level to level.
f64 linearFromSrgb(u8 value) {
  f64 c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Mean linear light over every `step`-th sample from `first`, skipping alpha
// when `skipEvery4th`.
f64 linearMean(const std::vector<u8>& samples, u32 step, bool skipAlpha) {
  f64 sum = 0;
  u64 count = 0;
  for (size_t i = 0; i < samples.size(); i += step) {
    if (skipAlpha && i % 4 == 3) continue;
    sum += linearFromSrgb(samples[i]), ++count;
  }
  return sum / f64(count);
}

// Mean absolute difference of the decoded page from the picture drawn, RGB
// (3 samples a pixel) against RGBA, or the first sample against grey.
f64 meanError(const std::vector<u8>& drawn, u32 drawnStep, const std::vector<u8>& page, u32 pageStep) {
  f64 sum = 0;
  u64 count = 0;
  for (u64 i = 0, j = 0; i < drawn.size(); i += drawnStep, j += pageStep) {
    for (u32 c = 0; c < std::min({drawnStep, pageStep, 3u}); ++c) sum += std::abs(f64(drawn[i + c]) - f64(page[j + c])), ++count;
  }
  return sum / f64(count);
}

struct Source {
  u32 width, height;
  u32 kind;
  std::vector<u8> pixels;  // as drawn: RGB for the photographs, grey for the drawing
  u32 step;                // samples a pixel in pixels
  f64 mean;                // mean linear light of the picture
};

}  // namespace

TEST_F(PageLoading, PackedPhotographsAndLineArtLoadWithFourLevels) {
  std::string folder = tempPath("real-pages");
  mkdir(folder.c_str(), 0700);
  std::vector<Source> sources;
  std::vector<u8> photo = landscape(640, 960, 1, false), greyPhoto = landscape(601, 899, 2, true);
  writeJpeg(folder + "/01-photo.jpg", photo, 640, 960, false);
  std::vector<u8> ink = inkDrawing(folder + "/02-ink.png", 640, 960);
  sources.push_back({640, 960, LayerColour, photo, 3, linearMean(photo, 1, false)});
  sources.push_back({640, 960, LayerBlackAndWhite, ink, 1, linearMean(ink, 1, false)});
  writeJpeg(folder + "/03-grey-photo.jpg", greyPhoto, 601, 899, true);
  sources.push_back({601, 899, LayerGreyscale, greyPhoto, 3, linearMean(greyPhoto, 3, false)});

  PackOptions options{};
  options.input = folder;
  options.output = tempPath("real-pages.vmb");
  options.effort = 3;
  std::string error;
  ASSERT_TRUE(packBook(options, &error)) << error;
  Book book = openBook(options.output.c_str());
  ASSERT_EQ(book.pageCount, sources.size());

  for (u32 i = 0; i < book.pageCount; ++i) {
    const Source& source = sources[i];
    BookPage page = loadPage(options.output, book.pages[i].sourceIndex);
    ASSERT_EQ(page.layerCount, 1u) << "page " << i;
    ASSERT_EQ(page.layers[0].kind, source.kind) << "page " << i;
    expectLevels(page.layers[0], source.width, source.height);
    // The full-size level is the picture as drawn, within what lossy coding
    // and anti-aliasing change; the samples need no colour conversion.
    bool rgba = page.layers[0].textures[0].kind == TextureRgba8;
    std::vector<u8> full = gpuRead(gpu, page.layers[0].textures[0]);
    EXPECT_LT(meanError(source.pixels, source.step, full, rgba ? 4 : 1), 6.0) << "page " << i;
    // Every level keeps the picture's brightness, within what the reductions move it.
    for (u32 level = 0; level < 4; ++level) {
      f64 mean = linearMean(gpuRead(gpu, page.layers[0].textures[level]), 1, rgba);
      EXPECT_NEAR(mean, source.mean, 0.03) << "page " << i << " level " << level;
    }
    release(&page);
  }
  closeBook(&book);
}
