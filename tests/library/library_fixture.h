// A test of the whole library: the simulated runtime starts from its load state, and every
// test ends with the sensor closed, no runtime object left and none released twice.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "quorvel/quorvel.h"
#include "quorvel_sim.h"
#include "recording_builder.h"
#include "sensor_runtime.h"
#include "stream_capture.h"

// Documents delivered to the test's callback, each parsed by a strict JSON parser.
struct Deliveries {
    std::mutex lock;
    std::vector<std::string> texts;
    std::atomic<int> count{0};

    static Deliveries& instance() {
        static Deliveries deliveries;
        return deliveries;
    }
    static void collect(char* document) {
        Deliveries& d = instance();
        std::lock_guard<std::mutex> guard(d.lock);
        d.texts.emplace_back(document);
        d.count.fetch_add(1);
    }
    std::vector<nlohmann::json> parsed() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<nlohmann::json> documents;
        for (const auto& text : texts) documents.push_back(nlohmann::json::parse(text));
        return documents;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        texts.clear();
        count = 0;
    }
};

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorvelSimReset();
        Deliveries::instance().clear();
    }
    void TearDown() override {
        closeSensor();
        EXPECT_EQ(quorvelSimLiveObjects(), 0);
        EXPECT_EQ(quorvelSimReleaseErrors(), 0);
    }

    // Loads the frames as the recording that the next run plays, stepped.
    static void load(const std::vector<RecordedFrame>& frames) {
        ASSERT_EQ(quorvelSimLoad(writeRecording(frames).c_str()), 0);
        quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    }

    // One run over the loaded recording until it is drained; returns the documents.
    static std::vector<nlohmann::json> playRun() {
        Deliveries::instance().clear();
        EXPECT_EQ(beginBodyTracking(&Deliveries::collect), S_OK);
        EXPECT_EQ(quorvelSimWaitDrained(10000), 1);
        endBodyTracking();
        return Deliveries::instance().parsed();
    }

    // Opens the sensor with the three settings and plays the frames as one run; the library's
    // lines are kept out of the test's output.
    static std::vector<nlohmann::json> openAndPlay(const std::vector<RecordedFrame>& frames,
                                                   char tPoseStart, char mirror, char worldSpace) {
        load(frames);
        StreamCapture out(1);
        EXPECT_EQ(openSensor(tPoseStart, mirror, worldSpace), S_OK);
        auto documents = playRun();
        out.finish();
        return documents;
    }
};
