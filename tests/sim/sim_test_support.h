// Shared by the simulator's tests: a fixture that starts from the load state and ends by
// checking that nothing leaked, recordings written to temporary files, and a small driver for
// the runtime objects.
#pragma once

#include "quorvel_sim.h"
#include "sensor_runtime.h"
#include "sim_entry_points.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace simtest {

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { quorvelSimReset(); }
    void TearDown() override {
        EXPECT_EQ(quorvelSimLiveObjects(), 0);
        EXPECT_EQ(quorvelSimReleaseErrors(), 0);
        quorvelSimReset();
        // The runtime holds what it loaded, not the files.
        std::error_code ignored;
        for (const std::string& path : written_) std::filesystem::remove_all(path, ignored);
    }

    // A path of this test alone (ctest runs tests side by side), removed when the test ends.
    std::string temporaryPath(const std::string& name) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string unique = std::string(test->test_suite_name()) + "." + test->name() + "." +
                             std::to_string(getpid());
        for (char& c : unique) {
            if (c == '/') c = '_';
        }
        written_.push_back(::testing::TempDir() + unique + "." + name);
        return written_.back();
    }

    // Writes `text` to a file of this test alone, removed when the test ends, and returns its
    // path.
    std::string writeFile(const std::string& name, const std::string& text) {
        std::string path = temporaryPath(name);
        std::ofstream out(path, std::ios::binary);
        out << text;
        return path;
    }

    // Loads `text` as a recording; the test fails if it is rejected.
    void load(const std::string& text, const std::string& name = "recording.jsonl") {
        ASSERT_EQ(quorvelSimLoad(writeFile(name, text).c_str()), 0);
    }

private:
    std::vector<std::string> written_;
};

// 25 joints in a row at height y, each in `state`, as a JSON array.
inline std::string jointsJson(float y = 0.5f, int state = 2, int count = 25) {
    std::string out = "[";
    for (int k = 0; k < count; ++k) {
        char entry[96];
        std::snprintf(entry, sizeof entry, "%s[%g,%g,2.0,%d]", k ? "," : "", 0.01 * k,
                      static_cast<double>(y), state);
        out += entry;
    }
    return out + "]";
}

// A joints array whose first entries are written out in `first` (`given` of them); the rest
// come from jointsJson().
inline std::string jointsStartingWith(const std::string& first, int given) {
    std::string rest = jointsJson();
    std::size_t at = 0;
    for (int k = 0; k < given; ++k) at = rest.find("],", at) + 2;
    return "[" + first + "," + rest.substr(at);
}

inline std::string orientationsJson(int count = 25) {
    std::string out = "[";
    for (int k = 0; k < count; ++k) out += std::string(k ? "," : "") + "[0,0,0,1]";
    return out + "]";
}

// A tracked body object with the given id.
inline std::string bodyJson(unsigned long long id, const std::string& extra = "") {
    return "{\"id\":" + std::to_string(id) + ",\"joints\":" + jointsJson() +
           ",\"orientations\":" + orientationsJson() + extra + "}";
}

// A recording of `frames` frames, frame n holding one body with id n + 1.
inline std::string framesJson(int frames) {
    std::string out;
    for (int n = 0; n < frames; ++n) out += "{\"bodies\":[" + bodyJson(n + 1) + "]}\n";
    return out;
}

// The chain sensor -> source -> reader, opened in order and released in reverse.
struct Session {
    IKinectSensor* sensor = nullptr;
    IBodyFrameSource* source = nullptr;
    IBodyFrameReader* reader = nullptr;

    Session() {
        EXPECT_EQ(GetDefaultKinectSensor(&sensor), S_OK);
        if (!sensor) return;
        EXPECT_EQ(sensor->Open(), S_OK);
        EXPECT_EQ(sensor->get_BodyFrameSource(&source), S_OK);
        if (source) {
            EXPECT_EQ(source->OpenReader(&reader), S_OK);
        }
    }
    ~Session() { close(); }
    void close() {
        if (reader) reader->Release();
        if (source) source->Release();
        if (sensor) {
            sensor->Close();
            sensor->Release();
        }
        reader = nullptr;
        source = nullptr;
        sensor = nullptr;
    }
    // A new run on the same sensor.
    void reopen() {
        if (reader) reader->Release();
        reader = nullptr;
        EXPECT_EQ(source->OpenReader(&reader), S_OK);
    }
};

// What one frame held, read the way the library reads it.
struct FrameSeen {
    Vector4 floor{};
    std::vector<UINT64> trackedIds;  // in slot order
};

// Acquires a frame, reads it, releases its bodies and the frame. E_PENDING and the like come
// back as the result.
inline HRESULT takeFrame(IBodyFrameReader* reader, FrameSeen* seen = nullptr) {
    IBodyFrame* frame = nullptr;
    HRESULT hr = reader->AcquireLatestFrame(&frame);
    if (FAILED(hr)) return hr;
    FrameSeen local;
    frame->get_FloorClipPlane(&local.floor);
    IBody* bodies[BODY_COUNT] = {};
    if (SUCCEEDED(frame->GetAndRefreshBodyData(BODY_COUNT, bodies))) {
        for (IBody* body : bodies) {
            BOOLEAN tracked = 0;
            UINT64 id = 0;
            if (SUCCEEDED(body->get_IsTracked(&tracked)) && tracked &&
                SUCCEEDED(body->get_TrackingId(&id))) {
                local.trackedIds.push_back(id);
            }
            body->Release();
        }
    }
    frame->Release();
    if (seen) *seen = local;
    return hr;
}

// Ids of the first tracked body of each frame, taking frames until none is available.
inline std::vector<UINT64> drainIds(IBodyFrameReader* reader, int limit = 100000) {
    std::vector<UINT64> ids;
    FrameSeen seen;
    while (limit-- > 0 && takeFrame(reader, &seen) == S_OK)
        ids.push_back(seen.trackedIds.empty() ? 0 : seen.trackedIds[0]);
    return ids;
}

}  // namespace simtest
