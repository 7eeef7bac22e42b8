// Sensors whose clocks, frame phases and latencies disagree, as fuse receives them live: each
// sensor's clock mapped onto fuse's, its bodies read at the reference's instants, and the
// calibration that follows, from the bodies and from a correct file.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <algorithm>
#include <unistd.h>

#include "fuse/calibration_file.h"
#include "fuse/frame_documents.h"
#include "fuse/fuse_session.h"
#include "fusion/fusion_engine.h"
#include "fusion/time_alignment.h"
#include "rig/live_timing.h"
#include "rig/rig_layout.h"
#include "rig/rig_scene.h"

namespace {

using namespace quorvel;
using namespace quorvel::fusion;
using Eigen::Vector3d;

constexpr double kPi = 3.14159265358979323846;

TEST(ClockOffset, FollowsTheLeastDelayAndAClockThatJumped) {
    ClockOffset clock;
    // The sensor's clock 5000 s ahead of ours; transits of 2-9 ms, the shortest 2 ms.
    const std::int64_t ahead = 5'000'000'000LL;
    for (int i = 0; i < 300; ++i) {
        const std::int64_t capture = ahead + i * 33'333LL;
        clock.add(i * 33'333LL + 2'000 + (i * 7919) % 7'000, capture);
    }
    EXPECT_EQ(clock.toLocal(ahead + 100 * 33'333LL), 100 * 33'333LL + 2'000);
    // It restarted: its clock now starts at 0 (behind ours), and is measured afresh.
    const std::int64_t now = 300 * 33'333LL;
    for (int i = 0; i < 30; ++i) clock.add(now + i * 33'333LL + 3'000, i * 33'333LL);
    EXPECT_EQ(clock.offsetUs(), now + 3'000);
}

Body walker(double x, std::uint64_t id) {
    Body body;
    body.id = id;
    for (int k = 0; k < kJointCount; ++k) {
        body.joints[k].position = Vector3d(x + 0.01 * k, 1.0 + 0.02 * k, 3.0);
        body.joints[k].state = tracked;
        body.rotations[k] = Eigen::Quaterniond::Identity();
    }
    return body;
}

SensorFrame frameAt(double time, std::vector<Body> bodies) {
    SensorFrame frame;
    frame.time = time;
    frame.bodies = std::move(bodies);
    return frame;
}

TEST(FrameHistory, ReadsBodiesBetweenFramesAndNotAcrossGaps) {
    FrameHistory history;
    // Body 7 moves 1 m/s along x; body 8 is in the second frame only; the fifth frame comes
    // after two dropped ones.
    history.add(frameAt(0.967, {walker(-0.033, 7)}));
    history.add(frameAt(1.000, {walker(0.0, 7), walker(2.0, 8)}));
    history.add(frameAt(1.033, {walker(0.033, 7)}));
    history.add(frameAt(1.066, {walker(0.066, 7)}));
    history.add(frameAt(1.166, {walker(0.166, 7)}));
    std::vector<MovingBody> bodies;
    ASSERT_TRUE(history.bodiesAt(1.020, bodies));
    ASSERT_EQ(bodies.size(), 1u) << "a body not in both frames is not interpolated";
    EXPECT_NEAR(bodies[0].body.joints[0].position.x(), 0.020, 1e-9);
    // Measured between the frames either side (0.967 and 1.066), not those interpolated.
    EXPECT_NEAR(bodies[0].velocity[3].x(), 1.0, 1e-9);
    EXPECT_NEAR(bodies[0].velocity[3].y(), 0.0, 1e-9);
    ASSERT_TRUE(history.bodiesAt(1.000, bodies));
    EXPECT_EQ(bodies.size(), 2u) << "at a frame's own time, its bodies as they are";
    EXPECT_NEAR(bodies[0].body.joints[0].position.x(), 0.0, 1e-12);
    EXPECT_NEAR(bodies[0].velocity[0].x(), 1.0, 1e-9);
    EXPECT_EQ(bodies[1].velocity[0], Vector3d::Zero()) << "no motion known for body 8";
    EXPECT_TRUE(history.bodiesAt(1.100, bodies, 0.11));
    EXPECT_FALSE(history.bodiesAt(1.100, bodies, 0.09)) << "frames too far apart";
    EXPECT_FALSE(history.bodiesAt(1.200, bodies)) << "after the newest frame";
    EXPECT_FALSE(history.bodiesAt(0.900, bodies)) << "before the oldest";
}

// A sensor's bodies carried ahead to a moment's instant from its own earlier frames. Body 7
// walks at 1 m/s along x (its joints as walker() places them); each case gives the frames
// before the one carried, and where joint 0 and joint 5 (inferred in some cases) must be.
struct CarryCase {
    const char* name;
    std::vector<double> earlier;  // times of the earlier frames of body 7
    std::uint64_t id;             // the carried frame's tracking id
    bool inferredBefore;          // joint 5 inferred in the earlier frames
    bool inferredNow;             // and in the carried one
    double expectedShift;         // metres joints 0 and 5 move along x
};

class Carry : public ::testing::TestWithParam<CarryCase> {};

TEST_P(Carry, MovesJointsAlongTheirVelocityOrLeavesThem) {
    const CarryCase& c = GetParam();
    BodyMotion motion;
    for (double time : c.earlier) {
        Body body = walker(time, 7);
        if (c.inferredBefore) body.joints[5].state = inferred;
        motion.carry(body, Reading::unknown, time, 0.0);
    }
    const double now = 0.1;
    Body body = walker(now, c.id);
    if (c.inferredNow) body.joints[5].state = inferred;
    motion.carry(body, Reading::unknown, now, 0.02);
    EXPECT_NEAR(body.joints[0].position.x(), now + c.expectedShift, 1e-9);
    EXPECT_NEAR(body.joints[5].position.x(), now + 0.05 + c.expectedShift, 1e-9);
    EXPECT_NEAR(body.joints[5].position.y(), 1.1, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Motion, Carry,
    ::testing::Values(CarryCase{"FirstFrameStays", {}, 7, false, false, 0.0},
                      CarryCase{"TrackedJointsCarried", {0.0333, 0.0667}, 7, false, false, 0.02},
                      CarryCase{"AcrossADroppedFrame", {0.0333}, 7, false, false, 0.02},
                      // An inferred joint moves with the torso (here at the same speed).
                      CarryCase{"InferredMovesWithTheTorso", {0.0667}, 7, false, true, 0.02},
                      CarryCase{"JustTrackedMovesWithTheTorso", {0.0667}, 7, true, false, 0.02},
                      CarryCase{"NewTrackingIdStays", {0.0333, 0.0667}, 9, false, false, 0.0},
                      CarryCase{"AfterALongGapStays", {-0.2}, 7, false, false, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Two sensors in one frame, a frame period apart in phase 20 ms: a person walking at 1 m/s
// is fused where they are at the later frame's instant (not halfway between the two), and the
// fused frame is timed there.
TEST(FusionEngine, FusesEverySensorsJointsAtTheMomentsLatestInstant) {
    FusionEngine engine(2);
    engine.calibrator(1).load(RigidTransform{}, 0.01, 0);
    for (int k = 0; k < 10; ++k) {
        const double early = k / 30.0, late = early + 0.02;
        SensorFrame first = frameAt(early, {walker(early, 3)});
        SensorFrame second = frameAt(late, {walker(late, 4)});
        const FusedFrame fused = engine.fuse({&first, &second}, early);
        EXPECT_NEAR(fused.time, late, 1e-12);
        ASSERT_EQ(fused.people.size(), 1u);
        // From the second moment on, the first sensor's joints are carried to `late`.
        const double expected = k == 0 ? (early + late) / 2.0 : late;
        for (int joint : {0, 7, 24}) {
            EXPECT_NEAR(fused.people[0].body.joints[joint].position.x(), expected + 0.01 * joint,
                        1e-9)
                << "moment " << k << " joint " << joint;
        }
    }
}

// The rig's four sensors received live (phases, latencies, clocks and transit of
// rig::LiveTimingOptions), through fuse's session; the worst sensor's calibration error.
struct Outcome {
    double mm = 1e9, degrees = 1e9;
    int calibrated = 0;
};

Outcome calibrateLive(bool fromTrueFile, rig::LiveTimingOptions timing) {
    std::vector<rig::VirtualSensor> sensors = rig::placeSensors(4, 2.8, 1);
    auto truth = [&](int s) {
        return rig::worldFromCamera(sensors[static_cast<std::size_t>(s)].pose())
            .then(sensors[0].cameraFromWorld());
    };
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("quorvel-alignment-" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(folder);
    fuse::FuseSessionOptions options;
    options.sensors = {"s1", "s2", "s3", "s4"};
    options.calibrationPath = (folder / "calibration.json").string();
    std::filesystem::remove(options.calibrationPath);
    if (fromTrueFile) {
        fuse::CalibrationFile file;
        file.reference = "s1";
        for (int s = 1; s < 4; ++s) file.sensors["s" + std::to_string(s + 1)] = {truth(s), 0.01, 0};
        std::string error;
        EXPECT_TRUE(fuse::writeCalibrationFile(options.calibrationPath, file, error)) << error;
    }
    Outcome outcome;
    {
        fuse::FuseSession session(options, [](const std::string&) {});
        std::string error;
        EXPECT_TRUE(session.loadCalibration(error)) << error;
        for (const fuse::Incoming& message : rig::liveMessages(sensors, timing).messages) {
            session.tick(message.arrivalUs);
            session.add(message);
        }
        session.finish();
        outcome.mm = outcome.degrees = 0.0;
        const std::vector<fuse::SensorSnapshot> snapshots = session.sensorSnapshots();
        for (std::size_t s = 1; s < snapshots.size(); ++s) {
            if (!snapshots[s].toReference) continue;
            ++outcome.calibrated;
            const RigidTransform expected = truth(static_cast<int>(s));
            outcome.mm = std::max(
                outcome.mm, translationDifference(*snapshots[s].toReference, expected) * 1000.0);
            outcome.degrees =
                std::max(outcome.degrees,
                         rotationDifference(*snapshots[s].toReference, expected) * 180.0 / kPi);
        }
    }
    std::filesystem::remove_all(folder);
    return outcome;
}

struct LiveCase {
    const char* name;
    bool fromTrueFile;
    double minLatencyMs, maxLatencyMs;
};

class LiveSensors : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveSensors, CalibrateWithin10MmAndHalfADegree) {
    const LiveCase& c = GetParam();
    rig::LiveTimingOptions timing;
    timing.scene.seconds = 20.0;  // the rig of the benchmark: one person for 10 s, then three
    timing.minLatencyMs = c.minLatencyMs;
    timing.maxLatencyMs = c.maxLatencyMs;
    const Outcome outcome = calibrateLive(c.fromTrueFile, timing);
    EXPECT_EQ(outcome.calibrated, 3);
    EXPECT_LT(outcome.mm, 10.0);
    EXPECT_LT(outcome.degrees, 0.5);
    std::printf("worst sensor: %.2f mm, %.3f degrees\n", outcome.mm, outcome.degrees);
}

INSTANTIATE_TEST_SUITE_P(
    Timing, LiveSensors,
    ::testing::Values(LiveCase{"FromTheBodies", false, 10.0, 45.0},
                      LiveCase{"FromACorrectFileWhichStaysCorrect", true, 10.0, 45.0},
                      // Latencies the clocks cannot show, as far apart as played recordings.
                      LiveCase{"FromTheBodiesWithLatenciesUpTo150Ms", false, 10.0, 150.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Four sensors at different frame phases whose documents always arrive in the same order (as
// from separate PCs), one of them dropping a frame: every moment after it still holds frames of
// one instant, and there is one moment per instant.
struct OrderCase {
    const char* name;
    bool timestamps;
};

class FixedOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FixedOrder, ADroppedFrameDoesNotPutMomentsOutOfPhase) {
    constexpr std::int64_t kPeriodUs = 33'333;
    constexpr int kFrames = 60, kDropped = 20, kSensors = 4;
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    fuse::FuseSessionOptions options;
    options.sensors = names;
    fuse::FuseSession session(options, [](const std::string&) {});
    // Sensor s captures instant k at k * period + its phase and its document arrives 3 ms later;
    // its steady clock is its own.
    auto phaseUs = [](int s) { return 1'000 + s * 7'000; };
    FusedPerson person;
    person.body = walker(0.0, 1);
    const std::string document = fuse::fusedDocument({person}, {0.0, 1.0, 0.0, 0.0}, 1.0, 0);
    int moments = 0;
    for (int k = 0; k < kFrames; ++k) {
        for (int s = 0; s < kSensors; ++s) {
            if (s == 0 && k == kDropped) continue;
            fuse::Incoming message;
            message.sensor = names[static_cast<std::size_t>(s)];
            message.text = document;
            const std::int64_t capture = k * kPeriodUs + phaseUs(s);
            message.arrivalUs = message.arrivalWallUs = capture + 3'000;
            if (GetParam().timestamps) message.captureMonotonicUs = capture + 1'000'000'000LL * s;
            std::optional<fuse::FusedOutput> output = session.tick(message.arrivalUs);
            if (!output) output = session.add(message);
            if (!output) continue;
            ++moments;
            // Each frame's instant from its time on fuse's clock (its capture plus the transit).
            std::set<long long> instants;
            for (const fuse::SensorSnapshot& snapshot : session.sensorSnapshots()) {
                if (snapshot.frame == nullptr) continue;
                const int sensor = static_cast<int>(
                    std::find(names.begin(), names.end(), snapshot.name) - names.begin());
                instants.insert(std::llround(
                    (snapshot.frame->time * 1e6 - phaseUs(sensor) - 3'000) / kPeriodUs));
            }
            EXPECT_EQ(instants.size(), 1u)
                << "moment " << moments << " (at instant " << k << ") mixes frames of "
                << instants.size() << " instants";
        }
    }
    EXPECT_GE(moments, kFrames - 2) << "moments broken up or merged";
}

INSTANTIATE_TEST_SUITE_P(Moments, FixedOrder,
                         ::testing::Values(OrderCase{"CaptureTimes", true},
                                           OrderCase{"ArrivalOnly", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sensor's documents are measured from the run's root basis (where the first person seen
// stood) rather than from the sensor, and may be mirrored or floor-aligned: fuse reads a
// person's feet along the line of sight from where the sensor is in them. Here the person
// faces the sensor and stands nearer to it than the basis, so that the line of sight from the
// documents' origin runs the other way: read from there, the feet would say back to front and
// the fused body would have left and right exchanged.
struct PlacementCase {
    const char* name;
    std::optional<fuse::DocumentPlacement> placement;  // what fuse is told (empty: nothing)
    fuse::DocumentPlacement documents;                 // how the documents are written
};

void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class SensorPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(SensorPlacement, TheFeetAreReadFromWhereTheSensorIs) {
    const PlacementCase& c = GetParam();
    const std::array<double, 4> floor = {0.0, 0.997, 0.078, 1.1};
    // 2 m in front of the sensor, a little to its right, facing it.
    const rig::ScenePerson person =
        rig::posedPerson(Vector3d(0.3, -1.1, 2.0), Vector3d(0.0, 0.0, -1.0), 0.0, 0.0);
    FusedPerson seen;
    for (int k = 0; k < kJointCount; ++k) {
        seen.body.joints[k] = {fuse::documentPoint(c.documents, floor, person.joints[k]), tracked};
        seen.body.rotations[k] = Eigen::Quaterniond::Identity();
    }
    seen.body.id = 5;
    fuse::FuseSessionOptions options;
    options.sensors = {"a"};
    fuse::FuseSession session(options, [](const std::string&) {});
    int fusedMoments = 0;
    for (int k = 0; k < 5; ++k) {
        fuse::Incoming message;
        message.sensor = "a";
        message.text = fuse::fusedDocument({seen}, floor, 1.1, k);
        message.arrivalUs = message.arrivalWallUs = 1'000'000 + k * 33'333;
        message.placement = c.placement;
        std::optional<fuse::FusedOutput> output = session.tick(message.arrivalUs);
        if (!output) output = session.add(message);
        if (!output || output->document.empty()) continue;
        ++fusedMoments;
        SensorFrame fused;
        std::string error;
        ASSERT_TRUE(fuse::readFrameDocument(output->document, fused, error)) << error;
        ASSERT_EQ(fused.bodies.size(), 1u);
        for (int joint : {handLeft, handRight, footLeft, footRight}) {
            EXPECT_LT(
                (fused.bodies[0].joints[joint].position - seen.body.joints[joint].position).norm(),
                0.01)
                << "joint " << joint << " of moment " << k << ": left and right exchanged";
        }
    }
    EXPECT_GE(fusedMoments, 3);
}

fuse::DocumentPlacement placed(bool world, bool mirror, double basisX, double basisZ) {
    fuse::DocumentPlacement placement;
    placement.world = world;
    placement.mirror = mirror;
    placement.basisX = basisX;
    placement.basisZ = basisZ;
    return placement;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SensorPlacement,
    ::testing::Values(
        PlacementCase{"CameraSpace", placed(false, true, 0, 0), placed(false, true, 0, 0)},
        PlacementCase{"FromTheBasis", placed(false, true, 0.4, 3.6), placed(false, true, 0.4, 3.6)},
        PlacementCase{"FromTheBasisNotMirrored", placed(false, false, -0.4, 3.6),
                      placed(false, false, -0.4, 3.6)},
        PlacementCase{"WorldSpaceFromTheBasis", placed(true, true, 0.4, 3.6),
                      placed(true, true, 0.4, 3.6)},
        // Not told where the sensor is: its axis (+z) is the way it looks.
        PlacementCase{"NotTold", std::nullopt, placed(false, true, 0.4, 3.6)}),
    [](const auto& info) { return std::string(info.param.name); });

// Three sensors seeing one person walk a curve, all in the same place; b's frames are
// delivered 45 ms after a's of the same instant (more than a frame period, well within the
// moment's wait of 60 ms), c's 12 ms later in phase. Once b's lag is learnt, each moment holds
// the frames of one instant: b's frame of an instant arrives after a's frame of the next, which
// waits.
TEST(Moments, PairTheFramesOfOneInstantWhenASensorLagsByMoreThanAPeriod) {
    constexpr std::int64_t kPeriodUs = 33'333;
    constexpr int kFrames = 20 * 30;
    const std::vector<std::string> names = {"a", "b", "c"};
    const std::array<std::int64_t, 3> phaseUs = {0, 0, 12'000},
                                      latencyUs = {10'000, 55'000, 10'000};
    fuse::FuseSessionOptions options;
    options.sensors = names;
    options.waitMs = 60.0;
    fuse::FuseSession session(options, [](const std::string&) {});
    auto personAt = [](double t) {
        FusedPerson person;
        person.body.id = 1;
        const Vector3d centre(0.8 * std::sin(1.3 * t), 0.2 * std::sin(0.7 * t),
                              3.0 + 0.8 * std::cos(1.3 * t));
        for (int k = 0; k < kJointCount; ++k) {
            person.body.joints[k].position =
                centre + Vector3d(0.03 * (k % 5), -0.7 + 0.06 * k, 0.04 * (k % 3));
            person.body.joints[k].state = tracked;
            person.body.rotations[k] = Eigen::Quaterniond::Identity();
        }
        return person;
    };
    std::vector<fuse::Incoming> messages;
    for (int k = 0; k < kFrames; ++k) {
        for (std::size_t s = 0; s < names.size(); ++s) {
            const std::int64_t instant = k * kPeriodUs + phaseUs[s];
            fuse::Incoming message;
            message.sensor = names[s];
            message.text = fuse::fusedDocument({personAt(static_cast<double>(instant) / 1e6)},
                                               {0.0, 1.0, 0.0, 0.0}, 1.0, k);
            const std::int64_t delivered = instant + latencyUs[s];
            message.arrivalUs = message.arrivalWallUs = delivered + 2'000;
            message.captureMonotonicUs = delivered + 1'000'000'000LL * static_cast<int>(s);
            messages.push_back(std::move(message));
        }
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& x, const auto& y) { return x.arrivalUs < y.arrivalUs; });
    int checked = 0, complete = 0;
    for (const fuse::Incoming& message : messages) {
        std::optional<fuse::FusedOutput> output = session.tick(message.arrivalUs);
        if (!output) output = session.add(message);
        // The last five seconds: b's lag learnt long before.
        if (!output || message.arrivalUs < (kFrames - 150) * kPeriodUs) continue;
        ++checked;
        std::set<long long> instants;
        int frames = 0;
        for (const fuse::SensorSnapshot& snapshot : session.sensorSnapshots()) {
            if (snapshot.frame == nullptr) continue;
            const auto s = static_cast<std::size_t>(
                std::find(names.begin(), names.end(), snapshot.name) - names.begin());
            ++frames;
            instants.insert(std::llround(
                (snapshot.frame->time * 1e6 - latencyUs[s] - 2'000 - phaseUs[s]) / kPeriodUs));
        }
        EXPECT_EQ(instants.size(), 1u)
            << "moment " << output->frame << " mixes frames of " << instants.size() << " instants";
        if (frames == 3) ++complete;
    }
    EXPECT_GE(checked, 140);
    EXPECT_GE(complete, checked - 2) << "moments without every sensor's frame";
}

}  // namespace
