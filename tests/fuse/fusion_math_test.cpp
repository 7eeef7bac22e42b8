// Rigid fits, calibration from bodies, association and joint fusion, on synthetic points and
// on the simulated rig's scene seen by virtual sensors.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fusion/assignment.h"
#include "fusion/back_to_front.h"
#include "fusion/calibration.h"
#include "fusion/fusion_engine.h"
#include "fusion/joint_fusion.h"
#include "fusion/people_tracker.h"
#include "fusion/rigid_fit.h"
#include "rig/rig_scene.h"
#include "rig/virtual_sensor.h"

namespace {

using namespace quorvel::fusion;
using namespace quorvel::rig;
using Eigen::Vector3d;

constexpr double kPi = 3.14159265358979323846;

RigidTransform transformOf(double yawDegrees, double tiltDegrees, Vector3d translation) {
    RigidTransform t;
    t.rotation = (Eigen::AngleAxisd(yawDegrees * kPi / 180.0, Vector3d::UnitY()) *
                  Eigen::AngleAxisd(tiltDegrees * kPi / 180.0, Vector3d::UnitX()))
                     .toRotationMatrix();
    t.translation = translation;
    return t;
}

std::vector<PointPair> pairsUnder(const RigidTransform& truth, int count, double noise,
                                  double outlierRatio, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> spread(-2.0, 2.0);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, noise);
    std::vector<PointPair> pairs;
    for (int i = 0; i < count; ++i) {
        const Vector3d from(spread(random), spread(random) * 0.5 + 1.0, spread(random) + 3.0);
        Vector3d to = truth.apply(from) + Vector3d(gauss(random), gauss(random), gauss(random));
        if (chance(random) < outlierRatio)
            to += Vector3d(spread(random), spread(random), spread(random));
        pairs.push_back({from, to, i / 5});
    }
    return pairs;
}

struct FitCase {
    const char* name;
    double yaw, tilt;
    double noise, outliers;
};

class RigidFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(RigidFitTest, RobustFitRecoversTheTransform) {
    const FitCase& c = GetParam();
    const RigidTransform truth = transformOf(c.yaw, c.tilt, Vector3d(1.5, -0.3, 2.0));
    const std::vector<PointPair> pairs = pairsUnder(truth, 600, c.noise, c.outliers, 7);
    const RobustFit fit = fitRigidRobust(pairs, {});
    ASSERT_TRUE(fit.found);
    EXPECT_LT(rotationDifference(fit.transform, truth) * 180.0 / kPi, 0.2);
    EXPECT_LT(translationDifference(fit.transform, truth), 0.005);
    // The RMSE is that of the inliers: about the noise (three axes), not the outliers.
    EXPECT_LT(fit.rmse, 2.5 * c.noise + 1e-9);
    EXPECT_NEAR(static_cast<double>(fit.inliers) / 600.0, 1.0 - c.outliers, 0.08);
    EXPECT_TRUE(fit.transform.rotation.determinant() > 0.999);
}

