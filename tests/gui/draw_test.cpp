// The GUI drawn on the headless renderer at scales 1 and 2: rounded buttons
// from the atlas's corner pieces, centred labels, check boxes, radios, a
// slider, a scrolled list with its thumb, a dialog, and the focus frame on top
// of a stand-in for the book. Each picture is saved in pictures/ and compared
// with the expected one in tests/gui/expected (VD_UPDATE_PICTURES=1 writes them).
#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "render/resources.h"

namespace {

constexpr f32 kBackground[4] = {0.2f, 0.2f, 0.2f, 1.0f};
constexpr f32 kBookColour[4] = {0.85f, 0.8f, 0.7f, 1.0f};
constexpr u32 kWidth = 400, kHeight = 300;  // at scale 1

struct Rgb {
  i32 r, g, b;
};

struct GuiDrawTest : ::testing::TestWithParam<f32> {
  f32 scale = 1;
  u32 width = 0, height = 0;
  Renderer* renderer = nullptr;
  JxlContext jxl{};
  RenderResources* resources = nullptr;
  std::unique_ptr<Gui> gui;
  std::vector<u8> frame;

  void SetUp() override {
    for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) dlopen(name, RTLD_NOW | RTLD_NODELETE);
    scale = GetParam();
    width = u32(kWidth * scale), height = u32(kHeight * scale);
    renderer = renderer_create_headless(width, height, kBackground, true);
    ASSERT_NE(renderer, nullptr);
    jxl = jxl_context_create();
    resources = render_resources_create(renderer, &jxl);
    gui = std::make_unique<Gui>();
    *gui = {};
    gui->renderer = renderer;
    gui->drawContext = resources->mainContext;
    gui->textBridge = renderer_text_bridge(renderer, 0);
    gui->canvasWidth = f32(width);
    gui->canvasHeight = f32(height);
    guiSetScale(gui.get(), 1.0f, scale);
    gui->iconAtlas = loadIconAtlas(renderer, resources->mainContext, &jxl);
    render_resources_finish_uploads(resources);
  }
  void TearDown() override {
    if (!resources) return;
    guiReleaseLabels(gui.get());
    context_defer_release(resources->mainContext, &gui->iconAtlas.texture);
    textFormatDestroy(&gui->textFormat);
    render_resources_destroy(resources);
    jxl_context_destroy(&jxl);
    const u32 messages = renderer_validation_messages(renderer);
    renderer_destroy(renderer);
    EXPECT_EQ(messages, 0u);
  }

