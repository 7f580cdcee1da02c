// Uploads and draws inside one frame: textures and meshes made between draws
// of the scene pass, uploads into textures already drawn this frame, and more
// draws than the first descriptor pool and upload chunk hold. Everything is
// read back from the resolved frame.
#include "fixture.h"

namespace {

constexpr u32 kWidth = 64, kHeight = 16;  // eight columns of 8 × 16 pixels

struct Rgb { u8 r, g, b; };

struct FrameTest : ResourcesTest {
  CommandContext* frame = nullptr;  // the main context, a frame per batch

  void SetUp() override {
    ResourcesTest::SetUp();
    if (!renderer) return;
    renderer_resize_headless(renderer, kWidth, kHeight);
    frame = resources->mainContext;
  }
  // A GUI quad over pixel columns [x0, x1) of the whole height, at a depth.
  void quad(CommandContext* on, f32 x0, f32 x1, const f32 colour[4], const GpuTexture* texture, f32 depth = 0.5f,
            const Mesh* mesh = nullptr) {
    f32 left = x0 / kWidth * 2 - 1, right = x1 / kWidth * 2 - 1;
    const f32 constants[16] = {(left + right) / 2, 0, (right - left) / 2, 1, colour[0], colour[1], colour[2], colour[3],
                               0, 0, 1, 1, depth, 0, 0, 0};
    context_set_draw_inputs(renderer, on, constants, sizeof constants, texture, 1);
    context_draw_mesh(on, mesh ? mesh : &resources->unitQuad, 0, 2);
  }
  void present(CommandContext* on) {
    context_submit(renderer, resources->mainQueue, on, PresentVsync);
    context_wait(on);
    context_reset(renderer, on);
  }
  static Rgb at(const std::vector<u8>& pixels, u32 x, u32 y) {
    const u8* p = &pixels[(y * kWidth + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

constexpr f32 kRed[4] = {1, 0, 0, 1}, kBlue[4] = {0, 0, 1, 1}, kYellow[4] = {1, 1, 0, 1}, kMagenta[4] = {1, 0, 1, 1},
              kWhite[4] = {1, 1, 1, 1}, kNone[4] = {0, 0, 0, 0};
const u8 kRedTexel[4] = {255, 0, 0, 255}, kGreenTexel[4] = {0, 255, 0, 255};

void expectColour(Rgb got, Rgb want, const char* what) {
  EXPECT_NEAR(got.r, want.r, 1) << what;
  EXPECT_NEAR(got.g, want.g, 1) << what;
  EXPECT_NEAR(got.b, want.b, 1) << what;
}

}  // namespace

TEST_F(FrameTest, TexturesAndMeshesMadeBetweenDrawsKeepEveryDraw) {
  // A texture drawn before and after an upload into it, made last frame.
  GpuTexture reused = texture_create(renderer, frame, 1, 1, TextureRgba8, kBackground);
  texture_upload(renderer, frame, &reused, kRedTexel);
  present(frame);

  context_begin_scene_pass(renderer, frame);
  context_bind_pipeline(frame, &resources->gui);
  // Column 0 first; column 6 blue and near, to see that the depth survives.
  quad(frame, 0, 8, kRed, &resources->whiteTexture);
  quad(frame, 48, 56, kBlue, &resources->whiteTexture, 0.9f);
  // Column 1: a texture made and filled between draws (green ... blue).
  const u8 strip[16] = {0, 255, 0, 255, 9, 9, 9, 255, 9, 9, 9, 255, 0, 0, 255, 255};
  GpuTexture made = texture_create(renderer, frame, 4, 1, TextureRgba8, kBackground);
  texture_upload(renderer, frame, &made, strip);
  quad(frame, 8, 16, kWhite, &made);
  // Column 2: a mesh made between draws (the unit quad's shape).
  const f32 vertices[] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, -1, 0, 1, 1, 1, 1, 0, 1, 0};
  const u16 indices[] = {0, 1, 3, 2, 3, 1};
  Mesh mesh = mesh_create(renderer, frame, indices, 2, vertices, sizeof vertices);
  quad(frame, 16, 24, kYellow, &resources->whiteTexture, 0.5f, &mesh);
  // Column 3: a texture made inside the pass and sampled without an upload:
  // its layout must be ready (the validation layers watch it).
  GpuTexture unfilled = texture_create(renderer, frame, 2, 2, TextureRgba8, kBackground);
  quad(frame, 24, 32, kNone, &unfilled);
  // Columns 4 and 5: the texture of last frame before and after a new upload.
  quad(frame, 32, 40, kWhite, &reused);
  texture_upload(renderer, frame, &reused, kGreenTexel);
  quad(frame, 40, 48, kWhite, &reused);
  // Column 6 again, farther than the blue: hidden. Column 7 last.
  quad(frame, 48, 56, kRed, &resources->whiteTexture, 0.1f);
  quad(frame, 56, 64, kMagenta, &resources->whiteTexture);
  EXPECT_EQ(context_dropped_draws(frame), 0u);
  present(frame);

  std::vector<u8> pixels = readFrame();
  for (u32 y : {0u, 7u, 15u}) {
    expectColour(at(pixels, 4, y), {255, 0, 0}, "the draw before the uploads");
    expectColour(at(pixels, 8, y), {0, 255, 0}, "the new texture's first texel");
    expectColour(at(pixels, 15, y), {0, 0, 255}, "the new texture's last texel");
    expectColour(at(pixels, 20, y), {255, 255, 0}, "the draw of the new mesh");
    expectColour(at(pixels, 36, y), {255, 0, 0}, "the texture before its new upload");
    expectColour(at(pixels, 44, y), {0, 255, 0}, "the texture after its new upload");
    expectColour(at(pixels, 52, y), {0, 0, 255}, "the depth kept across the upload");
    expectColour(at(pixels, 60, y), {255, 0, 255}, "the last draw");
  }
  context_defer_release(frame, &reused);
  context_defer_release(frame, &made);
  context_defer_release(frame, &unfilled);
  mesh_destroy(renderer, &mesh);
}

TEST_F(FrameTest, MoreDrawsThanTheFirstPoolAndArenaHold) {
  // Four sets and four constant blocks at first; 64 one-pixel columns, each
  // with a colour of its own, over two frames (the second in reverse order,
  // reusing what the first one grew).
  CommandContext* small = context_create(renderer, 1024, 4);
  context_reset(renderer, small);
  auto colourOf = [](u32 column, u32 round) {
    return Rgb{u8(column * 4), u8(255 - column * 3 - round * 40), u8((column * 37 + round * 90) % 256)};
  };
  for (u32 round = 0; round < 2; ++round) {
    context_begin_scene_pass(renderer, small);
    context_bind_pipeline(small, &resources->gui);
    for (u32 i = 0; i < kWidth; ++i) {
      u32 column = round == 0 ? i : kWidth - 1 - i;
      Rgb c = colourOf(column, round);
      const f32 colour[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1};
      quad(small, f32(column), f32(column + 1), colour, &resources->whiteTexture);
    }
    EXPECT_EQ(context_upload_used(small), kWidth * 256);
    EXPECT_EQ(context_dropped_draws(small), 0u);
    present(small);
    std::vector<u8> pixels = readFrame();
    for (u32 column = 0; column < kWidth; ++column)
      for (u32 y : {0u, 9u}) {
        Rgb got = at(pixels, column, y), want = colourOf(column, round);
        EXPECT_NEAR(got.r, want.r, 1) << "column " << column << " round " << round;
        EXPECT_NEAR(got.g, want.g, 1) << "column " << column << " round " << round;
        EXPECT_NEAR(got.b, want.b, 1) << "column " << column << " round " << round;
      }
  }
  context_destroy(renderer, small);
}
