// Clip sampling, quaternion blending and bone palettes.
#include "scene/animation.h"

#include <cmath>
#include <cstring>

namespace {

// NaN fails both comparisons and comes back unchanged, which is why clip_sample tests for NaN
// before calling this.
f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Every clip is scanned and each match overwrites the last, so with duplicate names the one latest
// in the array wins; nullptr when none matches.
const Clip* findClip(const BookModel* model, const char* name) {
  const Clip* found = nullptr;
  for (u32 i = 0; i < model->clipCount; ++i)
    if (strcmp(model->clips[i].name, name) == 0) found = &model->clips[i];
  return found;
}

// T x R x S of one bone transform.
Mat4 localMatrix(const BoneTransform& t) {
  // The quaternion is stored w first. Each rotation column is scaled by that axis's scale, so
  // scale applies before rotation, and translation fills column 3 of the row-major result.
  const f32 w = t.rotation[0], x = t.rotation[1], y = t.rotation[2], z = t.rotation[3];
  const f32 r[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
  };
  Mat4 m = {};
  for (u32 row = 0; row < 3; ++row) {
    for (u32 col = 0; col < 3; ++col) m.m[row * 4 + col] = r[row][col] * t.scale[col];
    m.m[row * 4 + 3] = t.translation[row];
  }
  m.m[15] = 1.0f;
  return m;
}

}  // namespace

// Row-major product a x b: on column vectors b applies first, which is why bone_palette puts the
// parent on the left.
Mat4 mat4_multiply(const Mat4& a, const Mat4& b) {
  Mat4 out;
  for (u32 row = 0; row < 4; ++row)
    for (u32 col = 0; col < 4; ++col) {
      f32 sum = 0.0f;
      for (u32 k = 0; k < 4; ++k) sum += a.m[row * 4 + k] * b.m[k * 4 + col];
      out.m[row * 4 + col] = sum;
    }
  return out;
}

void quat_nlerp(const f32 q0[4], const f32 q1[4], f32 f, f32 out[4]) {
  const f32 dot = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
  // q and -q are the same rotation; flipping q1 when the two point apart keeps the blend on the
  // shorter arc.
  const f32 sign = dot < 0.0f ? -1.0f : 1.0f;
  f32 q[4];
  for (u32 i = 0; i < 4; ++i) q[i] = (1.0f - f) * q0[i] + f * sign * q1[i];
  const f32 length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (u32 i = 0; i < 4; ++i) out[i] = length != 0.0f ? q[i] / length : 0.0f;
}

bool clip_sample(const BookModel* model, const char* clipName, f32 time, Pose* out) {
  // 1. The last clip of that name.
  const Clip* clip = findClip(model, clipName);
  if (!clip || clip->keyCount == 0) return false;

  // 2. The two keys around the time. NaN counts as the start.
  const f32 a = std::isnan(time) ? 0.0f : clamp01(time);
  // With 20 keys and time 0.5, c = 9.5, so keys 9 and 10 are blended with f = 0.5; time 1 gives c
  // = 19, the last key.
  const f32 c = static_cast<f32>(clip->keyCount - 1) * a;
  u64 k0 = static_cast<u64>(std::floor(c));
  if (k0 > clip->keyCount - 1) k0 = clip->keyCount - 1;
  const u32 bones = model->boneCount < BookBoneCount ? model->boneCount : BookBoneCount;
  for (u32 b = 0; b < bones; ++b) out->bones[b] = clip->keys[k0]->bones[b];
  // At either end the copied key is already the exact result.
  if (a <= 0.0f || a >= 1.0f) return true;

  // 3. Blend toward the next key; whole-number times blend with f = 0.
  u64 k1 = static_cast<u64>(std::ceil(c));
  if (k1 > clip->keyCount - 1) k1 = clip->keyCount - 1;
  const f32 f = c - static_cast<f32>(k0);
  for (u32 b = 0; b < bones; ++b) {
    const BoneTransform& t0 = clip->keys[k0]->bones[b];
    const BoneTransform& t1 = clip->keys[k1]->bones[b];
    BoneTransform& t = out->bones[b];
    for (u32 i = 0; i < 3; ++i) {
      t.translation[i] = (1.0f - f) * t0.translation[i] + f * t1.translation[i];
      t.scale[i] = (1.0f - f) * t0.scale[i] + f * t1.scale[i];
    }
    quat_nlerp(t0.rotation, t1.rotation, f, t.rotation);
  }
  return true;
}

void bone_palette(const BookModel* model, const Pose* pose, Mat4* skin) {
  Mat4 world[BookBoneCount];
  const u32 bones = model->boneCount < BookBoneCount ? model->boneCount : BookBoneCount;
  for (u32 i = 0; i < bones; ++i) {
    const Mat4 local = localMatrix(pose->bones[i]);
    // A parent that does not come before its child would read an unset
    // matrix; such a bone is treated as a root.
    const u32 parent = static_cast<u32>(model->bones[i].parent) & 0xFF;
    world[i] = (i > 0 && parent < i) ? mat4_multiply(world[parent], local) : local;
    // inverseBind takes a model-space vertex into the bone's rest space, and world then carries it
    // to where the pose puts the bone.
    skin[i] = mat4_multiply(world[i], model->bones[i].inverseBind);
  }
}

Vec3 skin_point(const Mat4* skin, u8 boneCount, Vec3 p) {
  if (boneCount == 0) return p;
  // A model-space x of 0.6 gives round(2.4), bone 2; a NaN x fails the >= test and falls to bone
  // 0, and anything past the end clamps to the last bone.
  f32 nearest = std::round(4.0f * p.x);
  if (!(nearest >= 0.0f)) nearest = 0.0f;
  if (nearest > static_cast<f32>(boneCount - 1)) nearest = static_cast<f32>(boneCount - 1);
  const f32* m = skin[static_cast<u32>(nearest)].m;
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}