  // A sample of every kind, laid out in scale-1 units times the scale.
  void build() {
    const f32 P = scale;
    const WidgetStyle standard{5 * P, {0.18f, 0.18f, 0.18f, 1}, {0.25f, 0.25f, 0.25f, 1}};
    const WidgetStyle toggles{0, {1, 1, 1, 1}, {1, 1, 1, 1}};
    Gui* g = gui.get();
    LayoutCursor c{10 * P, 10 * P, 120 * P, 40 * P, 0, CursorDown};
    guiAddButton(g, 104, "Sign in", WidgetButton, &c, &standard, nullptr);
    c = {10 * P, 60 * P, 40 * P, 40 * P, 0, CursorRight};
    guiAddButton(g, 106, nullptr, WidgetButtonLeft, &c, &standard, &kIconRects[IconBooksFolder - 1]);
    guiAddButton(g, 107, nullptr, WidgetButtonRight, &c, &standard, &kIconRects[IconRefresh - 1]);
    c = {10 * P, 110 * P, 120 * P, 40 * P, 0, CursorDown};
    guiAddButton(g, 130, "Next Page", WidgetButtonTop, &c, &standard, nullptr);
    guiAddButton(g, 131, "Previous Page", WidgetButtonBottom, &c, &standard, nullptr);
    gui->hovered = 131;
    c = {10 * P, 200 * P, 90 * P, 40 * P, 0, CursorDown};
    guiAddCheckbox(g, 119, "Scroll to zoom", &c, &toggles);
    guiAddCheckbox(g, 120, "Follow page turn", &c, &toggles);
    gui->widgets[119].state = 1;
    c = {150 * P, 10 * P, 120 * P, 30 * P, 0, CursorDown};
    guiAddRadio(g, 121, "Grab", &c, &toggles);
    guiAddRadio(g, 122, "Push", &c, &toggles);
    gui->widgets[121].state = 1;
    c = {150 * P, 80 * P, 120 * P, 40 * P, 0, CursorStay};
    guiAddButton(g, 108, nullptr, WidgetSlider, &c, &standard, nullptr);
    gui->widgets[108].value = 0.3f;
    // A list of five 40-high entries in a window 100 high, scrolled by 30.
    Widget& list = gui->widgets[113];
    list = Widget{};
    list.kind = WidgetScrollArea;
    list.x = 150 * P, list.y = 170 * P, list.w = 110 * P, list.h = 200 * P;
    list.trackX = 250 * P, list.trackY = 170 * P, list.trackW = 10 * P, list.trackH = 100 * P;
    list.scroll = 30 * P;
    c = {150 * P, 170 * P, 95 * P, 40 * P, 113, CursorDown};
    const char* entries[] = {"One", "Two", "Three", "Four", "Five"};
    for (u32 i = 0; i < 5; ++i)
      guiAddButton(g, 139 + i, entries[i], i == 0 ? WidgetButtonTop : i == 4 ? WidgetButtonBottom : WidgetButtonSquare,
                   &c, &standard, nullptr);
    // A dialog button and a button under the book, which has the focus.
    guiAddButton(g, 223, nullptr, WidgetModal, &(c = {0, 0, 0, 0, 0, CursorStay}), &standard, nullptr);
    gui->widgets[223].colour[3] = 0;
    c = {290 * P, 20 * P, 100 * P, 40 * P, 223, CursorStay};
    guiAddButton(g, 224, "Cancel", WidgetButtonBottom, &c, &standard, nullptr);
    c = {290 * P, 200 * P, 100 * P, 40 * P, 0, CursorStay};
    guiAddButton(g, 220, "Back", WidgetButton, &c, &standard, &kIconRects[IconBack - 1]);
    gui->focused = 220;
  }

  void draw(const char* downloadingName = nullptr, f32 progress = 0) {
    render_resources_finish_uploads(resources);  // the labels
    CommandContext* context = resources->mainContext;
    context_begin_scene_pass(renderer, context);
    context_set_viewport(context, 0, 0, f32(width), f32(height));
    // The book stand-in: a rectangle at a depth between the GUI's two layers.
    context_bind_pipeline(context, &resources->gui);
    const f32 book[4] = {280 * scale, 100 * scale, 120 * scale, 200 * scale};
    guiDrawQuad(gui.get(), resources, book, nullptr, kBookColour, &resources->whiteTexture, 0, 0, 0.5f);
    guiDraw(gui.get(), resources, downloadingName, progress);
    context_submit(renderer, resources->mainQueue, context, PresentVsync);
    context_wait(context);
    context_reset(renderer, context);
    frame.assign(size_t(width) * height * 4, 0);
    ASSERT_TRUE(renderer_read_frame(renderer, frame.data()));
  }

  Rgb at(f32 x, f32 y) const {  // scale-1 coordinates
    const u32 px = u32(x * scale), py = u32(y * scale);
    const u8* p = &frame[(size_t(py) * width + px) * 4];
    return {p[0], p[1], p[2]};
  }
};

bool near(Rgb a, const f32 c[4], i32 tolerance = 6) {
  return std::abs(a.r - i32(std::lround(c[0] * 255))) <= tolerance && std::abs(a.g - i32(std::lround(c[1] * 255))) <= tolerance &&
         std::abs(a.b - i32(std::lround(c[2] * 255))) <= tolerance;
}

std::string sourceDir() { return std::string(VD_SOURCE_DIR) + "/tests/gui/expected/"; }

bool writePng(const std::vector<u8>& rgba, u32 w, u32 h, const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, i32(w), i32(h));
  u8* data = cairo_image_surface_get_data(s);
  const i32 stride = cairo_image_surface_get_stride(s);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      const u8* p = &rgba[(size_t(y) * w + x) * 4];
      reinterpret_cast<u32*>(data + size_t(y) * stride)[x] = 0xFF000000u | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
    }
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

