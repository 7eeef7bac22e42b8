// Frame documents on the fusing side: numbers written exactly as printf("%.3f") writes them,
// fused documents read back as they were written, and malformed documents refused with a
// message that says what is wrong and where.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <random>

#include "fuse/frame_documents.h"

namespace {

using namespace quorvel;
using namespace quorvel::fusion;

std::string fixed3(double value) {
    char text[fuse::kFixed3Room];
    // What writeFixed3 returns bounds the string, so no terminating zero is relied on.
    return std::string(text, fuse::writeFixed3(text, value));
}

std::string printed(double value) {
    // DBL_MAX has 309 digits before the point; with sign, point, three decimals and the
    // terminating zero the longest text takes 315 characters.
    char text[400];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

TEST(FrameDocuments, NumbersAreWrittenAsPrintfWritesThem) {
    // Halves at the third place (exact ties round to even), values next to them, signs of
    // values that round to zero, the largest and smallest.
    for (double value : {0.0,
                         -0.0,
                         0.0005,
                         0.0015,
                         0.0625,
                         -0.0625,
                         0.1875,
                         1.0005,
                         2.5e-4,
                         -4e-4,
                         -5e-4,
                         9.9995,
                         9.9994999,
                         10.0,
                         123456.7895,
                         0.3125,
                         4503599627370.4961,
                         1e15,
                         1e15 + 0.5,
                         1e20,
                         1e300,
                         -1e300,
                         DBL_MAX,
                         DBL_MIN,
                         std::numeric_limits<double>::denorm_min(),
                         -1.2345,
                         std::nextafter(0.0005, 1.0),
                         std::nextafter(0.0005, 0.0)}) {
        // The double nearest 0.0005 lies slightly above the half and gives 0.001, while its lower
        // neighbour gives 0.000. 0.0625 is an exact tie and goes to the even 0.062.
        EXPECT_EQ(fixed3(value), printed(value)) << value;
    }
    std::mt19937_64 random(11);
    // At 1e-3 the text is 0.000 or 0.001 with either sign, so rounding decides everything. At 1e16
    // more than half the values are above 2^52, where a double has no fraction left.
    for (double scale : {1e-3, 1.0, 10.0, 1e4, 1e9, 1e16}) {
        std::uniform_real_distribution<double> spread(-scale, scale);
        for (int i = 0; i < 50000; ++i) {
            const double value = spread(random);
            ASSERT_EQ(fixed3(value), printed(value)) << value;
        }
    }
    EXPECT_EQ(fixed3(std::nan("")), "null");
    EXPECT_EQ(fixed3(-std::numeric_limits<double>::infinity()), "null");
}

TEST(FrameDocuments, AFusedDocumentReadsBackAsItWasWritten) {
    std::vector<FusedPerson> people(2);
    for (std::size_t p = 0; p < people.size(); ++p) {
        Body& body = people[p].body;
        body.id = 7 + p;
        for (int k = 0; k < kJointCount; ++k) {
            // These values have at most three decimals, so the text loses nothing of them. For the
            // first person -0.25 * 0 is a negative zero, written as -0.000.
            body.joints[k].position = Eigen::Vector3d(0.1 * k, -0.25 * p, 2.0 + 0.001 * k);
            // Shifted by the person, so the same joint has a different state in the two bodies.
            body.joints[k].state = (k + static_cast<int>(p)) % 3;
            body.rotations[k] = Eigen::Quaterniond(0.5, -0.5, 0.5, -0.5);
        }
        body.handLeft = 2;
        body.handRight = 4;
        people[p].sensors = {0};
    }
    const std::string text = fuse::fusedDocument(people, {0.0, 1.0, 0.125, 0.8}, 0.8, 12);
    SensorFrame frame;
    std::string error;
    ASSERT_TRUE(fuse::readFrameDocument(text, frame, error)) << error;
    ASSERT_EQ(frame.bodies.size(), 2u);
    EXPECT_EQ(frame.floorClipPlane[2], 0.125);
    EXPECT_EQ(frame.cameraHeight, 0.8);
    for (std::size_t p = 0; p < 2; ++p) {
        const Body& read = frame.bodies[p];
        const Body& written = people[p].body;
        EXPECT_EQ(read.id, written.id);
        EXPECT_EQ(read.handLeft, 2);
        EXPECT_EQ(read.handRight, 4);
        for (int k = 0; k < kJointCount; ++k) {
            EXPECT_EQ(read.joints[k].state, written.joints[k].state) << k;
            // 2.0 + 0.001 * k is a computed sum and may differ in its last bits from the number
            // read from the text, hence the tolerance. The rotations are halves, exact in both
            // forms, and are compared for equality.
            EXPECT_LT((read.joints[k].position - written.joints[k].position).norm(), 1e-9) << k;
            EXPECT_EQ(read.rotations[k].coeffs(), written.rotations[k].coeffs()) << k;
        }
    }
    // A location of nulls (a value that was not finite) is a joint not tracked.
    std::string nulls = text;
    // Joint 0 of the first person, the only one with X 0 and Y -0. Finding it is asserted first,
    // because replace throws on a position of npos.
    const std::string first = "{\"x\":0.000,\"y\":-0.000,\"z\":2.000}";
    ASSERT_NE(nulls.find(first), std::string::npos);
    nulls.replace(nulls.find(first), first.size(), "{\"x\":null,\"y\":null,\"z\":null}");
    ASSERT_TRUE(fuse::readFrameDocument(nulls, frame, error)) << error;
    EXPECT_EQ(frame.bodies[0].joints[0].state, notTracked);
}

// A document exactly as the library lays it out is read by a reader of that layout alone; it
// reads bit for bit what the general reader reads from the same document laid out otherwise:
// numbers of every size (those too long for the layout reader are left to the general one),
// signed zeros, nulls, every state and hand, ids of every size.
TEST(FrameDocuments, TheLibrarysLayoutReadsAsAnyOtherLayout) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<FusedPerson> people(6);
    // Besides small ids, the largest unsigned 64-bit value and the first one past the signed
    // range, which a reader going through a signed integer or a double would not keep apart from
    // others.
    const std::uint64_t ids[] = {
        0, 1, 72057594037927936u, 999999999999999999u, 18446744073709551615u, 9223372036854775808u};
    // One scale for each person. At 1e-4 the coordinates are written as zeros with a sign; at 1e20
    // they can have 20 digits before the point.
    const double scales[] = {1e-4, 1.0, 5.0, 1e6, 1e12, 1e20};
    for (std::size_t p = 0; p < people.size(); ++p) {
        Body& body = people[p].body;
        body.id = ids[p];
        // Over six people both hands take each value from 0 to 4: the left goes 0, 1, 2, 3, 4, 0
        // and the right 2, 3, 4, 0, 1, 2.
        body.handLeft = static_cast<int>(p % 5);
        body.handRight = static_cast<int>((p + 2) % 5);
        for (int k = 0; k < kJointCount; ++k) {
            body.joints[k].state = (k + static_cast<int>(p)) % 3;
            body.joints[k].position =
                scales[p] * Eigen::Vector3d(unit(random), unit(random), unit(random));
            // Not a unit quaternion, as only the numbers matter here. The order in which a
            // compiler evaluates the four draws is not fixed, so the values may differ between
            // compilers; both readings still come from one text.
            body.rotations[k] =
                Eigen::Quaterniond(unit(random), unit(random), unit(random), unit(random));
        }
        people[p].sensors = {0};
    }
    // Written as -0.000, -0.000 and 0.001: one zero that was negative already, one value that
    // rounds to a negative zero and one that rounds up.
    people[0].body.joints[3].position = Eigen::Vector3d(-0.0, -0.0004, 0.0005);
    // A NaN is written as null. In a location it makes the joint not tracked, whatever state was
    // written beside it; in the rotation below it reads back as a NaN that same has to accept.
    people[1].body.joints[4].position.x() = std::nan("");
    people[2].body.rotations[5].w() = std::nan("");
    const std::string text = fuse::fusedDocument(people, {-0.0, 0.999, 0.0625, -1.25}, 0.875, 3);
    std::string other = text;
    other.insert(1, " ");  // valid JSON, not the library's layout
    SensorFrame laidOut, general;
    std::string error;
    ASSERT_TRUE(fuse::readFrameDocument(text, laidOut, error)) << error;
    ASSERT_TRUE(fuse::readFrameDocument(other, general, error)) << error;
    const auto same = [](double a, double b) {
        // Comparing bytes tells -0.0 from 0.0, which == would not. Two NaNs count as the same
        // whatever their bits.
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(same(laidOut.floorClipPlane[i], general.floorClipPlane[i])) << i;
    EXPECT_TRUE(same(laidOut.cameraHeight, general.cameraHeight));
    // Asserted, because the loop below indexes both lists up to the size of one.
    ASSERT_EQ(laidOut.bodies.size(), general.bodies.size());
    for (std::size_t b = 0; b < general.bodies.size(); ++b) {
        const Body& one = laidOut.bodies[b];
        const Body& two = general.bodies[b];
        EXPECT_EQ(one.id, two.id) << b;
        EXPECT_EQ(one.handLeft, two.handLeft) << b;
        EXPECT_EQ(one.handRight, two.handRight) << b;
        for (int k = 0; k < kJointCount; ++k) {
            EXPECT_EQ(one.joints[k].state, two.joints[k].state) << b << " " << k;
            for (int c = 0; c < 3; ++c) {
                EXPECT_TRUE(same(one.joints[k].position[c], two.joints[k].position[c]))
                    << b << " " << k << " " << one.joints[k].position[c] << " "
                    << two.joints[k].position[c];
            }
            for (int c = 0; c < 4; ++c) {
                EXPECT_TRUE(same(one.rotations[k].coeffs()[c], two.rotations[k].coeffs()[c]))
                    << b << " " << k;
            }
        }
    }
    // The comparisons above would also pass if both readers made the same mistake, so the sign and
    // the lost joint are checked against what was written. Joint 4 of the second person had state
    // (4 + 1) % 3 = 2.
    EXPECT_TRUE(std::signbit(laidOut.bodies[0].joints[3].position.x()));
    EXPECT_EQ(laidOut.bodies[1].joints[4].state, notTracked);
}

struct Malformed {
    // Also the name of the test case, so it has to be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // When empty, the whole document becomes the text in to.
    const char* from;  // replaced in a good document
    const char* to;
    // Only has to occur somewhere in the error, which may say more, such as where the JSON broke
    // off.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its output; without it
// the struct would be printed as raw bytes.
void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class MalformedDocument : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedDocument, IsRefusedSayingWhatAndWhere) {
    std::vector<FusedPerson> people(2);
    for (FusedPerson& person : people) {
        // Gives the state case a "Tracked" to replace in the last joint of the last body.
        for (int k = 0; k < kJointCount; ++k) person.body.joints[k].state = tracked;
        person.body.joints[0].position.x() = 0.5;
    }
    // Makes "id": 1 occur in the text for the no_id case. That case also shows that the number in
    // a message is the body's place in the list, as its id is gone by then.
    people[1].body.id = 1;
    std::string text = fuse::fusedDocument(people, {0, 1, 0, 0}, 1.0, 0);
    const Malformed& c = GetParam();
    const std::string from = c.from;
    // The last occurrence, so an edit to a joint lands in the last joint of the second body. That
    // is why the messages expected below name body 1 and ThumbRight.
    const auto at = from.empty() ? std::string::npos : text.rfind(from);
    if (from.empty()) {
        text = c.to;
    } else {
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), c.to);
    }
    SensorFrame frame;
    // Differs from the document's 1.0, so a height stored before the fault was noticed would show.
    frame.cameraHeight = 42.0;
    std::string error;
    EXPECT_FALSE(fuse::readFrameDocument(text, frame, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(frame.cameraHeight, 42.0) << "nothing is read from a malformed document";
}

// Each case breaks one thing in a good document. Longer search texts pin the place: in
// location_two the line that follows, with "rotation", makes sure that a location loses its z, and
// in rotation_text the closing braces pick the w of a joint and not that of the floor plane.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDocument,
    ::testing::Values(
        Malformed{"cut_short", "", "{\"floorClipPlane\": ", "not JSON: "},
        Malformed{"array", "", "[1,2,3]", "the document is not a JSON object"},
        Malformed{"plane_short", ",\"w\":0.000}, \"cameraHeight\"", "}, \"cameraHeight\"",
                  "\"floorClipPlane\" is not an object of four numbers x, y, z, w"},
        Malformed{"height_text", "\"cameraHeight\": 1.000", "\"cameraHeight\": \"high\"",
                  "\"cameraHeight\" is not a number"},
        Malformed{"no_id", "\"id\": 1,", "", "body 1: no \"id\""},
        Malformed{"joint_name", "\"ThumbRight\"", "\"ThumbMiddle\"",
                  "body 1: unknown joint \"ThumbMiddle\""},
        Malformed{"no_rotation", "\"rotation\"", "\"turn\"",
                  "body 1 ThumbRight: needs \"state\", \"location\" and \"rotation\""},
        Malformed{"state", "\"state\": \"Tracked\"", "\"state\": \"Seen\"",
                  "body 1 ThumbRight: unknown state \"Seen\""},
        Malformed{"location_two", ",\"z\":0.000},\n\t\t\t\"rotation\"", "},\n\t\t\t\"rotation\"",
                  "body 1 ThumbRight: \"location\" is not three numbers x, y, z"},
        Malformed{"rotation_text", "\"w\":0.000}\n\t\t}", "\"w\":\"one\"}\n\t\t}",
                  "body 1 ThumbRight: \"rotation\" is not four numbers x, y, z, w"},
        Malformed{"hands", "\"right\": \"Unknown\"", "\"middle\": \"Unknown\"",
                  "body 1: \"hands\" needs \"left\" and \"right\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A document written otherwise than the library writes it (escapes, other fields, fields in
// another order, an id past the signed range, a state the library writes for values outside
// its table) reads the same as the library's own layout.
struct Variant {
    // Not only a label: the test compares it with large_id and unknown_state, whose results differ
    // from the original's in one value. Renaming either case means changing the test too.
    const char* name;
    const char* from;  // the first one in a good document is replaced
    const char* to;
};

void PrintTo(const Variant& c, std::ostream* out) { *out << c.name; }

class DocumentVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(DocumentVariant, ReadsAsTheLibrarysLayout) {
    std::vector<FusedPerson> people(2);
    for (std::size_t p = 0; p < people.size(); ++p) {
        // The first body gets id 3, which the large_id case looks for.
        people[p].body.id = 3 + p;
        for (int k = 0; k < kJointCount; ++k) {
            people[p].body.joints[k].state = tracked;
            people[p].body.joints[k].position = Eigen::Vector3d(0.5 * p, 0.01 * k, 2.0);
            people[p].body.rotations[k] = Eigen::Quaterniond(0.5, -0.5, 0.5, -0.5);
        }
    }
    const std::string original = fuse::fusedDocument(people, {0, 1, 0.25, 0}, 1.0, 0);
    const Variant& c = GetParam();
    std::string text = original;
    // The first occurrence here, where the malformed cases take the last, so edits land in the
    // head of the document or in the first body. For unknown_state that is joint 0 of body 0.
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string(c.from).size(), c.to);
    SensorFrame expected, read;
    std::string error;
    // The expected values are read from the unedited text and not taken from people. Both sides
    // then come from the same decimals, and positions can be compared for exact equality.
    ASSERT_TRUE(fuse::readFrameDocument(original, expected, error)) << error;
    ASSERT_TRUE(fuse::readFrameDocument(text, read, error)) << error;
    EXPECT_EQ(read.floorClipPlane, expected.floorClipPlane);
    EXPECT_EQ(read.cameraHeight, expected.cameraHeight);
    ASSERT_EQ(read.bodies.size(), expected.bodies.size());
    for (std::size_t b = 0; b < read.bodies.size(); ++b) {
        // Only the id is left out for large_id; the other fields of both bodies must still agree.
        if (std::string(c.name) != "large_id") {
            EXPECT_EQ(read.bodies[b].id, expected.bodies[b].id);
        }
        EXPECT_EQ(read.bodies[b].handLeft, expected.bodies[b].handLeft);
        EXPECT_EQ(read.bodies[b].handRight, expected.bodies[b].handRight);
        for (int k = 0; k < kJointCount; ++k) {
            // Just the edited joint becomes not tracked; its position and rotation are still read
            // and compared below.
            const bool unknown = std::string(c.name) == "unknown_state" && b == 0 && k == 0;
            EXPECT_EQ(read.bodies[b].joints[k].state,
                      unknown ? notTracked : expected.bodies[b].joints[k].state)
                << b << " " << k;
            EXPECT_EQ(read.bodies[b].joints[k].position, expected.bodies[b].joints[k].position);
            EXPECT_EQ(read.bodies[b].rotations[k].coeffs(),
                      expected.bodies[b].rotations[k].coeffs());
        }
    }
    if (std::string(c.name) == "large_id") {
        // The largest unsigned 64-bit value. Read through a double it would round to 2^64, and
        // through a signed integer it would not fit.
        EXPECT_EQ(read.bodies[0].id, 18446744073709551615u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentVariant,
    ::testing::Values(Variant{"escaped_key", "{\"x\":", "{\"\\u0078\":"},
                      Variant{"escaped_joint", "\"SpineBase\"", "\"Spine\\u0042ase\""},
                      Variant{"extra_field", "\"frame\": 0,", "\"frame\": 0, \"extra\": [1, {}],"},
                      Variant{"no_frame", "\"frame\": 0,", ""},
                      Variant{"height_first", "{\n\"floorClipPlane\"",
                              "{\"cameraHeight\": 1.000, \"floorClipPlane\""},
                      Variant{"large_id", "\"id\": 3", "\"id\": 18446744073709551615"},
                      Variant{"unknown_state", "\"state\": \"Tracked\"", "\"state\": \"Unknown\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
