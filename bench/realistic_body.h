// A body slot held in memory with the values a live sensor delivers for a person standing about
// two metres away: full-precision positions, unit quaternions, mostly tracked joints. Frame
// processing reads it through the same interface as a runtime body, without a runtime.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "sensor_runtime.h"

// The constructor draws a whole person from one seeded generator, and the getters then copy that
// stored state out, so repeated reads return the same values. The fields are public: a caller can
// alter them between reads, and the next read shows the change.
class RealisticBody final : public IBody {
public:
    bool tracked = true;
    UINT64 id = 0;
    Joint joints[JointType_Count] = {};
    JointOrientation orientations[JointType_Count] = {};
    HandState left = HandState_Open;
    HandState right = HandState_Closed;

    // seed picks the person: where they stand, how their limbs sit, which joints are inferred.
    explicit RealisticBody(std::uint32_t seed) {
        // Rows follow the JointType values, since the loop below casts its index to that type; a
        // reordered row would give one joint another's position.
        static const float kStanding[JointType_Count][3] = {
            {0.00f, -0.30f, 2.00f}, {0.00f, 0.00f, 2.01f},  {0.00f, 0.25f, 2.02f},
            {0.00f, 0.38f, 2.02f},  {-0.18f, 0.18f, 2.03f}, {-0.22f, -0.08f, 2.04f},
            {-0.24f, -0.30f, 2.03f}, {-0.25f, -0.37f, 2.02f}, {0.18f, 0.18f, 2.03f},
            {0.22f, -0.08f, 2.04f}, {0.24f, -0.30f, 2.03f}, {0.25f, -0.37f, 2.02f},
            {-0.08f, -0.35f, 2.00f}, {-0.09f, -0.75f, 2.02f}, {-0.10f, -1.15f, 2.05f},
            {-0.10f, -1.20f, 1.95f}, {0.08f, -0.35f, 2.00f}, {0.09f, -0.75f, 2.02f},
            {0.10f, -1.15f, 2.05f}, {0.10f, -1.20f, 1.95f}, {0.00f, 0.20f, 2.02f},
            {-0.26f, -0.45f, 2.01f}, {-0.23f, -0.40f, 1.99f}, {0.26f, -0.45f, 2.01f},
            {0.23f, -0.40f, 1.99f}};
        // The order of draws is part of the result: adding or moving one shifts the values drawn
        // after it for the same seed.
        std::mt19937 random(seed);
        std::normal_distribution<float> jitter(0.0f, 0.02f);
        std::uniform_real_distribution<float> place(-0.8f, 0.8f);
        std::uniform_real_distribution<float> component(-1.0f, 1.0f);
        std::uniform_int_distribution<int> percent(0, 99);
        // The ull operands keep the product in 64 bits, so different seeds give different, nonzero
        // ids; seed 2 adds 2026.
        id = 72057594037927936ull + seed * 1013ull;
        // One offset per axis for the whole body keeps its proportions; only the jitter differs
        // between joints.
        const float offsetX = place(random);
        const float offsetZ = place(random);
        for (int k = 0; k < JointType_Count; ++k) {
            const auto type = static_cast<JointType>(k);
            // Rolls 0 to 89 are tracked, 90 to 97 inferred, 98 and 99 not tracked. Joint 0 rolls
            // too, but its state is overridden below.
            const int roll = percent(random);
            const TrackingState state = roll < 90 ? TrackingState_Tracked
                                        : roll < 98 ? TrackingState_Inferred
                                                    : TrackingState_NotTracked;
            joints[k] = {type,
                         {kStanding[k][0] + offsetX + jitter(random), kStanding[k][1] + jitter(random),
                          kStanding[k][2] + offsetZ + jitter(random)},
                         k == 0 ? TrackingState_Tracked : state};
            float q[4] = {component(random), component(random), component(random), component(random)};
            // Dividing by the norm gives unit length: (0.3, 0, 0.4, 0) has norm 0.5 and becomes
            // (0.6, 0, 0.8, 0).
            const float norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            orientations[k] = {type, {q[0] / norm, q[1] / norm, q[2] / norm, q[3] / norm}};
        }
    }

    // No count is kept and Release destroys nothing, so the object's creator decides its lifetime.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT get_IsTracked(BOOLEAN* out) override {
        *out = tracked ? 1 : 0;
        return S_OK;
    }
    HRESULT get_TrackingId(UINT64* out) override {
        *out = id;
        return S_OK;
    }
    HRESULT GetJoints(UINT capacity, Joint* out) override {
        // The capacity must match exactly; a larger one is refused too, and out is then left
        // untouched.
        if (capacity != JointType_Count) return E_FAIL;
        std::memcpy(out, joints, sizeof joints);
        return S_OK;
    }
    HRESULT GetJointOrientations(UINT capacity, JointOrientation* out) override {
        if (capacity != JointType_Count) return E_FAIL;
        std::memcpy(out, orientations, sizeof orientations);
        return S_OK;
    }
    HRESULT get_HandLeftState(HandState* out) override {
        *out = left;
        return S_OK;
    }
    HRESULT get_HandRightState(HandState* out) override {
        *out = right;
        return S_OK;
    }
};
