// A plain model of what frame processing keeps across frames and which bodies it admits: the
// frame number, the camera height, the T-pose gate with its registry, the fully tracked count
// and its beep. Written the plain way, for the tests and the fuzzer to compare the library
// with; it knows nothing of the runtime's interfaces, only the values a body slot gives.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// What the model needs of one body slot.
struct ModelBody {
    bool readable = false;  // tracked, and its id, joints and orientations could be read
    std::uint64_t id = 0;
    // Camera-space Y of the four joints of the T-pose test, as delivered.
    float shoulderLeftY = 0.0f, shoulderRightY = 0.0f, handTipLeftY = 0.0f, handTipRightY = 0.0f;
    std::array<std::int32_t, 25> jointStates{};
};

struct ModelFrame {
    std::vector<std::size_t> admitted;      // indices into the frame's bodies, in slot order
    std::int32_t frameNumber = 0;           // the document's "frame"
    float cameraHeight = 0.0f;              // the document's "cameraHeight"
    std::vector<std::uint64_t> registered;  // ids newly stored in the T-pose registry
    int fullyTracked = 0;
    bool beep = false;
    bool delivered() const { return !admitted.empty(); }
};

class AdmissionModel {
public:
    static constexpr int kRegistrySlots = 6;

    // State as the library holds it from its load: height 0, empty registry, count 0.
    AdmissionModel() = default;

    // openSensor: the height is unmeasured again.
    void openSensor() { cameraHeight_ = -1.0f; }
    // beginBodyTracking: frame number, height capture and tracking start are reset; the
    // registry and the last fully tracked count are not.
    void beginRun(bool tPoseStart);
    // One processed frame.
    ModelFrame frame(const std::vector<ModelBody>& bodies, float floorW);

    // State left by earlier runs, for a model that starts mid-way.
    void setRegistry(const std::array<std::uint64_t, kRegistrySlots>& registry) {
        registry_ = registry;
    }
    void setLastFullyTracked(int count) { lastFullyTracked_ = count; }
    void setCameraHeight(float height) { cameraHeight_ = height; }

private:
    bool admit(const ModelBody& body, ModelFrame& out);

    bool tPoseStart_ = false;
    std::array<std::uint64_t, kRegistrySlots> registry_{};  // 0: free; never cleared
    bool trackingStarted_ = false;
    std::int32_t frameNumber_ = 0;
    bool heightCaptured_ = false;
    float cameraHeight_ = 0.0f;
    int lastFullyTracked_ = 0;
};
