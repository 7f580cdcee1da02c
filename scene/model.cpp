// The skeleton and the "flip" clip as constant data, and their copy into the
// model's arena.
#include "scene/model.h"

#include <cmath>
#include <cstring>

namespace {

constexpr u32 FlipKeyCount = 20;

// Hinge (bone 1) and bend (bones 2-8) angles in degrees about each bone's local
// z, one row per key. Positive is counter-clockwise.
constexpr f32 FlipAngles[FlipKeyCount][8] = {
    {-90.000f, 0.000f, 0.000f, 0.000f, 0.000f, 0.000f, 0.000f, 0.000f},
    {-82.589f, -0.619f, -0.435f, -6.421f, -0.905f, -1.387f, 3.931f, -0.195f},
    {-71.576f, -1.788f, -1.410f, -6.386f, -2.762f, -3.966f, 1.043f, -0.688f},
    {-60.680f, -2.407f, -2.384f, -6.306f, -4.241f, -5.365f, -2.899f, -1.398f},
    {-49.696f, -2.384f, -2.957f, -6.271f, -4.722f, -5.376f, -4.103f, -2.200f},
    {-38.366f, -2.303f, -3.232f, -6.248f, -4.803f, -5.376f, -4.298f, -3.014f},
    {-26.477f, -2.189f, -3.381f, -6.237f, -4.849f, -5.376f, -4.436f, -3.725f},
    {-13.865f, -2.028f, -3.450f, -6.203f, -4.917f, -5.376f, -4.608f, -4.218f},
    {-0.481f, -1.845f, -3.461f, -6.099f, -4.952f, -5.376f, -4.688f, -4.413f},
    {13.473f, -1.650f, -3.381f, -5.824f, -4.837f, -5.250f, -4.573f, -4.310f},
    {27.347f, -1.432f, -3.163f, -5.353f, -4.528f, -4.906f, -4.275f, -4.023f},
    {40.462f, -1.203f, -2.831f, -4.734f, -4.046f, -4.401f, -3.828f, -3.599f},
    {52.285f, -0.974f, -2.429f, -4.011f, -3.461f, -3.759f, -3.278f, -3.083f},
    {62.519f, -0.756f, -1.971f, -3.232f, -2.819f, -3.049f, -2.659f, -2.498f},
    {71.058f, -0.561f, -1.501f, -2.441f, -2.143f, -2.326f, -2.028f, -1.902f},
    {77.937f, -0.378f, -1.043f, -1.685f, -1.490f, -1.616f, -1.410f, -1.329f},
    {83.198f, -0.218f, -0.630f, -1.020f, -0.905f, -0.985f, -0.859f, -0.802f},
    {86.953f, -0.103f, -0.298f, -0.481f, -0.435f, -0.470f, -0.413f, -0.390f},
    {89.222f, -0.023f, -0.080f, -0.126f, -0.115f, -0.126f, -0.115f, -0.103f},
    {90.000f, 0.000f, 0.000f, 0.000f, 0.000f, 0.000f, 0.000f, 0.000f},
};

// Stretch along the local z of bones 2-8, one row per key.
constexpr f32 FlipStretch[FlipKeyCount][7] = {
    {1.0000f, 1.0000f, 1.0000f, 1.0000f, 1.0000f, 1.0000f, 1.0000f},
    {1.0002f, 1.0003f, 1.0004f, 1.0012f, 1.0024f, 0.9984f, 1.0007f},
    {1.0008f, 1.0012f, 1.0016f, 1.0045f, 1.0062f, 0.9975f, 1.0025f},
    {1.0017f, 1.0025f, 1.0032f, 1.0090f, 1.0097f, 1.0005f, 1.0051f},
    {1.0027f, 1.0040f, 1.0052f, 1.0135f, 1.0130f, 1.0079f, 1.0077f},
    {1.0037f, 1.0056f, 1.0072f, 1.0172f, 1.0164f, 1.0174f, 1.0089f},
    {1.0047f, 1.0071f, 1.0092f, 1.0197f, 1.0200f, 1.0273f, 1.0108f},
    {1.0056f, 1.0084f, 1.0108f, 1.0209f, 1.0235f, 1.0394f, 1.0221f},
    {1.0062f, 1.0092f, 1.0119f, 1.0212f, 1.0263f, 1.0492f, 1.0524f},
    {1.0064f, 1.0096f, 1.0123f, 1.0212f, 1.0275f, 1.0522f, 1.0650f},
    {1.0062f, 1.0093f, 1.0120f, 1.0206f, 1.0220f, 1.0495f, 1.0627f},
    {1.0057f, 1.0086f, 1.0111f, 1.0190f, 1.0160f, 1.0438f, 1.0489f},
    {1.0050f, 1.0075f, 1.0097f, 1.0167f, 1.0114f, 1.0372f, 1.0325f},
    {1.0042f, 1.0062f, 1.0080f, 1.0139f, 1.0080f, 1.0301f, 1.0193f},
    {1.0032f, 1.0048f, 1.0062f, 1.0107f, 1.0057f, 1.0231f, 1.0105f},
    {1.0023f, 1.0034f, 1.0044f, 1.0076f, 1.0040f, 1.0164f, 1.0057f},
    {1.0014f, 1.0021f, 1.0027f, 1.0047f, 1.0028f, 1.0103f, 1.0037f},
    {1.0007f, 1.0010f, 1.0013f, 1.0023f, 1.0016f, 1.0051f, 1.0032f},
    {1.0002f, 1.0003f, 1.0004f, 1.0006f, 1.0006f, 1.0015f, 1.0027f},
    {1.0000f, 1.0000f, 1.0000f, 1.0000f, 1.0000f, 1.0000f, 1.0000f},
};

// The root turns the page from the mesh's z = 0 plane into the skeleton's
// upright frame (-90 degrees about x); the chain bones each sit 0.25 further
// from the spine with their local y along the page width.
Mat4 inverseBindOf(u32 bone) {
  if (bone == 0) return {{1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}};
  const f32 tiny = 3.139165e-7f;
  const f32 rest = -0.25f * static_cast<f32>(bone - 1);
  return {{0, -tiny, -1, 0, 1, 0, 0, rest, 0, -1, tiny, 0, 0, 0, 0, 1}};
}

BoneTransform flipTransform(u32 key, u32 bone) {
  BoneTransform t = {{0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1}};
  if (bone == 0) {
    // Kept lifted a hair above the resting stack until the very last key.
    t.translation[2] = key < FlipKeyCount - 1 ? 0.0001f : 0.0f;
    // 0.7071 as written, not 1/sqrt(2): the skin at key 0 is off by that much.
    t.rotation[0] = 0.7071f;
    t.rotation[1] = 0.7071f;
    return t;
  }
  const f32 halfAngle = FlipAngles[key][bone - 1] * 3.14159265358979f / 360.0f;
  t.rotation[0] = std::cos(halfAngle);
  t.rotation[3] = std::sin(halfAngle);
  if (bone >= 2) {
    t.translation[1] = 0.25f;
    t.scale[2] = FlipStretch[key][bone - 2];
  }
  return t;
}

}  // namespace