INSTANTIATE_TEST_SUITE_P(Transforms, RigidFitTest,
                         ::testing::Values(FitCase{"exact", 30, 10, 1e-6, 0.0},
                                           FitCase{"noisy", 170, -15, 0.01, 0.0},
                                           FitCase{"outliers", -95, 20, 0.01, 0.3},
                                           FitCase{"half_away", 180, 0, 0.005, 0.4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RigidFit, DegenerateAndInconsistentPointsAreRefused) {
    std::vector<PointPair> line;
    for (int i = 0; i < 20; ++i)
        line.push_back({Vector3d(i * 0.1, 0, 0), Vector3d(0, i * 0.1, 0), i});
    RigidTransform transform;
    EXPECT_FALSE(fitRigid(line, transform));
    EXPECT_FALSE(fitRigidRobust(line, {}).found);
    EXPECT_FALSE(fitRigid({}, transform));
    // Points with no rigid relation: no consensus of half of them.
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> spread(-2.0, 2.0);
    std::vector<PointPair> noise;
    for (int i = 0; i < 300; ++i) {
        noise.push_back({Vector3d(spread(random), spread(random), spread(random)),
                         Vector3d(spread(random), spread(random), spread(random)), i});
    }
    EXPECT_FALSE(fitRigidRobust(noise, {}).found);
}

// Four sensors around the 4 m space, as in the rig.
std::vector<VirtualSensor> fourSensors(std::uint64_t seed) {
    std::vector<VirtualSensor> sensors;
    for (int i = 0; i < 4; ++i) {
        const double angle = (45.0 + 90.0 * i) * kPi / 180.0;
        SensorPose pose;
        pose.position = Vector3d(2.8 * std::sin(angle), 0.8 + 0.2 * i, 2.8 * std::cos(angle));
        pose.yawDegrees = 45.0 + 90.0 * i + 180.0 + (i - 1.5) * 4.0;
        pose.tiltDegrees = 8.0 + 2.0 * i;
        sensors.emplace_back("s" + std::to_string(i + 1), pose, seed + i, 10.0 * i);
    }
    return sensors;
}

SensorFrame frameOf(const std::vector<SeenBody>& seen, double time) {
    SensorFrame frame;
    frame.time = time;
    for (const SeenBody& body : seen) frame.bodies.push_back(body.body);
    return frame;
}

// The true transform from sensor s's camera frame to sensor 0's.
RigidTransform trueCalibration(const std::vector<VirtualSensor>& sensors, int s) {
    return worldFromCamera(sensors[static_cast<std::size_t>(s)].pose())
        .then(sensors[0].cameraFromWorld());
}

TEST(Calibration, OnePersonWalkingCalibratesEverySensor) {
    std::vector<VirtualSensor> sensors = fourSensors(11);
    FusionEngine engine(4);
    SceneOptions scene;
    int backToFront = 0;
    for (int f = 0; f < 300; ++f) {
        const double t = f / 30.0;
        const std::vector<ScenePerson> people = builtInScene(t, scene);
        std::vector<SensorFrame> frames(4);
        std::vector<const SensorFrame*> pointers(4, nullptr);
        for (int s = 0; s < 4; ++s) {
            std::vector<SeenBody> seen;
            const bool delivered = sensors[static_cast<std::size_t>(s)].see(people, t, seen);
            for (const SeenBody& body : seen) backToFront += body.backToFront;
            frames[static_cast<std::size_t>(s)] = frameOf(seen, t);
            if (delivered)
                pointers[static_cast<std::size_t>(s)] = &frames[static_cast<std::size_t>(s)];
        }
        engine.fuse(pointers, t);
    }
    EXPECT_GT(backToFront, 100) << "the walk shows each sensor the person's back";
    for (int s = 1; s < 4; ++s) {
        const CalibrationReport& report = engine.calibrator(s).report();
        ASSERT_EQ(report.state, CalibrationState::calibrated)
            << "sensor " << s << ": " << report.problem;
        const RigidTransform truth = trueCalibration(sensors, s);
        EXPECT_LT(rotationDifference(report.transform, truth) * 180.0 / kPi, 0.5) << "sensor " << s;
        EXPECT_LT(translationDifference(report.transform, truth), 0.010) << "sensor " << s;
        EXPECT_LT(report.rmse, 0.05);
        EXPECT_GT(report.framesUsed, 100);
    }
}

TEST(Calibration, ASensorThatSeesSomethingElseIsNotCalibrated) {
    std::vector<VirtualSensor> sensors = fourSensors(5);
    SensorCalibrator calibrator([] {
        CalibrationOptions options;
        options.giveUpFrames = 120;
        return options;
    }());
    SceneOptions scene;
    for (int f = 0; f < 200; ++f) {
        const double t = f / 30.0;
        std::vector<SeenBody> reference, other;
        sensors[0].see(builtInScene(t, scene), t, reference);
        // The other sensor sees the person as he was a second and a half earlier.
        sensors[1].see(builtInScene(t + 1.5, scene), t, other);
        calibrator.add(frameOf(other, t), frameOf(reference, t));
    }
    EXPECT_EQ(calibrator.report().state, CalibrationState::failed);
    EXPECT_FALSE(calibrator.report().problem.empty());
}

// Bodies in a sensor's own camera space: the sensor at the origin.
const std::optional<Vector3d> kCameraOrigin = Vector3d::Zero();

Body standing(Vector3d at, double yawDegrees) {
    const Vector3d facing(std::sin(yawDegrees * kPi / 180.0), 0,
                          std::cos(yawDegrees * kPi / 180.0));
    const ScenePerson person = posedPerson(at, facing, 0.0, 0.0);
    Body body;
    for (int k = 0; k < kJointCount; ++k) body.joints[k] = {person.joints[k], tracked};
    return body;
}

TEST(BackToFront, TheFeetTellWhichWayAPersonFaces) {
    // In a sensor's own frame the sensor looks along +z: facing it means facing -z.
    EXPECT_EQ(readingFromFeet(standing(Vector3d(0, 0, 2), 180), kCameraOrigin),
              Reading::facingSensor);
    EXPECT_EQ(readingFromFeet(standing(Vector3d(0, 0, 2), 0), kCameraOrigin), Reading::backToFront);
    EXPECT_EQ(readingFromFeet(standing(Vector3d(0, 0, 2), 90), kCameraOrigin), Reading::unknown);
    Body noFeet = standing(Vector3d(0, 0, 2), 180);
    noFeet.joints[footLeft].state = noFeet.joints[footRight].state = notTracked;
    EXPECT_EQ(readingFromFeet(noFeet, kCameraOrigin), Reading::unknown);

    const Body body = standing(Vector3d(0, 0, 2), 30);
    EXPECT_TRUE(swappedMatchesBetter(swappedLeftRight(body), body));
    EXPECT_FALSE(swappedMatchesBetter(body, body));

    // An inferred foot is a guess: it does not outvote the foot that is tracked.
    Body guessed = standing(Vector3d(0, 0, 2), 180);
    guessed.joints[ankleLeft].state = guessed.joints[footLeft].state = inferred;
    guessed.joints[footLeft].position.z() += 0.3;
    EXPECT_EQ(readingFromFeet(guessed, kCameraOrigin), Reading::facingSensor);
}

// Off to one side of the sensor's view, what faces the sensor is the line of sight, not the
// sensor's axis: a person side-on to the sensor there has feet that point well along the axis.
TEST(BackToFront, TheFeetAreReadAlongTheLineOfSight) {
    const Vector3d at(2.0, 0.0, 2.5);  // 39 degrees off the axis, on the floor below the sensor
    const double sight = std::atan2(at.x(), at.z()) * 180.0 / kPi;
    struct Case {
        double fromSensor;  // degrees between the facing and the way to the sensor
        Reading reading;
    };
    for (const Case& c : {Case{0, Reading::facingSensor}, Case{-60, Reading::facingSensor},
                          Case{85, Reading::unknown}, Case{-85, Reading::unknown},
                          Case{95, Reading::unknown}, Case{-95, Reading::unknown},
                          Case{120, Reading::backToFront}, Case{180, Reading::backToFront}}) {
        const Body body = standing(at, sight + 180.0 + c.fromSensor);
        EXPECT_EQ(readingFromFeet(body, kCameraOrigin), c.reading) << c.fromSensor;
        // Side-on is never sure either way.
        if (c.reading == Reading::unknown) {
            EXPECT_EQ(readingFromFeet(body, kCameraOrigin, kFeetSure), Reading::unknown)
                << c.fromSensor;
        }
    }
}

// Which labelling of a body matches a reference: the exchanged one when its distance over all
// the limbs compared, plus 3 cm a limb, is less than the distance as labelled, whichever the
// first limbs favour. A toy skeleton: a left joint `width` to the left of the centre line,
// its right joint as far to the right; the body is the reference with the limbs chosen
// exchanged and everything `shift` further along z.
TEST(BackToFront, TheExchangedLabellingMatchesBetterByAMarginOverAllTheLimbs) {
    struct Case {
        const char* what;
        double width, shift;
        bool (*exchanged)(int joint);  // the limbs whose labels are exchanged in the body
        int tracked;                   // sided joints tracked in the body, lowest first
        bool swappedBetter;
    };
    const auto all = [](int) { return true; };
    const auto none = [](int) { return false; };
    const auto allButFirst = [](int joint) { return joint != shoulderLeft; };
    const auto firstOnly = [](int joint) { return joint == shoulderLeft; };
    for (const Case& c : {
             Case{"exchanged", 0.1, 0.01, all, 20, true},
             Case{"as labelled", 0.1, 0.01, none, 20, false},
             Case{"exchanged, side-on: within the margin", 0.01, 0.0, all, 20, false},
             Case{"exchanged, side-on: beyond the margin", 0.02, 0.0, all, 20, true},
             Case{"exchanged but the first limb", 0.1, 0.01, allButFirst, 20, true},
             Case{"only the first limb exchanged", 0.1, 0.01, firstOnly, 20, false},
             Case{"exchanged, three limbs tracked", 0.1, 0.01, all, 3, false},
         }) {
        Body reference;
        for (int k = 0; k < kJointCount; ++k) {
            const int other = mirroredJoint(k);
            const double side = other == k ? 0.0 : other > k ? -c.width : c.width;
            reference.joints[k] = {Vector3d(side, 0.1 * std::min(k, other), 2.0), tracked};
        }
        Body body = reference;
        int tracked = 0;
        for (int k = 0; k < kJointCount; ++k) {
            const int other = mirroredJoint(k);
            if (other != k && c.exchanged(std::min(k, other)))
                body.joints[k].position = reference.joints[other].position;
            body.joints[k].position.z() += c.shift;
            if (other != k && ++tracked > c.tracked) body.joints[k].state = inferred;
        }
        EXPECT_EQ(swappedMatchesBetter(body, reference), c.swappedBetter) << c.what;
    }
}

// The only sensor to see a person off to the side of its view, nearly side-on and facing it
// just, tracks the near arm and leg and infers the far ones: the fused body keeps them as read.
TEST(Fusion, APersonSideOnOffTheAxisKeepsTheLabelsAsRead) {
    FusionEngine engine(1);
    const Vector3d at(2.0, 0.0, 2.5);
    const double sight = std::atan2(at.x(), at.z()) * 180.0 / kPi;
    // Facing 85 degrees off the way to the sensor, the right side towards it.
    Body seen = standing(at, sight + 180.0 + 85.0);
    for (int k = 0; k < kJointCount; ++k) {
        if (mirroredJoint(k) <= k) continue;  // the right side and the middle
        if (k != shoulderLeft && k != hipLeft) seen.joints[k].state = inferred;
    }
    SensorFrame frame;
    frame.bodies = {seen};
    for (int f = 0; f < 3; ++f) {
        frame.time = f / 30.0;
        const FusedFrame fused = engine.fuse({&frame}, frame.time);
        ASSERT_EQ(fused.people.size(), 1u);
        for (int k = 0; k < kJointCount; ++k) {
            EXPECT_EQ(fused.people[0].body.joints[k].state, seen.joints[k].state) << f << " " << k;
        }
    }
}

// A person nearly side-on to a sensor whose feet only just say "facing" while the sensor read
// them back to front (left and right exchanged), and who is the only one to track the left
// foot: the person's fused body from the frame before tells the labels, and the left foot is
// tracked in the fused body, where it is.
TEST(Fusion, FeetThatOnlyJustTellTheReadingDoNotOverruleThePersonsFusedBody) {
    FusionEngine engine(2);
    engine.calibrator(1).load(RigidTransform{}, 0.01, 0);  // both sensors in one frame
    const Body truth = standing(Vector3d(0, 0, 2.5), 116);
    ASSERT_EQ(readingFromFeet(truth, kCameraOrigin), Reading::facingSensor);
    ASSERT_EQ(readingFromFeet(truth, kCameraOrigin, kFeetSure), Reading::unknown)
        << "only just facing";

    SensorFrame reference, other;
    reference.bodies = {truth};
    engine.fuse({&reference, &other}, 0.0);

    reference.bodies[0].joints[ankleLeft].state = notTracked;
    reference.bodies[0].joints[footLeft].state = notTracked;
    Body seen = truth;
    seen.joints[ankleRight].state = seen.joints[footRight].state = inferred;
    other.bodies = {swappedLeftRight(seen)};
    const FusedFrame fused = engine.fuse({&reference, &other}, 1.0 / 30.0);
    ASSERT_EQ(fused.people.size(), 1u);
    const Body& body = fused.people[0].body;
    for (int k : {ankleLeft, footLeft}) {
        EXPECT_EQ(body.joints[k].state, tracked) << k;
        EXPECT_LT((body.joints[k].position - truth.joints[k].position).norm(), 1e-9) << k;
    }
}

// The person's fused body of the moment before came out back to front (two sensors that read
// the person side-on and wrongly outweighed the one that read it right). In the next moment
// one sensor's feet tell its body's labels and another's do not: the body whose feet told them
// is what the other is compared with, not the wrong fused body.
TEST(PeopleTracker, LabelsToldInTheSameMomentWinOverTheFusedBodyBefore) {
    PeopleTracker tracker;
    const Body truth = standing(Vector3d(0.5, 0, 2.5), 150);
    std::vector<SensorBody> first = {{0, truth, true}};
    const std::vector<std::uint64_t> ids = tracker.associate(first, 0.0);
    ASSERT_EQ(ids.size(), 1u);
    tracker.setFused(ids[0], swappedLeftRight(truth));

    std::vector<SensorBody> next = {{0, truth, true}, {1, truth, false}};
    const std::vector<std::uint64_t> same = tracker.associate(next, 1.0 / 30.0);
    ASSERT_EQ(same, (std::vector<std::uint64_t>{ids[0], ids[0]}));
    for (int k : {handLeft, kneeLeft, footRight}) {
        EXPECT_LT((next[1].body.joints[k].position - truth.joints[k].position).norm(), 1e-9)
            << "joint " << k << ": left and right exchanged";
    }
}

// Feet can tell a body's labels "beyond doubt" and still be wrong: a person nearly side-on to a
// sensor shows it a foot only a few centimetres deep, which the joints' noise can point the wrong
// way. Where the bodies of one person and moment whose feet told their labels disagree, the
// labelling most of them back (weighed by how far their feet pointed) wins, whichever sensor
// comes first; a body whose feet did not tell follows it too.
TEST(PeopleTracker, BodiesWhoseFeetToldTheLabelsAndDisagreeFollowTheBestBacked) {
    const Body truth = standing(Vector3d(-0.5, 0, 2.5), 200);
    struct Seen {
        bool exchanged;  // left and right wrong as the tracker gets the body
        bool known;
        double clearance;
    };
    struct Case {
        const char* what;
        std::vector<Seen> seen;
    };
    for (const Case& c : {
             Case{"one wrong, outvoted by two that agree",
                  {{true, true, 0.055},
                   {false, true, 0.052},
                   {false, true, 0.06},
                   {false, false, 0.0}}},
             Case{"two that disagree: the clearer wins, though second",
                  {{true, true, 0.052}, {false, true, 0.09}}},
         }) {
        PeopleTracker tracker;
        std::vector<SensorBody> bodies;
        for (std::size_t s = 0; s < c.seen.size(); ++s) {
            const Seen& seen = c.seen[s];
            bodies.push_back({static_cast<int>(s), seen.exchanged ? swappedLeftRight(truth) : truth,
                              seen.known, seen.clearance});
        }
        const std::vector<std::uint64_t> ids = tracker.associate(bodies, 0.0);
        ASSERT_EQ(ids, std::vector<std::uint64_t>(c.seen.size(), ids[0])) << c.what;
        for (std::size_t s = 0; s < bodies.size(); ++s) {
            for (int k : {handLeft, kneeLeft, footRight}) {
                EXPECT_LT((bodies[s].body.joints[k].position - truth.joints[k].position).norm(),
                          1e-9)
                    << c.what << ": sensor " << s << " joint " << k << ", left and right exchanged";
            }
        }
    }
}

TEST(JointFusion, TrackedWinsOutliersAreLeftOutAndAnyTrackedIsTracked) {
    Body a = standing(Vector3d(0, 0, 0), 0), b = a, c = a, d = a;
    // Joint 5: tracked by one sensor only, inferred (far off) by the others.
    for (Body* body : {&b, &c, &d}) {
        body->joints[elbowLeft].state = inferred;
        body->joints[elbowLeft].position += Vector3d(0.3, 0, 0);
    }
    // Joint 9: one sensor's tracked value is 40 cm off.
    d.joints[elbowRight].position += Vector3d(0, 0.4, 0);
    // Joint 3: b and c 2 cm either side.
    b.joints[head].position += Vector3d(0.02, 0, 0);
    c.joints[head].position -= Vector3d(0.02, 0, 0);
    // Joint 14: nobody tracks it; inferred by two.
    for (Body* body : {&a, &b, &c, &d}) body->joints[ankleLeft].state = notTracked;
    b.joints[ankleLeft].state = c.joints[ankleLeft].state = inferred;

    const Body fused = fuseBodies({{&a, 1.0}, {&b, 1.0}, {&c, 1.0}, {&d, 1.0}});
    EXPECT_EQ(fused.joints[elbowLeft].state, tracked);
    EXPECT_LT((fused.joints[elbowLeft].position - a.joints[elbowLeft].position).norm(), 1e-9);
    EXPECT_LT((fused.joints[elbowRight].position - a.joints[elbowRight].position).norm(), 1e-9);
    EXPECT_LT((fused.joints[head].position - a.joints[head].position).norm(), 1e-9);
    EXPECT_EQ(fused.joints[ankleLeft].state, inferred);
    for (int k = 0; k < kJointCount; ++k) EXPECT_NE(fused.joints[k].state, notTracked) << k;
}

// Outliers are those beyond outlierDistance (12 cm) of the candidates' median, or three
// median distances if that is more, however close the others lie: here along x only.
TEST(JointFusion, OutliersAreTheCandidatesBeyondTheLimitFromTheMedian) {
    struct Case {
        std::vector<double> x;  // each sensor's joint
        double fused;           // the mean of those kept
    };
    for (const Case& c : {
             Case{{0.0, 0.01, 0.02}, 0.01},
             Case{{0.0, 0.1, 0.2}, 0.1},                  // each within 12 cm of the median
             Case{{0.0, 0.01, 0.2}, 0.005},               // 19 cm from it
             Case{{0.0, 0.01, 0.0, 0.01, 0.125}, 0.029},  // 11.5 cm from it
             Case{{0.0, 0.01, 0.0, 0.01, 0.14}, 0.005},   // 13 cm
             Case{{0.0, 0.2, 0.4, 0.6, 2.0}, 0.3},        // the median distance 0.2: the limit 0.6
         }) {
        std::vector<Body> bodies(c.x.size());
        std::vector<WeightedBody> weighted;
        for (std::size_t i = 0; i < c.x.size(); ++i) {
            for (int k = 0; k < kJointCount; ++k)
                bodies[i].joints[k] = {Vector3d(c.x[i], 1.0, 2.0), tracked};
            weighted.push_back({&bodies[i], 1.0});
        }
        const Body fused = fuseBodies(weighted);
        EXPECT_NEAR(fused.joints[head].position.x(), c.fused, 1e-12)
            << ::testing::PrintToString(c.x);
    }
}

// The least-cost assignment of rows to columns, pairs at or above `none` never made, and
// where no row or column can have two pairs, those pairs as they are.
TEST(Assignment, TheLeastTotalCostWithPairsBelowNone) {
    struct Case {
        const char* what;
        std::size_t rows, columns;
        std::vector<double> cost;  // row by row
        std::vector<int> chosen;
    };
    const double none = 0.6;
    Assignment assignment;
    for (const Case& c : {
             Case{"no rows", 0, 2, {}, {}},
             Case{"no columns", 2, 0, {}, {-1, -1}},
             Case{"one pair a row and a column",
                  3,
                  3,
                  {0.1, 0.6, 0.6, 0.6, 0.6, 0.5, 0.6, 0.2, 0.6},
                  {0, 2, 1}},
             Case{"at none, never", 2, 2, {0.6, 0.7, 0.9, 0.6}, {-1, -1}},
             Case{"not the nearest for the first row", 2, 2, {0.1, 0.2, 0.15, 0.5}, {1, 0}},
             Case{"two rows for one column", 2, 1, {0.3, 0.2}, {-1, 0}},
             Case{"more columns than rows", 1, 3, {0.4, 0.1, 0.3}, {1}},
             Case{"a row's second pair not needed",
                  3,
                  3,
                  {0.1, 0.55, 0.6, 0.6, 0.05, 0.6, 0.6, 0.6, 0.6},
                  {0, 1, -1}},
         }) {
        EXPECT_EQ(assignment.solve(c.cost, c.rows, c.columns, none), c.chosen) << c.what;
    }

    // Against every assignment of small random matrices, many of their costs above none.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> costs(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t rows = 1 + trial % 4, columns = 1 + trial / 4 % 4;
        std::vector<double> cost(rows * columns);
        for (double& value : cost) value = costs(random);
        const auto total = [&](const std::vector<int>& chosen) {
            double sum = 0.0;
            std::vector<bool> used(columns, false);
            for (std::size_t r = 0; r < rows; ++r) {
                if (chosen[r] < 0) {
                    sum += 2.0 * none;  // the row and a column unmatched
                    continue;
                }
                const auto c = static_cast<std::size_t>(chosen[r]);
                if (used[c] || !(cost[r * columns + c] < none)) return 1e9;
                used[c] = true;
                sum += cost[r * columns + c];
            }
            return sum;
        };
        // Every way of giving each row a column or none.
        double best = 1e9;
        std::vector<int> trying(rows, -1);
        for (;;) {
            best = std::min(best, total(trying));
            std::size_t r = 0;
            while (r < rows && trying[r] == static_cast<int>(columns) - 1) trying[r++] = -1;
            if (r == rows) break;
            ++trying[r];
        }
        const std::vector<int> chosen = assignment.solve(cost, rows, columns, none);
        EXPECT_NEAR(total(chosen), best, 1e-12) << "trial " << trial;
    }
}

// The rig's three people crossing, seen by four calibrated sensors: every person keeps one
// fused id while seen, and fused joints beat the best single sensor.
TEST(Fusion, PeopleCrossingKeepTheirIdsAndFusedJointsBeatEverySensor) {
    std::vector<VirtualSensor> sensors = fourSensors(21);
    FusionEngine engine(4);
    for (int s = 1; s < 4; ++s) engine.calibrator(s).load(trueCalibration(sensors, s), 0.01, 0);
    SceneOptions scene;
    scene.soloSeconds = 0.0;
    std::map<int, std::map<std::uint64_t, int>> idsOfPerson;  // person -> fused id -> frames
    std::vector<double> sensorError(4, 0.0), sensorCount(4, 0.0);
    double fusedError = 0.0, fusedCount = 0.0;
    const RigidTransform toReference = sensors[0].cameraFromWorld();
    for (int f = 0; f < 450; ++f) {
        const double t = f / 30.0;
        const std::vector<ScenePerson> people = builtInScene(t, scene);
        std::vector<SensorFrame> frames(4);
        std::vector<const SensorFrame*> pointers(4, nullptr);
        std::vector<std::vector<SeenBody>> seen(4);
        for (int s = 0; s < 4; ++s) {
            if (sensors[static_cast<std::size_t>(s)].see(people, t,
                                                         seen[static_cast<std::size_t>(s)])) {
                frames[static_cast<std::size_t>(s)] = frameOf(seen[static_cast<std::size_t>(s)], t);
                pointers[static_cast<std::size_t>(s)] = &frames[static_cast<std::size_t>(s)];
            }
        }
        const FusedFrame fused = engine.fuse(pointers, t);
        for (const FusedPerson& person : fused.people) {
            // The scene person nearest the fused one.
            int nearest = -1;
            double nearestDistance = 1e9;
            for (const ScenePerson& truth : people) {
                const double d = (toReference.apply(truth.joints[spineMid]) -
                                  person.body.joints[spineMid].position)
                                     .norm();
                if (d < nearestDistance) nearestDistance = d, nearest = truth.person;
            }
            ASSERT_LT(nearestDistance, 0.15) << "frame " << f;
            ++idsOfPerson[nearest][person.body.id];
            const ScenePerson& truth =
                *std::find_if(people.begin(), people.end(),
                              [&](const ScenePerson& p) { return p.person == nearest; });
            for (int k = 0; k < kJointCount; ++k) {
                if (person.body.joints[k].state != tracked) continue;
                fusedError +=
                    (person.body.joints[k].position - toReference.apply(truth.joints[k])).norm();
                ++fusedCount;
            }
        }
        for (int s = 0; s < 4; ++s) {
            if (pointers[static_cast<std::size_t>(s)] == nullptr) continue;
            const RigidTransform toWorld =
                worldFromCamera(sensors[static_cast<std::size_t>(s)].pose());
            for (const SeenBody& body : seen[static_cast<std::size_t>(s)]) {
                const Body own = body.backToFront ? swappedLeftRight(body.body) : body.body;
                const ScenePerson& truth =
                    *std::find_if(people.begin(), people.end(),
                                  [&](const ScenePerson& p) { return p.person == body.person; });
                for (int k = 0; k < kJointCount; ++k) {
                    if (own.joints[k].state == notTracked) continue;
                    sensorError[static_cast<std::size_t>(s)] +=
                        (toWorld.apply(own.joints[k].position) - truth.joints[k]).norm();
                    ++sensorCount[static_cast<std::size_t>(s)];
                }
            }
        }
    }
    ASSERT_EQ(idsOfPerson.size(), 3u);
    for (const auto& [person, ids] : idsOfPerson) {
        int total = 0, most = 0;
        for (const auto& [id, frames] : ids) total += frames, most = std::max(most, frames);
        EXPECT_GE(most, 0.99 * total)
            << "person " << person << " had " << ids.size() << " fused ids";
    }
    double best = 1e9;
    for (int s = 0; s < 4; ++s)
        best = std::min(best, sensorError[static_cast<std::size_t>(s)] /
                                  sensorCount[static_cast<std::size_t>(s)]);
    EXPECT_LE(fusedError / fusedCount, 0.7 * best)
        << "fused " << fusedError / fusedCount << " best sensor " << best;
}

}  // namespace