bool readPng(const std::string& path, u32 w, u32 h, std::vector<u8>* rgba) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && u32(cairo_image_surface_get_width(s)) == w &&
            u32(cairo_image_surface_get_height(s)) == h;
  if (ok) {
    rgba->assign(size_t(w) * h * 4, 255);
    const u8* data = cairo_image_surface_get_data(s);
    const i32 stride = cairo_image_surface_get_stride(s);
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) {
        const u32 p = reinterpret_cast<const u32*>(data + size_t(y) * stride)[x];
        u8* o = &(*rgba)[(size_t(y) * w + x) * 4];
        o[0] = u8(p >> 16), o[1] = u8(p >> 8), o[2] = u8(p);
      }
  }
  cairo_surface_destroy(s);
  return ok;
}

TEST_P(GuiDrawTest, WidgetsMatchTheExpectedPicture) {
  build();
  draw();
  const std::string name = "widgets-scale" + std::to_string(i32(scale));
  mkdir("pictures", 0755);
  ASSERT_TRUE(writePng(frame, width, height, "pictures/" + name + ".png"));
  const std::string expectedPath = sourceDir() + name + ".png";
  if (getenv("VD_UPDATE_PICTURES")) {
    ASSERT_TRUE(writePng(frame, width, height, expectedPath));
  }
  std::vector<u8> expected;
  ASSERT_TRUE(readPng(expectedPath, width, height, &expected)) << expectedPath;
  // Anti-aliased edges may move by a step between drivers; shapes may not.
  u32 differing = 0;
  for (size_t i = 0; i < frame.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::abs(i32(frame[i + c]) - i32(expected[i + c])) > 24) {
        ++differing;
        break;
      }
  EXPECT_LT(differing, width * height / 500) << "compare pictures/" << name << ".png with " << expectedPath;
}

TEST_P(GuiDrawTest, CornersLabelsDepthsAndFocusFrame) {
  build();
  draw();
  const f32 fill[4] = {0.18f, 0.18f, 0.18f, 1}, hover[4] = {0.25f, 0.25f, 0.25f, 1}, cyan[4] = {0, 1, 1, 1};
  const f32 white[4] = {1, 1, 1, 1};
  // A rounded button: background at its outermost corner texel, fill beside the corner and in the middle.
  EXPECT_TRUE(near(at(10.2f, 10.2f), kBackground)) << "rounded corner of 104";
  EXPECT_TRUE(near(at(35, 12), fill));
  // Square corners where buttons join: 130's bottom-left and 106's right side.
  EXPECT_TRUE(near(at(10.5f, 149.5f), fill)) << "130 is square at the bottom";
  EXPECT_TRUE(near(at(10.5f, 150.5f), hover)) << "131 is hovered and square at the top";
  EXPECT_TRUE(near(at(10.5f, 111), kBackground)) << "130's top-left corner is rounded";
  EXPECT_TRUE(near(at(49.5f, 62), fill)) << "106 is square where it meets 107";
  // The centred label: ink around the middle of the button, none at its ends.
  bool ink = false;
  for (f32 x = 40; x < 100; x += 0.5f) ink |= at(x, 30).r > 150;
  EXPECT_TRUE(ink);
  EXPECT_TRUE(near(at(16, 30), fill));
  // The slider's track passes under its knob at 0.3.
  EXPECT_TRUE(near(at(240, 100), white, 40));
  // The book hides a depth-0 button; the dialog and the focus frame stay in front of it.
  EXPECT_TRUE(near(at(340, 220), kBookColour)) << "220 lies behind the book";
  EXPECT_TRUE(near(at(291, 220), cyan)) << "the focus frame is on top";
  EXPECT_TRUE(near(at(340, 22), fill)) << "the dialog's button";
  // The scrolled list: entry One is scrolled 30 up, its thumb 15 down the track.
  EXPECT_TRUE(near(at(255, 171), kBackground));
  const f32 thumb[4] = {0.3f, 0.3f, 0.3f, 1};
  EXPECT_TRUE(near(at(255, 190), thumb));
  EXPECT_TRUE(near(at(200, 141), fill)) << "entry One shows 30 higher";
}

