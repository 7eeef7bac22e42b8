/*
 * Checks the writer's text character for character against referenceDocument, and its structure by
 * parsing it as JSON. Each test fills a ReferenceFrame, by hand or through randomFrame, and hands
 * it to write(), which drives a DocumentWriter in the order it needs: header, then for each body
 * its start, 25 joints and its end, and last the trailer. Random frames cover ordinary values; the
 * other tests fix the exact size, the largest size and the values that JSON cannot express.
 */
#include "document_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cfloat>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "reference_document.h"

namespace {

std::string write(const ReferenceFrame& frame) {
    auto buffer = std::make_unique<char[]>(kDocumentBufferSize);
    DocumentWriter writer(buffer.get());
    writer.header({frame.floor[0], frame.floor[1], frame.floor[2], frame.floor[3]},
                  frame.cameraHeight, frame.frameNumber);
    for (std::size_t b = 0; b < frame.bodies.size(); ++b) {
        const ReferenceBody& body = frame.bodies[b];
        // The flag marks the first body, which has no comma before it. The cast makes an ID with
        // its top bit set print as a negative number.
        writer.beginBody(b == 0, static_cast<std::int64_t>(body.id));
        for (int k = 0; k < 25; ++k) {
            const ReferenceJoint& j = body.joints[k];
            const JointValues values{{j.location[0], j.location[1], j.location[2]},
                                     {j.rotation[0], j.rotation[1], j.rotation[2], j.rotation[3]}};
            writer.joint(k, j.state, values);
        }
        writer.endBody(body.handLeft, body.handRight);
    }
    writer.trailer();
    // strlen stops at the first NUL, so equality shows that the text is terminated exactly at
    // length() and holds no NUL earlier.
    EXPECT_EQ(std::strlen(buffer.get()), writer.length());
    return std::string(buffer.get(), writer.length());
}

ReferenceFrame randomFrame(std::mt19937& random, int bodies) {
    std::uniform_real_distribution<float> metres(-4.0f, 4.0f);
    // -1 and 5 lie just outside the known joint and hand states, so unknown states turn up among
    // the valid ones.
    std::uniform_int_distribution<std::int32_t> state(-1, 5);
    std::uniform_int_distribution<std::uint64_t> id;
    ReferenceFrame frame;
    for (float& v : frame.floor) v = metres(random);
    frame.cameraHeight = metres(random);
    // Gives frame numbers from -1000 to 5000 in steps of 1000, so the sign and the digit count
    // vary.
    frame.frameNumber = state(random) * 1000;
    for (int b = 0; b < bodies; ++b) {
        ReferenceBody body;
        // Drawn from all 64 bits, so about half of the IDs print as negative.
        body.id = id(random);
        for (auto& j : body.joints) {
            j.state = state(random);
            for (float& v : j.location) v = metres(random);
            for (float& v : j.rotation) v = metres(random) / 4.0f;
        }
        body.handLeft = state(random);
        body.handRight = state(random);
        frame.bodies.push_back(body);
    }
    return frame;
}

TEST(DocumentWriter, MatchesThePrintfWriterForZeroToSixBodies) {
    // The fixed seed gives the same 7 * 20 = 140 frames on every run with the same library, so a
    // failure can be repeated.
    std::mt19937 random(7);
    for (int bodies = 0; bodies <= 6; ++bodies) {
        for (int round = 0; round < 20; ++round) {
            const ReferenceFrame frame = randomFrame(random, bodies);
            const std::string text = write(frame);
            ASSERT_EQ(text, referenceDocument(frame)) << bodies << " bodies";
            const auto json = nlohmann::json::parse(text);
            ASSERT_EQ(json["bodies"].size(), static_cast<std::size_t>(bodies));
        }
    }
}

TEST(DocumentWriter, OneBodyHasTheFixedCharactersOfTheFormat) {
    ReferenceFrame frame;
    frame.bodies.resize(1);
    const std::string text = write(frame);
    // A document with one body of ID 0: header, body, trailer; 175 numbers of 5 characters,
    // 25 "Tracked", two "Unknown".
    const std::size_t header = write(ReferenceFrame{}).size() - document_text::kTrailer.size();
    // The header's length is measured from an empty document, not written down here. The body then
    // adds 2776 fixed characters, 1 for the ID, 175 and 14 for the state names and 875 for the
    // numbers: 3841 in all.
    EXPECT_EQ(text.size(),
              header + 2776 + 1 + 25 * 7 + 2 * 7 + 175 * 5 + document_text::kTrailer.size());
    EXPECT_EQ(text.substr(text.size() - 10), "\n\t}\n}\n]\n}\n");
}

TEST(DocumentWriter, WidestSixBodyDocumentFillsTheBoundExactly) {
    ReferenceFrame frame;
    for (float& v : frame.floor) v = -FLT_MAX;
    frame.cameraHeight = -FLT_MAX;
    frame.frameNumber = std::numeric_limits<std::int32_t>::min();
    for (int b = 0; b < 6; ++b) {
        ReferenceBody body;
        // As a signed value this is -9223372036854775808, 20 characters long.
        body.id = 0x8000000000000000ull;  // prints as the longest negative 64-bit value
        for (auto& j : body.joints) {
            // Joint state 0 and, below, hand state 1 must have the longest names, or the document
            // would fall short of the bound.
            j.state = 0;
            for (float& v : j.location) v = -FLT_MAX;
            for (float& v : j.rotation) v = -FLT_MAX;
        }
        body.handLeft = body.handRight = 1;
        frame.bodies.push_back(body);
    }
    const std::string text = write(frame);
    EXPECT_EQ(text, referenceDocument(frame));
    // The added 1 is the terminating NUL, which the bound includes. A format change that lengthens
    // any part must raise the bound too.
    EXPECT_EQ(text.size() + 1, document_text::kMaxDocumentLength);
    EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(DocumentWriter, UnknownStatesAndNonFiniteNumbersStayValidJson) {
    ReferenceFrame frame;
    frame.floor[0] = std::numeric_limits<float>::quiet_NaN();
    frame.cameraHeight = -std::numeric_limits<float>::infinity();
    ReferenceBody body;
    body.joints[3].state = 7;
    // The smallest int, written as a subtraction because 2147483648 does not fit an int. A name
    // lookup that checked only the upper limit would fail here.
    body.joints[4].state = -2147483647 - 1;
    body.handLeft = 5;
    body.handRight = -1;
    frame.bodies = {body, body};
    const std::string text = write(frame);
    EXPECT_EQ(text, referenceDocument(frame));
    const auto json = nlohmann::json::parse(text);
    // JSON has no NaN or infinity, so such numbers must appear as null.
    EXPECT_TRUE(json["floorClipPlane"]["x"].is_null());
    EXPECT_TRUE(json["cameraHeight"].is_null());
    EXPECT_EQ(json["bodies"][0]["joints"]["Head"]["state"], "Unknown");
    EXPECT_EQ(json["bodies"][0]["joints"]["ShoulderLeft"]["state"], "Unknown");
    EXPECT_EQ(json["bodies"][1]["hands"]["left"], "Unknown");
    EXPECT_EQ(json["bodies"][1]["hands"]["right"], "Unknown");
    // Exactly one comma between the bodies.
    const std::string between = "\n},\n\t{";
    const auto first = text.find(between);
    // Must stop the test here: with npos, first + 1 would wrap to 0 and the second search would
    // start from the beginning.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(between, first + 1), std::string::npos);
}

}  // namespace
