/*
 * Takes single joints through the conversion to a location relative to the run's root basis and
 * checks the numbers. runState starts a fresh FrameState, and convert then carries joints through
 * it one after another. Order matters: a joint met while the basis is unset becomes the X and Z
 * origin for those after it. Some tests preset the basis instead, so that the converted depth
 * itself can be read.
 */
#include "joint_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Shared by the tests; runState empties it, so a test sees only the lines of its own run.
std::string lines;
void collectLine(const char* line) { lines += line; }

FrameState runState(bool mirror, bool worldSpace) {
    lines.clear();
    FrameState state;
    state.beginRun(SensorSettings{mirror, false, worldSpace});
    return state;
}

// One joint as frame processing converts it in a run: into the run's space, the root basis set
// from it while unset (the one change, made here in the open), then relative to the basis.
JointValues convert(FrameState& state, CameraSpacePoint p, Vector4 q, Vector4 floor) {
    const RunSpaceJoint joint = toRunSpace(p, q, floorTransformOf(floor), state.runSettings);
    // Has to come before relativeToBasis: the joint that sets the basis is then measured from
    // itself and lands at X 0, Z 0.
    if (rootBasisUnset(state.rootBasis))
        setRootBasis(joint.x, joint.z, state.rootBasis, collectLine);
    return relativeToBasis(joint, state.rootBasis);
}

void expectValues(const JointValues& v, float x, float y, float z, float qx, float qy, float qz,
                  float qw) {
    EXPECT_FLOAT_EQ(v.location[0], x);
    EXPECT_FLOAT_EQ(v.location[1], y);
    EXPECT_FLOAT_EQ(v.location[2], z);
    // Rotations must match exactly, while locations have been through sums and get a few units in
    // the last place. EXPECT_EQ takes -0.0 as equal to 0.0, so the sign of a zero needs a check of
    // its own.
    EXPECT_EQ(v.rotation[0], qx);
    EXPECT_EQ(v.rotation[1], qy);
    EXPECT_EQ(v.rotation[2], qz);
    EXPECT_EQ(v.rotation[3], qw);
}

TEST(JointConversion, FirstJointSetsTheBasisAndWritesTheLine) {
    FrameState state = runState(true, false);
    const JointValues first = convert(state, {0.25f, 0.5f, 2.0f}, {0.1f, 0.2f, 0.3f, 0.9f}, {});
    const JointValues second = convert(state, {0.75f, 1.5f, 2.5f}, {0.1f, 0.2f, 0.3f, 0.9f}, {});
    EXPECT_EQ(lines, "Root bone XZ basis set (meters) - X: 0.250000, Z: 2.000000\n");
    expectValues(first, 0.0f, 0.5f, 0.0f, 0.1f, 0.2f, 0.3f, 0.9f);
    // X is 0.75 - 0.25 and Z is 2.5 - 2.0; the basis has no Y, so 1.5 stays.
    expectValues(second, 0.5f, 1.5f, 0.5f, 0.1f, 0.2f, 0.3f, 0.9f);
}

