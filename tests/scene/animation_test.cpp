// The flip clip bends the page mesh the way the book expects: flat at the start,
// mirrored at the end, standing up in the middle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "scene/animation.h"
#include "render/resources.h"

namespace {

// Each test gets a freshly built model, destroyed afterwards.
struct ModelFixture : testing::Test {
  BookModel model = {};
  void SetUp() override { book_model_create(&model); }
  void TearDown() override { book_model_destroy(&model); }

  // Every page-mesh vertex through the palette at time t, as the vertex program does.
  template <typename Check> void forEachSkinnedVertex(f32 t, Check check) {
    // Samples the clip at t, turns the pose into one skinning matrix per bone, then passes the
    // check each rest vertex and its skinned position.
    Pose pose;
    ASSERT_TRUE(clip_sample(&model, "flip", t, &pose));
    Mat4 skin[BookBoneCount];
    bone_palette(&model, &pose, skin);
    PageMeshVertex vertices[PageMeshVertexCount];
    u16 indices[3 * PageMeshTriangleCount];
    page_mesh_build(vertices, indices);
    for (const PageMeshVertex& v : vertices) {
      const Vec3 p = {v.x, v.y, v.z};
      check(p, skin_point(skin, model.boneCount, p));
    }
  }
};

// Compares the poses as one flat run of floats starting at the first bone's translation, so it
// relies on Pose holding only floats laid out from there; a tolerance of 0 demands exact equality.
bool samePose(const Pose& a, const Pose& b, f32 tolerance) {
  const f32* x = &a.bones[0].translation[0];
  const f32* y = &b.bones[0].translation[0];
  for (u32 i = 0; i < sizeof(Pose) / sizeof(f32); ++i)
    if (std::fabs(x[i] - y[i]) > tolerance) return false;
  return true;
}

TEST_F(ModelFixture, SkeletonIsOneChainFromTheSpine) {
  // Nine bones, each parented to the one before, so bone 0 is the root of a single chain.
  ASSERT_EQ(model.boneCount, 9);
  ASSERT_EQ(model.clipCount, 1u);
  EXPECT_STREQ(model.clips[0].name, "flip");
  EXPECT_EQ(model.clips[0].keyCount, 20u);
  for (i32 i = 1; i < 9; ++i) EXPECT_EQ(model.bones[i].parent, i - 1);
}

// The end keys differ only in the root's lift on z and the w component of bone 1's rotation,
// -sqrt(0.5) against +sqrt(0.5); with those copied across, all other floats must match exactly.
TEST_F(ModelFixture, FirstAndLastKeysDifferOnlyInLiftAndHinge) {
  const Pose& first = *model.clips[0].keys[0];
  const Pose& last = *model.clips[0].keys[19];
  EXPECT_FLOAT_EQ(first.bones[0].translation[2], 0.0001f);
  EXPECT_FLOAT_EQ(last.bones[0].translation[2], 0.0f);
  EXPECT_NEAR(first.bones[1].rotation[3], -std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(last.bones[1].rotation[3], std::sqrt(0.5f), 1e-6);
  Pose a = first, b = last;
  a.bones[0].translation[2] = b.bones[0].translation[2] = 0;
  memcpy(a.bones[1].rotation, b.bones[1].rotation, sizeof(a.bones[1].rotation));
  EXPECT_TRUE(samePose(a, b, 0.0f));
}

TEST_F(ModelFixture, TimeZeroLeavesThePageWhereItLies) {
  forEachSkinnedVertex(0.0f, [](Vec3 p, Vec3 q) {
    // 0.0002 allows for the first key's 0.0001 lift.
    EXPECT_NEAR(q.x, p.x, 0.0002f);
    EXPECT_NEAR(q.y, p.y, 0.0002f);
    EXPECT_NEAR(q.z, p.z, 0.0002f);
  });
}

TEST_F(ModelFixture, TimeOneMirrorsThePageAcrossTheSpine) {
  forEachSkinnedVertex(1.0f, [](Vec3 p, Vec3 q) {
    EXPECT_NEAR(q.x, -p.x, 0.0002f);
    EXPECT_NEAR(q.y, p.y, 0.0002f);
    EXPECT_NEAR(q.z, 0.0f, 0.0002f);
  });
}

TEST_F(ModelFixture, HalfwayTheOuterEdgeStandsUpLeaningPastTheSpine) {
  forEachSkinnedVertex(0.5f, [](Vec3 p, Vec3 q) {
    // Exact comparison picks the vertices on the outer edge, whose x is stored as exactly 2.
    if (p.x != 2.0f) return;
    // Halfway the edge stands about 1.95 high and sits just past the spine, between x = -0.3 and
    // 0.
    EXPECT_NEAR(q.z, 1.95f, 0.01f);
    EXPECT_LT(q.x, 0.0f);
    EXPECT_GT(q.x, -0.3f);
  });
}

// Times before 0 or after 1 return the end keys unchanged; the 20 keys sit at k / 19, so 1/19
// lands on key 1 to within rounding.
TEST_F(ModelFixture, TimesOutsideTheClipTakeTheEndKeysAsTheyAre) {
  Pose pose;
  ASSERT_TRUE(clip_sample(&model, "flip", -0.5f, &pose));
  EXPECT_TRUE(samePose(pose, *model.clips[0].keys[0], 0.0f));
  ASSERT_TRUE(clip_sample(&model, "flip", 1.7f, &pose));
  EXPECT_TRUE(samePose(pose, *model.clips[0].keys[19], 0.0f));
  ASSERT_TRUE(clip_sample(&model, "flip", 1.0f / 19.0f, &pose));
  EXPECT_TRUE(samePose(pose, *model.clips[0].keys[1], 1e-5f));
}

// 0.5 * 19 = 9.5 lies midway between keys 9 and 10: scale blends linearly and rotation through
// quat_nlerp at weight 0.5.
TEST_F(ModelFixture, HalfwayBlendsKeysNineAndTenEqually) {
  Pose pose;
  ASSERT_TRUE(clip_sample(&model, "flip", 0.5f, &pose));
  const Pose& k9 = *model.clips[0].keys[9];
  const Pose& k10 = *model.clips[0].keys[10];
  for (u32 b = 0; b < 9; ++b) {
    EXPECT_FLOAT_EQ(pose.bones[b].scale[2], 0.5f * (k9.bones[b].scale[2] + k10.bones[b].scale[2]));
    f32 q[4];
    quat_nlerp(k9.bones[b].rotation, k10.bones[b].rotation, 0.5f, q);
    for (u32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(pose.bones[b].rotation[i], q[i]);
  }
}

TEST_F(ModelFixture, OtherClipNamesFindNothingAndLeaveThePose) {
  Pose pose;
  // Filling with 0x5A bytes makes any write to the pose visible in the comparison.
  memset(&pose, 0x5A, sizeof(pose));
  const Pose before = pose;
  // Names must match exactly: empty, a different case, a trailing space, a prefix and another word
  // all fail.
  for (const char* name : {"", "Flip", "flip ", "fli", "turn"}) {
    EXPECT_FALSE(clip_sample(&model, name, 0.5f, &pose)) << name;
    EXPECT_EQ(memcmp(&pose, &before, sizeof(pose)), 0) << name;
  }
  BookModel empty = {};
  // A model with no clips finds nothing.
  EXPECT_FALSE(clip_sample(&empty, "flip", 0.5f, &pose));
}

// q and -q are the same rotation, so the blend must give q rather than cancel to zero.
TEST(QuatNlerp, OppositeSignsOfOneRotationBlendToIt) {
  const f32 q[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const f32 negated[4] = {-0.5f, -0.5f, -0.5f, -0.5f};
  f32 out[4];
  quat_nlerp(q, negated, 0.5f, out);
  for (u32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], q[i]);
  const f32 zero[4] = {0, 0, 0, 0};
  // Blending two zero quaternions must give exact zeros.
  quat_nlerp(zero, zero, 0.5f, out);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0.0f);
}

}  // namespace
