// The page skeleton and its "flip" clip: nine bones in one chain from the spine
// to the outer edge, and twenty evenly spaced keys of a whole page turn. Built
// once from constant data when the render resources are made; read-only after,
// sampled by animation.h for every drawn leaf.
#pragma once

#include "base/math.h"

constexpr u8 BookBoneCount = 9;

// Transform of a bone relative to its parent: translation x rotation x scale.
struct BoneTransform {
  f32 translation[3];
  f32 rotation[4];  // quaternion (w, x, y, z)
  f32 scale[3];
};
static_assert(sizeof(BoneTransform) == 40);

struct Bone {
  i32 parent;        // low 8 bits index the parent; the root stores 0
  Mat4 inverseBind;  // model space -> the bone's rest space
};

// One transform per bone, in bone order. Fixed size so that poses can live on
// the stack while a frame is drawn.
struct Pose {
  BoneTransform bones[BookBoneCount];
};

struct Clip {
  u64 keyCount;
  Pose** keys;  // key k sits at normalised time k / (keyCount - 1)
  char* name;   // NUL-terminated
};

struct BookModel {
  Arena arena;   // owns bones, clips, keys and names
  u8 boneCount;  // never more than BookBoneCount
  Bone* bones;   // parents before children
  u32 clipCount;
  Clip* clips;
};

// Fills a zero-filled model with the skeleton and the "flip" clip.
void book_model_create(BookModel* model);
// Releases the model's memory and zero-fills it.
void book_model_destroy(BookModel* model);
