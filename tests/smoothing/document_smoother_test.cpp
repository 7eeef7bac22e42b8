// The document smoother over documents in the library's layout: only location numbers change,
// each by its own body's and joint's filter at the frame's time, with resets when a body
// leaves or a new run starts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "document.h"
#include "reference_document.h"
#include "smoothing/document_smoother.h"
#include "smoothing/smoothing_filter.h"

using quorvel::host::Document;
using quorvel::host::DocumentSmoother;
using quorvel::host::HoltFilter;
using quorvel::host::makeSmoothingFilter;
using quorvel::host::OneEuroFilter;
using quorvel::host::OneEuroParameters;
using quorvel::host::parseSmoothing;
using quorvel::host::SmoothingSettings;
using quorvel::host::Vec3;

namespace {

constexpr const char* kAxes[3] = {"x", "y", "z"};

// A body whose joints move with the frame number, differently per id and joint.
ReferenceBody movingBody(std::uint64_t id, int frame) {
    ReferenceBody body;
    body.id = id;
    body.handLeft = 2;
    body.handRight = 3;
    for (int k = 0; k < 25; ++k) {
        ReferenceJoint& joint = body.joints[k];
        joint.state = k % 7 == 3 ? 1 : 2;
        const double phase = 0.2 * frame + 0.37 * k + static_cast<double>(id % 5);
        // A smooth path plus a deterministic jitter of a few millimetres.
        joint.location[0] =
            static_cast<float>(0.3 * std::sin(phase) + 0.004 * std::sin(17.0 * frame + k));
        joint.location[1] = static_cast<float>(-0.5 + 0.04 * k + 0.003 * std::cos(23.0 * frame));
        joint.location[2] = static_cast<float>(2.0 + 0.1 * std::cos(phase));
        joint.rotation[1] = 0.6f;
        joint.rotation[3] = 0.8f;
    }
    return body;
}

std::string document(int frame, std::initializer_list<std::uint64_t> ids) {
    ReferenceFrame f;
    f.floor[1] = 1.0f;
    f.floor[3] = 0.9f;
    f.cameraHeight = 0.9f;
    f.frameNumber = frame;
    for (std::uint64_t id : ids) f.bodies.push_back(movingBody(id, frame));
    return referenceDocument(f);
}

SmoothingSettings settings(const char* text) {
    std::string error;
    auto s = parseSmoothing(text, error);
    EXPECT_TRUE(s) << error;
    return *s;
}

std::string fixed3(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The document with every location number blanked, to compare the rest character for character.
std::string withoutLocations(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    const std::string marker = "\"location\": {";
    while (true) {
        const std::size_t found = text.find(marker, at);
        if (found == std::string::npos) break;
        const std::size_t end = text.find('}', found);
        out.append(text, at, found + marker.size() - at);
        out.append("...");
        at = end;
    }
    out.append(text, at);
    return out;
}

TEST(DocumentSmoother, OneEuroChangesOnlyLocationsEachByItsOwnFilter) {
    const SmoothingSettings s = settings("one-euro:1,0.5,1");
    DocumentSmoother smoother(s);
    OneEuroFilter expected[2][25][3];
    const std::uint64_t ids[2] = {72057594037927937ull,
                                  0xFFFFFFFFFFFFFFF0ull};  // one prints negative
    std::string out;
    bool changedSomething = false;
    for (int frame = 0; frame < 60; ++frame) {
        const std::string in = document(frame, {ids[0], ids[1]});
        ASSERT_TRUE(smoother.smooth(in, out)) << "frame " << frame;
        ASSERT_EQ(withoutLocations(out), withoutLocations(in)) << "frame " << frame;
        const auto parsedIn = nlohmann::json::parse(in);
        const auto parsedOut = nlohmann::json::parse(out);
        for (int b = 0; b < 2; ++b) {
            for (int k = 0; k < 25; ++k) {
                const char* name = kReferenceJointNames[k];
                for (int axis = 0; axis < 3; ++axis) {
                    const double raw =
                        parsedIn["bodies"][b]["joints"][name]["location"][kAxes[axis]];
                    const double want = expected[b][k][axis].filter(raw, frame / 30.0, s.oneEuro);
                    EXPECT_NEAR(parsedOut["bodies"][b]["joints"][name]["location"][kAxes[axis]]
                                    .get<double>(),
                                want, 0.0005 + 1e-9)
                        << "frame " << frame << " body " << b << " " << name;
                    changedSomething |= fixed3(want) != fixed3(raw);
                }
            }
        }
    }
    EXPECT_TRUE(changedSomething);
}

TEST(DocumentSmoother, HoltRunsEachJointsOwnFilterOnItsState) {
    const SmoothingSettings s = settings("holt:0.5,0.5,0.5,0.05,0.04");
    DocumentSmoother smoother(s);
    HoltFilter expected[25];
    std::string out;
    for (int frame = 0; frame < 40; ++frame) {
        const std::string in = document(frame, {9});
        ASSERT_TRUE(smoother.smooth(in, out)) << "frame " << frame;
        const auto parsedIn = nlohmann::json::parse(in);
        const auto parsedOut = nlohmann::json::parse(out);
        for (int k = 0; k < 25; ++k) {
            const auto& joint = parsedIn["bodies"][0]["joints"][kReferenceJointNames[k]];
            const int state = joint["state"] == "Tracked"    ? 2
                              : joint["state"] == "Inferred" ? 1
                                                             : 0;
            const Vec3 raw{joint["location"]["x"], joint["location"]["y"], joint["location"]["z"]};
            const Vec3 want = expected[k].filter(raw, state, s.holt);
            const auto& got = parsedOut["bodies"][0]["joints"][kReferenceJointNames[k]]["location"];
            EXPECT_NEAR(got["x"].get<double>(), want.x, 0.0005 + 1e-9) << frame << " " << k;
            EXPECT_NEAR(got["y"].get<double>(), want.y, 0.0005 + 1e-9) << frame << " " << k;
            EXPECT_NEAR(got["z"].get<double>(), want.z, 0.0005 + 1e-9) << frame << " " << k;
        }
    }
}

// The pipeline's filter writes the smoothed numbers into the delivered text itself; that must
// give the same text as a fresh copy, also where numbers get longer or shorter (signs that come
// and go near 0, a null location, a number of more than one digit before the point).
class SmoothingFilterInPlace : public testing::TestWithParam<const char*> {};

TEST_P(SmoothingFilterInPlace, GivesTheSameTextAsTheSmootherWritingACopy) {
    DocumentSmoother copying(settings(GetParam()));
    const auto filter = makeSmoothingFilter(GetParam());
    ASSERT_NE(filter, nullptr);
    std::string expected;
    int lengthChanged = 0;
    for (int frame = 0; frame < 90; ++frame) {
        ReferenceFrame f;
        f.frameNumber = frame;
        for (std::uint64_t id : {11u, 12u}) {
            ReferenceBody body = movingBody(id, frame);
            // Around 0, a sign that changes from frame to frame; far out, two digits.
            body.joints[(frame + static_cast<int>(id)) % 25].location[0] =
                static_cast<float>(0.0015 * std::sin(1.7 * frame + static_cast<double>(id)));
            body.joints[20].location[2] = static_cast<float>(10.0 + 0.3 * std::sin(0.3 * frame));
            if (frame % 11 == 5) body.joints[(frame * 7) % 25].location[1] = NAN;
            f.bodies.push_back(body);
        }
        const std::string in = referenceDocument(f);
        ASSERT_TRUE(copying.smooth(in, expected)) << "frame " << frame;
        Document delivered(in, 0);
        filter->apply(delivered);
        ASSERT_EQ(delivered.text(), expected) << "frame " << frame;
        lengthChanged += expected.size() != in.size() ? 1 : 0;
    }
    EXPECT_GT(lengthChanged, 0);  // the case where the text cannot stay in place was seen
}

INSTANTIATE_TEST_SUITE_P(Filters, SmoothingFilterInPlace,
                         testing::Values("one-euro", "one-euro:1,0.5,1", "holt",
                                         "holt:aggressive"));

TEST(DocumentSmoother, ABodyThatLeavesOrANewRunStartsAfresh) {
    DocumentSmoother smoother(settings("holt:aggressive"));
    std::string out;
    for (int frame = 0; frame < 10; ++frame) smoother.smooth(document(frame, {1, 2}), out);
    // Body 2 leaves for one frame; when it returns its first document passes unchanged.
    smoother.smooth(document(10, {1}), out);
    const std::string back = document(11, {2});
    ASSERT_TRUE(smoother.smooth(back, out));
    EXPECT_EQ(out, back);
    // Body 1 was gone in frame 11 too; a new run (frame 0 again) resets everyone anyway.
    smoother.smooth(document(12, {1, 2}), out);
    const std::string newRun = document(0, {1, 2});
    ASSERT_TRUE(smoother.smooth(newRun, out));
    EXPECT_EQ(out, newRun);
    // And the next frame of the run is smoothed again.
    const std::string next = document(1, {1, 2});
    ASSERT_TRUE(smoother.smooth(next, out));
    EXPECT_NE(out, next);
}

// A plain reference of the smoother: each document parsed by searching for its locations,
// each body's joints run through their own OneEuroFilter or HoltFilter on the numbers as
// thousandths (the units the smoother works in), and the smoothed thousandths written back
// rounded half up, with a minus sign whenever the value's sign bit is set.
class ReferenceSmoother {
public:
    explicit ReferenceSmoother(const SmoothingSettings& s) : settings_(s) {
        settings_.oneEuro.beta /= 1000.0;
        settings_.holt.jitterRadius *= 1000.0;
        settings_.holt.maxDeviationRadius *= 1000.0;
    }

    std::string smooth(const std::string& in) {
        const auto parsed = nlohmann::json::parse(in);
        const std::int64_t frame = parsed["frame"];
        // A new run, or frames between without anybody: everyone starts afresh.
        if (frame != lastFrame_ + 1) bodies_.clear();
        lastFrame_ = frame;
        std::map<std::int64_t, Body> bodies;
        std::string out;
        std::size_t at = 0;
        for (const auto& b : parsed["bodies"]) {
            const std::int64_t id = b["id"];
            Body& body = bodies[id];
            if (const auto old = bodies_.find(id); old != bodies_.end()) body = old->second;
            for (int k = 0; k < 25; ++k) {
                const std::string marker = "\"location\": {";
                const std::size_t found = in.find(marker, at) + marker.size();
                const std::size_t close = in.find('}', found);
                out.append(in, at, found - at);
                at = close;
                const std::string numbers = in.substr(found, close - found);
                double raw[3];
                bool isNull = false;
                for (int a = 0; a < 3; ++a) {
                    const std::size_t from = numbers.find(':', numbers.find(kAxes[a])) + 1;
                    isNull |= numbers.compare(from, 4, "null") == 0;
                    // Whole thousandths: "-0.000" is 0.
                    raw[a] =
                        std::round(std::strtod(numbers.c_str() + from, nullptr) * 1000.0) + 0.0;
                }
                const std::string state = b["joints"][kReferenceJointNames[k]]["state"];
                const int tracking = state == "Tracked" ? 2 : state == "Inferred" ? 1 : 0;
                if (isNull) {
                    for (auto& f : body.oneEuro[k]) f.reset();
                    body.holt[k].reset();
                    out += numbers;
                    continue;
                }
                double smoothed[3];
                if (settings_.kind == SmoothingSettings::Kind::oneEuro) {
                    for (int a = 0; a < 3; ++a) {
                        smoothed[a] =
                            body.oneEuro[k][a].filter(raw[a], frame / 30.0, settings_.oneEuro);
                    }
                } else {
                    const Vec3 v =
                        body.holt[k].filter({raw[0], raw[1], raw[2]}, tracking, settings_.holt);
                    smoothed[0] = v.x;
                    smoothed[1] = v.y;
                    smoothed[2] = v.z;
                }
                for (int a = 0; a < 3; ++a) {
                    const auto n = static_cast<unsigned long long>(std::fabs(smoothed[a]) + 0.5);
                    char text[64];
                    std::snprintf(text, sizeof text, "%s\"%s\":%s%llu.%03llu", a > 0 ? "," : "",
                                  kAxes[a], std::signbit(smoothed[a]) ? "-" : "", n / 1000,
                                  n % 1000);
                    out += text;
                }
            }
        }
        out.append(in, at);
        bodies_ = std::move(bodies);
        return out;
    }

private:
    struct Body {
        OneEuroFilter oneEuro[25][3];
        HoltFilter holt[25];
    };
    SmoothingSettings settings_;
    std::map<std::int64_t, Body> bodies_;
    std::int64_t lastFrame_ = -1;
};

// Numbers where the quick paths have their edges: a value whose sign changes from frame to
// frame around zero (the writer's "-0.000"), numbers around 0.9995 and 9.9995 (the digit
// before the point and the width changing), several digits before the point, null locations,
// joints not tracked and inferred; frames skipped (nobody in view) and a body that leaves.
std::vector<std::string> trickyDocuments() {
    std::vector<std::string> documents;
    for (int frame = 0; frame < 80; ++frame) {
        if (frame >= 30 && frame < 34) continue;  // nobody in view
        ReferenceFrame f;
        f.frameNumber = frame;
        for (std::uint64_t id : {21ull, 0xFFFFFFFFFFFFFFF0ull}) {
            if (id == 21 && frame >= 50 && frame < 55) continue;  // leaves for a while
            ReferenceBody body = movingBody(id, frame);
            const double wave = std::sin(1.3 * frame + static_cast<double>(id % 7));
            ReferenceJoint* j = body.joints;
            j[0].location[0] = static_cast<float>(0.0006 * wave);
            j[1].location[1] = static_cast<float>(0.9995 + 0.0008 * wave);
            j[2].location[2] = static_cast<float>(9.9995 + 0.002 * wave);
            j[3].location[0] = static_cast<float>(123.456 + 0.01 * wave);
            j[4].location[1] = static_cast<float>(-1234.5 + 0.3 * wave);
            j[5].location[2] = static_cast<float>(-0.9996 - 0.001 * wave);
            if (frame % 9 == 4) j[6].location[frame % 3] = NAN;
            if (frame % 13 == 6) j[7].location[0] = NAN;
            j[8].state = frame % 5 == 2 ? 0 : 2;
            j[9].state = frame % 4 == 1 ? 1 : 2;
            j[10].location[0] = static_cast<float>(frame % 2 == 0 ? 0.0 : -0.0);
            j[11].location[1] = static_cast<float>(0.05 * frame - 2.0);  // crosses zero steadily
            f.bodies.push_back(body);
        }
        documents.push_back(referenceDocument(f));
    }
    return documents;
}

class SmootherAgainstReference : public testing::TestWithParam<const char*> {};

TEST_P(SmootherAgainstReference, GivesTheReferenceTextCharacterForCharacter) {
    ReferenceSmoother reference(settings(GetParam()));
    DocumentSmoother copying(settings(GetParam()));
    const auto filter = makeSmoothingFilter(GetParam());
    ASSERT_NE(filter, nullptr);
    std::string copied;
    for (const std::string& in : trickyDocuments()) {
        const auto frame = nlohmann::json::parse(in)["frame"].get<int>();
        const std::string expected = reference.smooth(in);
        ASSERT_TRUE(copying.smooth(in, copied)) << "frame " << frame;
        EXPECT_EQ(copied, expected) << "frame " << frame;
        Document delivered(in, 0);
        filter->apply(delivered);
        EXPECT_EQ(delivered.text(), expected) << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, SmootherAgainstReference,
                         testing::Values("one-euro", "one-euro:1,0.5,1", "one-euro:0.5,20,2",
                                         "holt", "holt:medium", "holt:aggressive", "holt:none",
                                         "holt:0.3,0.9,2,0,0.01"));

// A body seen, then frames without anybody (no documents), then the body again: it starts
// afresh, its first document back passes unchanged and the next follows from that one alone,
// with no trend left from before the gap.
TEST(DocumentSmoother, ABodyBackAfterFramesWithoutAnybodyStartsAfresh) {
    const auto walking = [](int frame) {
        ReferenceFrame f;
        f.frameNumber = frame;
        ReferenceBody body = movingBody(5, 0);
        for (ReferenceJoint& joint : body.joints) joint.location[0] += 0.02f * frame;
        f.bodies.push_back(body);
        return referenceDocument(f);
    };
    for (const char* setting : {"holt:aggressive", "one-euro"}) {
        DocumentSmoother smoother(settings(setting));
        DocumentSmoother fresh(settings(setting));
        std::string out, expected;
        for (int frame = 0; frame < 10; ++frame) smoother.smooth(walking(frame), out);
        // Frames 10 to 19 had nobody in view.
        ASSERT_TRUE(smoother.smooth(walking(20), out));
        EXPECT_EQ(out, walking(20)) << setting;
        fresh.smooth(walking(20), expected);
        ASSERT_TRUE(smoother.smooth(walking(21), out));
        fresh.smooth(walking(21), expected);
        EXPECT_EQ(out, expected) << setting;
    }
}

TEST(DocumentSmoother, SameInputSameOutput) {
    std::string first, second;
    for (int pass = 0; pass < 2; ++pass) {
        DocumentSmoother smoother(settings("one-euro"));
        std::string out;
        for (int frame = 0; frame < 30; ++frame) {
            smoother.smooth(document(frame, {7, 8}), out);
            (pass == 0 ? first : second) += out;
        }
    }
    EXPECT_EQ(first, second);
}

TEST(DocumentSmoother, NullLocationsPassAndOtherTextIsLeftAlone) {
    DocumentSmoother smoother(settings("one-euro"));
    std::string out;
    ReferenceFrame f;
    f.frameNumber = 3;
    f.bodies.push_back(movingBody(5, 3));
    f.bodies[0].joints[4].location[1] = NAN;
    const std::string withNull = referenceDocument(f);
    ASSERT_NE(withNull.find("null"), std::string::npos);
    EXPECT_TRUE(smoother.smooth(withNull, out));
    EXPECT_EQ(out, withNull);

    for (const std::string& broken : {std::string("{}"), std::string("not json"),
                                      withNull.substr(0, withNull.size() / 2), withNull + "x"}) {
        EXPECT_FALSE(smoother.smooth(broken, out));
        EXPECT_EQ(out, broken);
    }
}

TEST(DocumentSmoother, HoltNoneIsTheIdentity) {
    DocumentSmoother smoother(settings("holt:none"));
    std::string out;
    for (int frame = 0; frame < 20; ++frame) {
        const std::string in = document(frame, {3, 4});
        ASSERT_TRUE(smoother.smooth(in, out));
        EXPECT_EQ(out, in);
    }
}

}  // namespace
