// The built-in default session: a plausible, steady skeleton stream with everything the
// library's features need to show (a T-pose, two people, hand states, lost joints).
#include "sim_test_support.h"

#include <cmath>
#include <map>
#include <set>

namespace simtest {
namespace {

// Plays the built-in session once in stepped pacing and checks the captured copy from several
// angles: length, floor, bone lengths, ids, poses and tracking states. SetUpTestSuite drains the
// stream before the first test, copies the tracked bodies into the static frames and releases the
// SDK handles. The tests then work only on that plain data, so they need no particular order among
// themselves. A body is identified by its tracking id across frames, and joints are addressed by
// their JointType index.
struct BodySeen {
    int slot;
    UINT64 id;
    std::array<Joint, 25> joints;
    std::array<JointOrientation, 25> orientations;
    HandState left, right;
};

// Untracked slots are left out, so bodies.size() is the number of people in the frame and an index
// into it is not a slot; the slot is kept in each BodySeen.
struct FrameData {
    Vector4 floor;
    std::vector<BodySeen> bodies;  // tracked ones
};

// Parent of each joint in the skeleton (SpineBase is the root).
constexpr int kParent[25] = {0,  0,  20, 2, 20, 4,  5,  6, 20, 8, 9,  10, 0,
                             12, 13, 14, 0, 16, 17, 18, 1, 7,  7, 11, 11};

class DefaultSession : public SimTest {
protected:
    // Static because googletest fills it from a static hook, before any fixture object exists.
    static std::vector<FrameData> frames;

    // Plays the whole session once, stepped, and keeps every frame.
    static void SetUpTestSuite() {
        // This runs before the first test's own SetUp, so state left by an earlier suite has to be
        // dropped here.
        quorvelSimReset();
        quorvelSimUseDefault();
        // The default session plays in real time unless told otherwise; the loop below would then
        // meet a pending result between two frames and stop after the first one.
        quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
        Session session;
        for (;;) {
            IBodyFrame* frame = nullptr;
            if (session.reader->AcquireLatestFrame(&frame) != S_OK) break;
            FrameData data{};
            frame->get_FloorClipPlane(&data.floor);
            IBody* bodies[BODY_COUNT] = {};
            EXPECT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT, bodies), S_OK);
            for (int slot = 0; slot < 6; ++slot) {
                BOOLEAN tracked = 0;
                bodies[slot]->get_IsTracked(&tracked);
                if (tracked) {
                    // The id starts at 0, so a getter that wrote nothing shows up as the zero id
                    // that the id test rejects.
                    BodySeen body{slot, 0, {}, {}, HandState_Unknown, HandState_Unknown};
                    bodies[slot]->get_TrackingId(&body.id);
                    bodies[slot]->GetJoints(25, body.joints.data());
                    bodies[slot]->GetJointOrientations(25, body.orientations.data());
                    bodies[slot]->get_HandLeftState(&body.left);
                    bodies[slot]->get_HandRightState(&body.right);
                    data.bodies.push_back(body);
                }
                // Every slot holds a reference, tracked or not, so the release stands outside the
                // condition.
                bodies[slot]->Release();
            }
            frame->Release();
            frames.push_back(data);
        }
        // The loop ends on any result but S_OK; this check tells a finished session from one that
        // stopped early.
        EXPECT_EQ(quorvelSimWaitDrained(0), 1);
        // Closed by hand because the reset follows while the session object is still in scope.
        session.close();
        quorvelSimReset();
    }
};

std::vector<FrameData> DefaultSession::frames;

