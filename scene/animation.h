// Skeletal animation of the page: sampling a clip of the book model into a
// pose, and turning a pose into one skinning matrix per bone. Called once per
// drawn leaf per frame by the page drawing; poses and palettes live on the stack.
#pragma once

#include "scene/model.h"

// Interpolates the last clip named clipName at time (clamped to 0..1). False,
// with out untouched, when the model has no clip of that name.
bool clip_sample(const BookModel* model, const char* clipName, f32 time, Pose* out);
// Normalised blend along the shorter arc; (0, 0, 0, 0) when the blend vanishes.
void quat_nlerp(const f32 q0[4], const f32 q1[4], f32 f, f32 out[4]);
// skin[i] = world_i x inverseBind_i for every bone; skin holds boneCount matrices.
void bone_palette(const BookModel* model, const Pose* pose, Mat4* skin);

// What the page vertex program does with a palette: the vertex follows the
// bone nearest to its model-space x (one bone every 0.25 from the spine), unblended.
Vec3 skin_point(const Mat4* skin, u8 boneCount, Vec3 p);
Mat4 mat4_multiply(const Mat4& a, const Mat4& b);
