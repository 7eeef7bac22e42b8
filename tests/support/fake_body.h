// A body slot held in memory, read by frame processing through the same interface as a
// runtime body, without a runtime: a standing person by default, with any read made to fail.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "body_test_double.h"
#include "sensor_runtime.h"

// A person standing about two metres from the sensor, hands down, in camera space (x to the
// sensor's left, y up, z away from it), by joint type.
inline constexpr float kStandingPose[JointType_Count][3] = {
    {0.00f, -0.30f, 2.00f},  {0.00f, 0.00f, 2.01f},   {0.00f, 0.25f, 2.02f},
    {0.00f, 0.38f, 2.02f},   {-0.18f, 0.18f, 2.03f},  {-0.22f, -0.08f, 2.04f},
    {-0.24f, -0.30f, 2.03f}, {-0.25f, -0.37f, 2.02f}, {0.18f, 0.18f, 2.03f},
    {0.22f, -0.08f, 2.04f},  {0.24f, -0.30f, 2.03f},  {0.25f, -0.37f, 2.02f},
    {-0.08f, -0.35f, 2.00f}, {-0.09f, -0.75f, 2.02f}, {-0.10f, -1.15f, 2.05f},
    {-0.10f, -1.20f, 1.95f}, {0.08f, -0.35f, 2.00f},  {0.09f, -0.75f, 2.02f},
    {0.10f, -1.15f, 2.05f},  {0.10f, -1.20f, 1.95f},  {0.00f, 0.20f, 2.02f},
    {-0.26f, -0.45f, 2.01f}, {-0.23f, -0.40f, 1.99f}, {0.26f, -0.45f, 2.01f},
    {0.23f, -0.40f, 1.99f}};

class FakeBody final : public BodyTestDouble {
public:
    bool tracked = false;
    UINT64 id = 0;
    Joint joints[JointType_Count] = {};
    JointOrientation orientations[JointType_Count] = {};
    HandState left = HandState_Open;
    HandState right = HandState_Closed;
    bool failTracked = false, failId = false, failJoints = false, failOrientations = false,
         failHands = false;

    FakeBody() {
        for (int k = 0; k < JointType_Count; ++k) {
            const auto type = static_cast<JointType>(k);
            joints[k] = {type,
                         {kStandingPose[k][0], kStandingPose[k][1], kStandingPose[k][2]},
                         TrackingState_Tracked};
            orientations[k] = {type, {0.0f, 0.0f, 0.0f, 1.0f}};
        }
    }

    // Shoulders at 0.5 m; hand tips above them (a T-pose) or, with down, below.
    void pose(bool down) {
        joints[JointType_ShoulderLeft].Position.Y = 0.5f;
        joints[JointType_ShoulderRight].Position.Y = 0.5f;
        joints[JointType_HandTipLeft].Position.Y = down ? 0.1f : 0.6f;
        joints[JointType_HandTipRight].Position.Y = down ? 0.1f : 0.6f;
    }

    // The values a live sensor delivers: seed picks where the person stands, how the limbs sit
    // (full-precision positions), unit quaternions, and which joints are inferred or lost.
    static FakeBody realistic(std::uint32_t seed) {
        FakeBody body;
        std::mt19937 random(seed);
        std::normal_distribution<float> jitter(0.0f, 0.02f);
        std::uniform_real_distribution<float> place(-0.8f, 0.8f);
        std::uniform_real_distribution<float> component(-1.0f, 1.0f);
        std::uniform_int_distribution<int> percent(0, 99);
        body.tracked = true;
        body.id = 72057594037927936ull + seed * 1013ull;
        const float offsetX = place(random);
        const float offsetZ = place(random);
        for (int k = 0; k < JointType_Count; ++k) {
            const int roll = percent(random);
            const TrackingState state = roll < 90   ? TrackingState_Tracked
                                        : roll < 98 ? TrackingState_Inferred
                                                    : TrackingState_NotTracked;
            Joint& joint = body.joints[k];
            joint.Position = {kStandingPose[k][0] + offsetX + jitter(random),
                              kStandingPose[k][1] + jitter(random),
                              kStandingPose[k][2] + offsetZ + jitter(random)};
            joint.TrackingState = k == 0 ? TrackingState_Tracked : state;
            float q[4] = {component(random), component(random), component(random),
                          component(random)};
            const float norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            body.orientations[k].Orientation = {q[0] / norm, q[1] / norm, q[2] / norm, q[3] / norm};
        }
        return body;
    }

    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT get_IsTracked(BOOLEAN* out) override {
        if (failTracked) return E_FAIL;
        *out = tracked ? 1 : 0;
        return S_OK;
    }
    HRESULT get_TrackingId(UINT64* out) override {
        if (failId) return E_FAIL;
        *out = id;
        return S_OK;
    }
    HRESULT GetJoints(UINT capacity, Joint* out) override {
        if (failJoints || capacity != JointType_Count) return E_FAIL;
        std::copy(joints, joints + JointType_Count, out);
        return S_OK;
    }
    HRESULT GetJointOrientations(UINT capacity, JointOrientation* out) override {
        if (failOrientations || capacity != JointType_Count) return E_FAIL;
        std::copy(orientations, orientations + JointType_Count, out);
        return S_OK;
    }
    HRESULT get_HandLeftState(HandState* out) override {
        if (failHands) return E_FAIL;
        *out = left;
        return S_OK;
    }
    HRESULT get_HandRightState(HandState* out) override {
        if (failHands) return E_FAIL;
        *out = right;
        return S_OK;
    }
};