TEST(JointConversion, MirrorOffNegatesXAndTheRotationsYAndZ) {
    FrameState state = runState(false, false);
    convert(state, {0.1f, 0.0f, 2.0f}, {}, {});  // basis X is -0.1
    const JointValues v = convert(state, {0.5f, 0.3f, 2.0f}, {0.1f, 0.2f, -0.3f, 0.9f}, {});
    EXPECT_FLOAT_EQ(v.location[0], -0.5f - -0.1f);
    expectValues(v, -0.5f - -0.1f, 0.3f, 0.0f, 0.1f, -0.2f, 0.3f, 0.9f);
    // A zero that the mirror negates keeps its sign.
    const JointValues zero = convert(state, {0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {});
    EXPECT_TRUE(std::signbit(zero.rotation[1]));
    EXPECT_TRUE(std::signbit(zero.rotation[2]));
}

TEST(JointConversion, LevelFloorAddsTheSensorHeight) {
    FrameState state = runState(true, true);
    const JointValues v =
        convert(state, {0.2f, -0.4f, 2.0f}, {0, 0, 0, 1}, {0.0f, 1.0f, 0.0f, 0.9f});
    // A level floor gives atan(0 / 1) = 0, so the height is just y + w = 0.5 and the depth stays
    // exactly 2.0.
    expectValues(v, 0.0f, -0.4f + 0.9f, 0.0f, 0, 0, 0, 1);
    EXPECT_EQ(state.rootBasis.basisZ, 2.0f);
}

TEST(JointConversion, TiltedFloorInSinglePrecisionInTheWrittenOrder) {
    FrameState state = runState(true, true);
    state.rootBasis.basisZ = 0.0f;  // basis already set at the origin
    state.rootBasis.basisX = 0.0f;
    const Vector4 floor{0.05f, 0.98f, -0.19f, 1.1f};
    const float y = 0.3f, z = 2.4f;
    // Volatile makes each step round to float, with no fused multiply-add or wider intermediate,
    // as the results are compared bit for bit. Here the angle is about -0.192, the height about
    // 0.938 and the depth about 2.622.
    volatile float angle = std::atan(floor.z / floor.y);
    volatile float c = std::cos(static_cast<float>(angle));
    volatile float s = std::sin(static_cast<float>(angle));
    volatile float yc = y * c;
    volatile float lifted = yc + floor.w;
    volatile float zs = z * s;
    volatile float height = lifted + zs;
    // The depth is worked out from the lifted height, not from y, so the height has to be finished
    // first.
    volatile float hs = height * s;
    volatile float zc = z * c;
    volatile float inner = hs + zc;
    volatile float diff = z - inner;
    volatile float depth = z + diff;
    const JointValues v = convert(state, {0.0f, y, z}, {0, 0, 0, 1}, floor);
    EXPECT_EQ(v.location[1], height);
    EXPECT_EQ(v.location[2], depth);
}

TEST(JointConversion, ConvertedZOfMinusOneLeavesTheBasisUnset) {
    FrameState state = runState(true, false);
    const JointValues first = convert(state, {0.3f, 0.1f, -1.0f}, {}, {});
    const JointValues second = convert(state, {0.6f, 0.2f, 2.0f}, {}, {});
    // A basis Z of -1 still counts as unset, so the second joint sets it again and a second line
    // is written.
    EXPECT_EQ(lines,
              "Root bone XZ basis set (meters) - X: 0.300000, Z: -1.000000\n"
              "Root bone XZ basis set (meters) - X: 0.600000, Z: 2.000000\n");
    expectValues(first, 0.0f, 0.1f, 0.0f, 0, 0, 0, 0);
    expectValues(second, 0.0f, 0.2f, 0.0f, 0, 0, 0, 0);
}

TEST(JointConversion, FloorOfZerosInWorldSpaceGivesNaNDepthForTheRun) {
    FrameState state = runState(true, true);
    const JointValues first = convert(state, {0.3f, 0.1f, 2.0f}, {}, {});
    const JointValues later = convert(state, {0.5f, 0.1f, 2.0f}, {}, {0.0f, 1.0f, 0.0f, 1.0f});
    // 0 / 0 makes the angle NaN, and with it the basis Z. A NaN basis counts as set: the later
    // joint, on a good floor, still gets X 0.5 - 0.3 = 0.2 but a NaN depth.
    EXPECT_TRUE(std::isnan(state.rootBasis.basisZ));
    EXPECT_TRUE(std::isnan(first.location[1]));
    EXPECT_TRUE(std::isnan(later.location[2]));
    EXPECT_FLOAT_EQ(later.location[0], 0.2f);
}

TEST(JointConversion, FloorWithoutYComponentIsARightAngle) {
    FrameState state = runState(true, true);
    state.rootBasis.basisZ = 0.0f;
    // 1 / 0 is infinity, whose arctangent is a right angle. Its float cosine is not exactly 0, so
    // the expected values use the same calls instead of a plain 0 and 1.
    const JointValues v = convert(state, {0.0f, 0.5f, 2.0f}, {}, {0.0f, 0.0f, 1.0f, 0.0f});
    const float c = std::cos(std::atan(std::numeric_limits<float>::infinity()));
    const float s = std::sin(std::atan(std::numeric_limits<float>::infinity()));
    const float height = (0.5f * c + 0.0f) + 2.0f * s;
    EXPECT_EQ(v.location[1], height);
    EXPECT_EQ(v.location[2], 2.0f + (2.0f - (height * s + 2.0f * c)));
}

}  // namespace