void book_model_create(BookModel* model) {
  // 1. Skeleton: one chain, bone i hangs from bone i - 1.
  model->boneCount = BookBoneCount;
  model->bones = static_cast<Bone*>(arenaAlloc(&model->arena, sizeof(Bone) * BookBoneCount, 4));
  for (u32 i = 0; i < BookBoneCount; ++i) {
    model->bones[i].parent = i == 0 ? 0 : static_cast<i32>(i - 1);
    model->bones[i].inverseBind = inverseBindOf(i);
  }

  // 2. The one clip, "flip".
  model->clipCount = 1;
  model->clips = static_cast<Clip*>(arenaAlloc(&model->arena, sizeof(Clip), 8));
  Clip* clip = &model->clips[0];
  clip->keyCount = FlipKeyCount;
  clip->keys = static_cast<Pose**>(arenaAlloc(&model->arena, sizeof(Pose*) * FlipKeyCount, 8));
  clip->name = static_cast<char*>(arenaAlloc(&model->arena, sizeof("flip"), 1));
  memcpy(clip->name, "flip", sizeof("flip"));
  for (u32 k = 0; k < FlipKeyCount; ++k) {
    Pose* pose = static_cast<Pose*>(arenaAlloc(&model->arena, sizeof(Pose), 4));
    for (u32 b = 0; b < BookBoneCount; ++b) pose->bones[b] = flipTransform(k, b);
    clip->keys[k] = pose;
  }
}

void book_model_destroy(BookModel* model) {
  arenaRelease(&model->arena);
  *model = {};
}