TEST_P(GuiDrawTest, DownloadingCoverShowsTheRingFilledClockwiseFromTheTop) {
  const f32 blue[4] = {0.1f, 0.2f, 0.6f, 1}, white[4] = {1, 1, 1, 1};
  Widget& cover = gui->widgets[SlotFirstCover];
  cover.kind = WidgetCover, cover.x = 20 * scale, cover.y = 20 * scale, cover.w = 100 * scale, cover.h = 150 * scale;
  memcpy(cover.colour, blue, sizeof blue);
  cover.cover = resources->whiteTexture;
  cover.entryName = strdup("Tales");  // the slots own their names, as the layout builder makes them
  gui->widgets[SlotFirstCover + 1] = cover;
  gui->widgets[SlotFirstCover + 1].x += 200 * scale;
  gui->widgets[SlotFirstCover + 1].entryName = strdup("Other tales");
  draw("Tales", 0.5f);
  // Ring: side 100 centred on the cover (centre 70, 95), radii 20..40; half done.
  EXPECT_TRUE(near(at(70 + 30, 95), white, 30)) << "right of the ring: done";
  EXPECT_TRUE(near(at(70 - 30, 95), blue, 8)) << "left of the ring: still to come";
  EXPECT_TRUE(near(at(70, 95), blue, 8)) << "the middle shows the cover";
  EXPECT_TRUE(near(at(270 + 30, 95), blue, 8)) << "another cover has no ring";
}

// A cover that could not be made is a plain panel with the book's title; one
// still being made has no width and shows nothing.
TEST_P(GuiDrawTest, FailedCoverIsAPanelWithItsTitleUnderIt) {
  const f32 panel[4] = {0.25f, 0.25f, 0.25f, 1};
  Widget& failed = gui->widgets[SlotFirstCover];
  failed.kind = WidgetCover, failed.x = 20 * scale, failed.y = 20 * scale;
  failed.w = 120 * scale, failed.h = 180 * scale;
  failed.colour[0] = failed.colour[1] = failed.colour[2] = failed.colour[3] = 1;
  refreshTextSlot(renderer, resources->mainContext, gui->textBridge, &gui->textFormat, &failed.text, "Tales", failed.w,
                  2 * scale, AlignCentred, 22 * scale);
  Widget& making = gui->widgets[SlotFirstCover + 1];
  making = Widget{};
  making.kind = WidgetCover, making.x = 200 * scale, making.y = 20 * scale, making.h = 180 * scale;
  draw();
  EXPECT_TRUE(near(at(25, 25), panel)) << "the panel, not a picture";
  EXPECT_TRUE(near(at(25, 190), panel));
  bool ink = false;
  for (f32 y = 202; y < 220; y += 0.5f)
    for (f32 x = 40; x < 120; x += 0.5f) ink |= at(x, y).r > 150;
  EXPECT_TRUE(ink) << "the title under the panel";
  EXPECT_TRUE(near(at(201, 100), kBackground)) << "a cover being made takes no room";
}

// More quads than one run holds, each panel overlapping the one before it:
// the later slot covers the earlier one on both sides of every run's end.
// Eighteen to a row keeps them left of the book's stand-in.
TEST_P(GuiDrawTest, ManyQuadsKeepTheirOrderAcrossRuns) {
  const f32 red[4] = {0.8f, 0.1f, 0.1f, 1}, green[4] = {0.1f, 0.7f, 0.2f, 1};
  for (u32 i = 1; i < kSlotCount; ++i) {
    Widget& w = gui->widgets[i];
    w.kind = WidgetPanel;
    w.x = f32(((i - 1) % 18) * 14) * scale, w.y = f32(((i - 1) / 18) * 22) * scale;
    w.w = w.h = 16 * scale;
    memcpy(w.colour, i % 2 ? red : green, sizeof red);
  }
  draw();
  for (u32 i = 1; i + 1 < kSlotCount; ++i) {
    if ((i - 1) % 18 == 17) continue;  // the last of a row overlaps nothing to its right
    const f32 x = f32(((i - 1) % 18) * 14), y = f32(((i - 1) / 18) * 22);
    SCOPED_TRACE(i);
    EXPECT_TRUE(near(at(x + 15, y + 8), (i + 1) % 2 ? red : green)) << "the later slot is on top";
    EXPECT_TRUE(near(at(x + 7, y + 8), i % 2 ? red : green));
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, GuiDrawTest, ::testing::Values(1.0f, 2.0f),
                         [](const ::testing::TestParamInfo<f32>& info) { return "Scale" + std::to_string(i32(info.param)); });

}  // namespace