double distance(const CameraSpacePoint& a, const CameraSpacePoint& b) {
    double dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Twenty seconds at 30 frames per second is 600 frames; the bounds allow one second, 30 frames,
// either way.
TEST_F(DefaultSession, LastsAboutTwentySecondsAtThirtyFramesOverALevelFloor) {
    EXPECT_GE(frames.size(), 570u);
    EXPECT_LE(frames.size(), 630u);
    for (const FrameData& frame : frames) {
        EXPECT_EQ(frame.floor.x, 0.0f);
        EXPECT_EQ(frame.floor.y, 1.0f);
        EXPECT_EQ(frame.floor.z, 0.0f);
        EXPECT_EQ(frame.floor.w, 0.9f);
        for (const BodySeen& body : frame.bodies) {
            // Joints 15 and 19 are the feet, 14 and 18 the ankles. The plane (0, 1, 0, 0.9) puts
            // the floor at Y = -0.9, so the lowest of the four must lie between 0 and 10 cm above
            // it.
            float lowest =
                std::fmin(std::fmin(body.joints[15].Position.Y, body.joints[19].Position.Y),
                          std::fmin(body.joints[14].Position.Y, body.joints[18].Position.Y));
            EXPECT_GE(lowest, -0.9f);
            EXPECT_LE(lowest, -0.8f) << "feet on the floor";
        }
    }
}

TEST_F(DefaultSession, BoneLengthsStayConstantAndOrientationsAreUnitQuaternions) {
    std::map<UINT64, std::array<double, 25>> firstLengths;
    int checked = 0;
    for (const FrameData& frame : frames) {
        for (const BodySeen& body : frame.bodies) {
            // The first sighting of an id stores its lengths, and each later frame is compared
            // with those, not with the frame before, so a slow drift cannot pass.
            auto [entry, isNew] = firstLengths.try_emplace(body.id);
            // Starts at 1 because joint 0 is the root and its own parent, which would give a
            // length of 0.
            for (int k = 1; k < 25; ++k) {
                double length = distance(body.joints[k].Position, body.joints[kParent[k]].Position);
                if (isNew) entry->second[k] = length;
                ASSERT_NEAR(length, entry->second[k], 1e-4)
                    << "bone to joint " << k << " of " << body.id;
            }
            for (int k = 0; k < 25; ++k) {
                EXPECT_EQ(body.joints[k].JointType, k);
                EXPECT_EQ(body.orientations[k].JointType, k);
                // Only tracked joints have to carry a unit quaternion; inferred and lost ones are
                // passed over and not counted.
                if (body.joints[k].TrackingState != TrackingState_Tracked) continue;
                const Vector4& q = body.orientations[k].Orientation;
                double norm = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z +
                                        double(q.w) * q.w);
                ASSERT_NEAR(norm, 1.0, 1e-4);
                ++checked;
            }
        }
    }
    // Keeps the test from passing on almost no data: at 25 joints a body, it takes more than 400
    // fully tracked bodies over all frames.
    EXPECT_GT(checked, 10000);
}

TEST_F(DefaultSession, TwoPeopleWithStableNonZeroIdsAndSlots) {
    std::map<UINT64, int> slotOf;
    // Starting values for a search: if no frame has two people, firstPair stays at frames.size()
    // and the assertion below catches it.
    std::size_t firstPair = frames.size(), lastPair = 0;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        for (const BodySeen& body : frames[n].bodies) {
            EXPECT_NE(body.id, 0u);
            auto [entry, isNew] = slotOf.try_emplace(body.id, body.slot);
            EXPECT_EQ(entry->second, body.slot) << "a person keeps their slot";
        }
        if (frames[n].bodies.size() == 2) {
            firstPair = std::min(firstPair, n);
            lastPair = n;
        }
        EXPECT_LE(frames[n].bodies.size(), 2u);
    }
    EXPECT_EQ(slotOf.size(), 2u);
    // Has to stop the test, since the unsigned subtraction that follows would wrap if no pair was
    // found. It also proves that frames is not empty before front() is used.
    ASSERT_LT(firstPair, frames.size()) << "two people at some point";
    EXPECT_GT(lastPair - firstPair, 60u) << "for a while";
    EXPECT_GT(firstPair, 30u) << "the second joins later";
    // Adding 30 on the left avoids subtracting from an unsigned size, which would wrap for a short
    // session.
    EXPECT_LT(lastPair + 30, frames.size()) << "and leaves";
    EXPECT_TRUE(frames.front().bodies.empty()) << "the first walks in";
}

TEST_F(DefaultSession, ShowsATPoseWithAClearMargin) {
    std::set<UINT64> posed;
    for (const FrameData& frame : frames) {
        for (const BodySeen& body : frame.bodies) {
            const auto& j = body.joints;
            // Both hand tips (21 and 23) must be at least 8 cm above their shoulders (4 and 8) in
            // the same frame: a shoulder at 0.40 needs a tip at 0.48 or higher.
            if (j[21].Position.Y >= j[4].Position.Y + 0.08f &&
                j[23].Position.Y >= j[8].Position.Y + 0.08f) {
                posed.insert(body.id);
            }
        }
    }
    EXPECT_EQ(posed.size(), 2u) << "both people show a T-pose";
}

TEST_F(DefaultSession, HandStatesChangeAndJointsGetLost) {
    std::set<int> handStates;
    int changes = 0, inferred = 0, notTracked = 0;
    std::map<UINT64, HandState> previous;
    for (const FrameData& frame : frames) {
        for (const BodySeen& body : frame.bodies) {
            handStates.insert(body.left);
            handStates.insert(body.right);
            // Keyed by id, so one person's hand is never compared with the other's, and a first
            // sighting is not a change. Only the left hand is followed.
            auto found = previous.find(body.id);
            if (found != previous.end() && found->second != body.left) ++changes;
            previous[body.id] = body.left;
            for (const Joint& joint : body.joints) {
                // Each comparison adds 0 or 1, so these count joints over all frames: four
                // inferred joints through 26 frames already give 104.
                inferred += joint.TrackingState == TrackingState_Inferred;
                notTracked += joint.TrackingState == TrackingState_NotTracked;
            }
        }
    }
    EXPECT_TRUE(handStates.count(HandState_Open) && handStates.count(HandState_Closed) &&
                handStates.count(HandState_Lasso));
    EXPECT_GT(changes, 10);
    EXPECT_GT(inferred, 100);
    EXPECT_GT(notTracked, 20);
}

}  // namespace
}  // namespace simtest
