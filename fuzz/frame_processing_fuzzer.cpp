// Arbitrary runtime values through the real frame code: processBodyFrame over bodies decoded
// from the fuzz bytes (any floats, NaN, infinities, negative zero, huge and tiny values, any
// 32-bit tracking and hand state, any id, failing reads, 0 to 6 tracked bodies, every
// setting), several frames of one run. Every delivered document must be strict JSON with the
// keys, order and counts of the format, and hold exactly the bodies the tests' model of
// admission (tests/support/admission_model.h: tracked, readable, T-pose gate with its
// registry) expects, with their ids, states, hands and rotations, the frame number and the
// camera height; the beep must follow the model's fully tracked count.
#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "admission_model.h"
#include "document_format.h"
#include "frame_processing.h"
#include "body_test_double.h"
#include "sensor_runtime.h"

namespace {

// Prints the reason and the offending document, then aborts, which libFuzzer takes as a crash and
// keeps the input for. It does not return, so code after a failed check may rely on that check
// having held. The flush comes first because abort need not flush streams.
[[noreturn]] void finding(const std::string& what, const std::string& document = {}) {
    std::fprintf(stderr, "frame processing fuzz: %s\n%s\n", what.c_str(), document.c_str());
    std::fflush(stderr);
    std::abort();
}

// Reads the fuzz bytes; zeros once they run out.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The position stops at the end, so a short input still decodes the same way each time:
    // missing bytes read as 0.
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // The first byte read becomes the highest: 01 02 03 04 gives 0x01020304, and an input that
    // ends after 01 02 gives 0x01020000.
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return value;
    }
    std::uint64_t u64() { return static_cast<std::uint64_t>(u32()) << 32 | u32(); }

    // A float: one of the awkward values, any bit pattern, or a plausible length in metres.
    float value() {
        // Values at the edges of number writing and conversion: 0.0005f and 0.0015f sit beside
        // rounding boundaries of three decimals, FLT_MAX gives the longest text, and -1.0f equals
        // kUnsetBasisZ, so a depth that converts to it leaves the root basis unset for the next
        // joint.
        static const float kSpecial[] = {0.0f,
                                         -0.0f,
                                         std::numeric_limits<float>::quiet_NaN(),
                                         -std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         FLT_MAX,
                                         -FLT_MAX,
                                         FLT_MIN,
                                         -FLT_MIN,
                                         std::numeric_limits<float>::denorm_min(),
                                         -std::numeric_limits<float>::denorm_min(),
                                         1e-30f,
                                         -1e-30f,
                                         1e30f,
                                         -1e30f,
                                         0.0005f,
                                         -0.0005f,
                                         0.0015f,
                                         999999.9995f,
                                         16777217.0f,
                                         4294967296.0f,
                                         1.0f,
                                         -1.0f,
                                         0.9f,
                                         2.0f};
        // Of the four kinds, 0 picks from the table, 1 takes raw bits, and 2 and 3 both give a
        // plausible length, so about half the values are ordinary ones.
        const std::uint8_t kind = byte();
        switch (kind % 4) {
            case 0:
                return kSpecial[byte() % (sizeof kSpecial / sizeof kSpecial[0])];
            case 1:
                return std::bit_cast<float>(u32());
            default:
                // The low 16 bits as a signed number over 1024: steps of about a millimetre from
                // -32 to just under 32. 0x0800 is 2048 and gives 2.0. Four bytes are consumed
                // although two count.
                return static_cast<float>(static_cast<std::int16_t>(u32() & 0xFFFFu)) / 1024.0f;
        }
    }

private:
    // Borrowed from the caller of the fuzz entry point, not owned; the reader must not outlive
    // that call.
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Failing reads, one bit each, as a body can make them fail.
enum : std::uint8_t {
    // Together the six bits fill 0x3F, the mask decodeBody applies to its flags byte; a new bit
    // needs that mask widened and a place in modelOf or checkDocument.
    kFailTracked = 1,
    kFailId = 2,
    kFailJoints = 4,
    kFailOrientations = 8,
    kFailLeft = 16,
    kFailRight = 32
};

// Answers the runtime's body calls from plain fields, which decodeBody fills and modelOf and
// checkDocument read back. What the frame code sees and what the checks expect thus come from the
// same data.
class FakeBody final : public BodyTestDouble {
public:
    // The bodies are elements of a local array in the fuzz loop, so no count is kept and Release
    // destroys nothing.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT get_IsTracked(BOOLEAN* value) override { return read(kFailTracked, value, tracked); }
    HRESULT get_TrackingId(UINT64* value) override { return read(kFailId, value, id); }
    HRESULT GetJoints(UINT capacity, Joint* out) override {
        // A request for any other number of joints fails, so the copy below always matches the
        // size asked for.
        if (capacity != JointType_Count) return E_FAIL;
        // The output stays unwritten on failure, so values used despite the error would be the
        // caller's own leftovers.
        if (failures & kFailJoints) return E_FAIL;
        std::memcpy(out, joints, sizeof joints);
        return S_OK;
    }
    HRESULT GetJointOrientations(UINT capacity, JointOrientation* out) override {
        if (capacity != JointType_Count) return E_FAIL;
        // Fails independently of GetJoints, so the frame code also meets a body whose joints can
        // be read but whose orientations cannot.
        if (failures & kFailOrientations) return E_FAIL;
        std::memcpy(out, orientations, sizeof orientations);
        return S_OK;
    }
    HRESULT get_HandLeftState(HandState* value) override {
        return read(kFailLeft, value, handLeft);
    }
    HRESULT get_HandRightState(HandState* value) override {
        return read(kFailRight, value, handRight);
    }

    // Zero by default: a slot that decodeBody does not fill reads as an untracked body.
    BOOLEAN tracked = 0;
    std::uint8_t failures = 0;
    UINT64 id = 0;
    Joint joints[JointType_Count] = {};
    JointOrientation orientations[JointType_Count] = {};
    HandState handLeft = HandState_Unknown;
    HandState handRight = HandState_Unknown;

private:
    template <class T>
    HRESULT read(std::uint8_t bit, T* out, T value) {
        // Returns before touching the output, as the joint reads do.
        if (failures & bit) return E_FAIL;
        *out = value;
        return S_OK;
    }
};

// A person standing about 2 m away; with the T-pose, hand tips above the shoulders.
void standing(FakeBody& body, bool tPose) {
    // Joint 0 lands at (-0.1, -0.3, 2) and joint 24 at (0.14, 0.18, 2). The states start as
    // Tracked, and decodeBody may replace them afterwards.
    for (int k = 0; k < JointType_Count; ++k) {
        body.joints[k] = Joint{
            static_cast<JointType>(k),
            {0.01f * static_cast<float>(k) - 0.1f, -0.3f + 0.02f * static_cast<float>(k), 2.0f},
            TrackingState_Tracked};
        // The identity rotation. Without the mirror setting its zero y and z are negated, so plain
        // bodies already exercise negative zero.
        body.orientations[k] =
            JointOrientation{static_cast<JointType>(k), {0.0f, 0.0f, 0.0f, 1.0f}};
    }
    // Must follow the loop, which gave the shoulders other heights, -0.22 for the left one and
    // -0.14 for the right one.
    body.joints[JointType_ShoulderLeft].Position.Y = 0.18f;
    body.joints[JointType_ShoulderRight].Position.Y = 0.18f;
    // Against shoulders at 0.18, tips at 0.2 are 0.02 above and tips at -0.45 are 0.63 below.
    const float tips = tPose ? 0.2f : -0.45f;
    body.joints[JointType_HandTipLeft].Position.Y = tips;
    body.joints[JointType_HandTipRight].Position.Y = tips;
}

// Bytes below 240 are spread evenly over the three named states, 80 bytes each. The other 16 take
// four more bytes as an arbitrary 32-bit state, mostly outside the name table.
std::int32_t stateValue(ByteReader& in) {
    const std::uint8_t b = in.byte();
    return b < 240 ? b % 3 : static_cast<std::int32_t>(in.u32());
}

// As stateValue, with 48 byte values for each of the five named hand states.
std::int32_t handValue(ByteReader& in) {
    const std::uint8_t b = in.byte();
    return b < 240 ? b % 5 : static_cast<std::int32_t>(in.u32());
}

// Starts from a standing person and then disturbs it, so that many inputs get past admission
// instead of being turned away at once. The order of reads is the input format: changing it gives
// saved inputs another meaning.
void decodeBody(ByteReader& in, FakeBody& body) {
    const std::uint8_t flags = in.byte();
    body.tracked = 1;
    // The low bits count only when the top bit is set: 0x82 makes the id read fail, while 0x42
    // gives a T-pose with no failing read.
    body.failures = (flags & 0x80) ? flags & 0x3F : 0;
    const std::uint8_t idKind = in.byte();
    // A kind not divisible by 4 leaves 1, 2, 3, 5, 6 or 7 as the id. Id 0, which the registry uses
    // to mark a free slot, can come only from the 64-bit read.
    body.id = idKind % 4 == 0 ? in.u64() : idKind % 8;  // small ids meet the registry
    standing(body, flags & 0x40);
    body.handLeft = static_cast<HandState>(handValue(in));
    body.handRight = static_cast<HandState>(handValue(in));
    const std::uint8_t states = in.byte();
    // About a third of the byte values redraw the state of each joint; otherwise the joints stay
    // Tracked, which keeps fully tracked bodies common.
    if (states % 3 == 1) {
        for (auto& joint : body.joints)
            joint.TrackingState = static_cast<TrackingState>(stateValue(in));
    }
    // Between 0 and 23 single changes, applied last. They can move a shoulder or hand tip and so
    // make or undo the T-pose, and a later change to the same field wins.
    const int overrides = in.byte() % 24;
    for (int i = 0; i < overrides; ++i) {
        Joint& joint = body.joints[in.byte() % JointType_Count];
        // The pointer difference is the joint's index, so the orientation changed belongs to the
        // joint just picked.
        Vector4& q = body.orientations[&joint - body.joints].Orientation;
        switch (in.byte() % 8) {
            case 0:
                joint.Position.X = in.value();
                break;
            case 1:
                joint.Position.Y = in.value();
                break;
            case 2:
                joint.Position.Z = in.value();
                break;
            case 3:
                q.x = in.value();
                break;
            case 4:
                q.y = in.value();
                break;
            case 5:
                q.z = in.value();
                break;
            case 6:
                q.w = in.value();
                break;
            default:
                // Any 32-bit state, without the preference stateValue has for the named ones.
                joint.TrackingState =
                    static_cast<TrackingState>(static_cast<std::int32_t>(in.u32()));
                break;
        }
    }
}

// What the model of admission needs of a decoded body.
ModelBody modelOf(const FakeBody& body) {
    ModelBody model;
    // Failing hand reads are left out on purpose: such a body is still expected in the document,
    // with its hand written as Unknown.
    model.readable = body.tracked &&
                     !(body.failures & (kFailTracked | kFailId | kFailJoints | kFailOrientations));
    model.id = body.id;
    model.shoulderLeftY = body.joints[JointType_ShoulderLeft].Position.Y;
    model.shoulderRightY = body.joints[JointType_ShoulderRight].Position.Y;
    model.handTipLeftY = body.joints[JointType_HandTipLeft].Position.Y;
    model.handTipRightY = body.joints[JointType_HandTipRight].Position.Y;
    // States are passed on raw, including values outside the name table.
    for (int k = 0; k < JointType_Count; ++k) model.jointStates[k] = body.joints[k].TrackingState;
    return model;
}

// Spelled out here instead of being taken from the frame code's table, so a name changed or moved
// there shows up as a finding.
const char* const kJointNames[JointType_Count] = {
    "SpineBase",     "SpineMid",    "Neck",      "Head",          "ShoulderLeft",
    "ElbowLeft",     "WristLeft",   "HandLeft",  "ShoulderRight", "ElbowRight",
    "WristRight",    "HandRight",   "HipLeft",   "KneeLeft",      "AnkleLeft",
    "FootLeft",      "HipRight",    "KneeRight", "AnkleRight",    "FootRight",
    "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight",  "ThumbRight"};

std::string trackingName(std::int32_t s) {
    static const char* const names[] = {"Not Tracked", "Inferred", "Tracked"};
    return s >= 0 && s < 3 ? names[s] : "Unknown";
}

// Value 0 and values outside the table share the name Unknown, so the document cannot tell them
// apart.
std::string handName(std::int32_t s) {
    static const char* const names[] = {"Unknown", "Not Tracked", "Open", "Closed", "Lasso"};
    return s >= 0 && s < 5 ? names[s] : "Unknown";
}

using Json = nlohmann::ordered_json;

// The number as the document spells it: null when not finite, else within rounding of %.3f.
bool numberMatches(const Json& value, float expected) {
    // NaN and both infinities must appear as null; a finite value written as null fails the next
    // test.
    if (!std::isfinite(expected)) return value.is_null();
    if (!value.is_number()) return false;
    const double got = value.get<double>();
    const double want = static_cast<double>(expected);
    // Three decimals are off by at most 0.0005: 2.0004 may read 2.000 but not 2.001. The relative
    // part allows for double rounding when large numbers are parsed, where 0.0005 is far below one
    // step.
    return std::fabs(got - want) <= 0.0005 + std::fabs(want) * 1e-15;
}

bool numberOrNull(const Json& value) { return value.is_number() || value.is_null(); }

void keysInOrder(const Json& object, std::initializer_list<const char*> keys,
                 const std::string& where, const std::string& text) {
    // Equal sizes are established first, so the key iterator below cannot run past the end of the
    // list. The order test works because ordered_json keeps the order of the text, where the
    // default json type would sort its keys.
    if (!object.is_object() || object.size() != keys.size()) finding(where + ": wrong keys", text);
    auto key = keys.begin();
    for (const auto& item : object.items())
        if (item.key() != *key++) finding(where + ": key " + item.key() + " out of place", text);
}

// Every line frame processing hands out is one of its two lines, whole.
void checkLine(const char* line) {
    // Called from inside processBodyFrame, which is noexcept, so a bad line is reported by
    // aborting and not by an exception.
    const std::string text = line;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    const bool known = text.rfind("Root bone XZ basis set (meters) - X: ", 0) == 0 ||
                       (text.rfind("ID: ", 0) == 0 &&
                        text.find(" passed TPose test-\tshoulderLeft: ") != std::string::npos);
    // The first line break must also be the last character, which rules out both a missing one and
    // two lines handed over in one call.
    if (!known || text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1)
        finding("line: " + text);
}

// Follows the document from the outside in. Each object passes keysInOrder before its members are
// fetched, because at() throws on a missing key and a layout error should end as a finding that
// shows the text.
void checkDocument(const std::string& text, const Vector4& floor, const SensorSettings& settings,
                   const ModelFrame& expected, const std::vector<const FakeBody*>& bodies) {
    // Parsed without exceptions: anything but strict JSON comes back discarded.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) finding("not strict JSON", text);
    keysInOrder(document, {"floorClipPlane", "cameraHeight", "frame", "bodies"}, "document", text);
    const Json& plane = document.at("floorClipPlane");
    keysInOrder(plane, {"x", "y", "z", "w"}, "floorClipPlane", text);
    if (!numberMatches(plane.at("x"), floor.x) || !numberMatches(plane.at("y"), floor.y) ||
        !numberMatches(plane.at("z"), floor.z) || !numberMatches(plane.at("w"), floor.w))
        finding("floorClipPlane values", text);
    if (!numberMatches(document.at("cameraHeight"), expected.cameraHeight))
        finding("cameraHeight", text);
    if (document.at("frame") != expected.frameNumber) finding("frame number", text);
    const Json& list = document.at("bodies");
    // Equal counts let the loop below pair list entry b with admitted body b, so the order of
    // bodies is checked too.
    if (!list.is_array() || list.size() != bodies.size())
        finding("bodies: " + std::to_string(list.size()) + " written, " +
                    std::to_string(bodies.size()) + " admitted",
                text);
    for (std::size_t b = 0; b < bodies.size(); ++b) {
        // Hides the ModelFrame parameter of the same name; inside this loop the expectation is the
        // fake body itself.
        const FakeBody& expected = *bodies[b];
        const Json& body = list[b];
        keysInOrder(body, {"id", "joints", "hands"}, "body", text);
        // Ids are written as signed 64-bit numbers, so one with its top bit set appears negative:
        // 0xFFFFFFFFFFFFFFFF is expected as -1.
        if (body.at("id") != static_cast<std::int64_t>(expected.id)) finding("body id", text);
        const Json& joints = body.at("joints");
        // Checked before the loop because k indexes kJointNames and the body's arrays, which end
        // at JointType_Count.
        if (!joints.is_object() || joints.size() != JointType_Count)
            finding("joints: not 25", text);
        int k = 0;
        for (const auto& item : joints.items()) {
            if (item.key() != kJointNames[k])
                finding("joint " + item.key() + " out of place", text);
            const Json& joint = item.value();
            keysInOrder(joint, {"state", "location", "rotation"}, item.key(), text);
            if (joint.at("state") != trackingName(expected.joints[k].TrackingState))
                finding(item.key() + ": state", text);
            const Json& location = joint.at("location");
            keysInOrder(location, {"x", "y", "z"}, item.key() + " location", text);
            // Locations are checked for kind only. Their values depend on the root basis and the
            // floor transform, which are not worked out again here.
            for (const auto& c : location.items())
                if (!numberOrNull(c.value())) finding(item.key() + ": location", text);
            // The rotation is the runtime's quaternion, y and z negated unless mirrored.
            const Vector4& q = expected.orientations[k].Orientation;
            // Unmirrored, a quaternion of (0.1, 0.2, 0.3, 0.9) is expected as (0.1, -0.2, -0.3,
            // 0.9).
            const float sign = settings.mirror ? 1.0f : -1.0f;
            const Json& rotation = joint.at("rotation");
            keysInOrder(rotation, {"x", "y", "z", "w"}, item.key() + " rotation", text);
            if (!numberMatches(rotation.at("x"), q.x) ||
                !numberMatches(rotation.at("y"), sign * q.y) ||
                !numberMatches(rotation.at("z"), sign * q.z) ||
                !numberMatches(rotation.at("w"), q.w))
                finding(item.key() + ": rotation", text);
            ++k;
        }
        const Json& hands = body.at("hands");
        keysInOrder(hands, {"left", "right"}, "hands", text);
        // A failed hand read is expected as state 0, Unknown, whatever the body's field holds.
        const std::int32_t left = (expected.failures & kFailLeft) ? 0 : expected.handLeft;
        const std::int32_t right = (expected.failures & kFailRight) ? 0 : expected.handRight;
        if (hands.at("left") != handName(left) || hands.at("right") != handName(right))
            finding("hands", text);
    }
    // The parser accepts any white space, so the exact closing layout needs its own test. The size
    // comes first because size() - 5 would wrap around on a shorter text.
    if (text.size() < 5 || text.compare(text.size() - 5, 5, "\n]\n}\n") != 0)
        finding("document does not end its list and object", text);
}

}  // namespace

// libFuzzer's optional start-up hook; there is nothing to prepare, as each input builds its own
// state.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

// Decodes one input into a run and takes the frame code and the admission model through it side by
// side, comparing them after each frame. Both must get the same seed, the same run start and the
// same frames, or they drift apart without a real error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const std::uint8_t setup = in.byte();
    // Bits 0 to 2 are the settings, bits 3 to 5 the number of frames less one, and bit 7 asks for
    // leftover state. 0x8A gives the T-pose gate alone, two frames and leftover state.
    const SensorSettings settings{(setup & 1) != 0, (setup & 2) != 0, (setup & 4) != 0};
    const int frames = 1 + (setup >> 3) % 8;

    // State left by earlier runs: the registry, the last fully tracked count, the height.
    FrameState state;
    AdmissionModel model;
    if (setup & 0x80) {
        std::array<std::uint64_t, kRegistrySlots> registry{};
        // Ids 0 to 7 overlap the small ids of decodeBody, so a body can find itself already
        // registered. Zeros leave free slots, and duplicates can occur.
        for (std::uint64_t& slot : registry) slot = in.byte() % 8;
        // Between 0 and 6, the range six body slots allow.
        const std::uint8_t lastFullyTracked = in.byte() % 7;
        const float height = in.value();
        std::memcpy(state.tPoseRegistry, registry.data(), sizeof state.tPoseRegistry);
        state.lastFullyTrackedCount = lastFullyTracked;
        state.cameraHeight = height;
        model.setRegistry(registry);
        model.setLastFullyTracked(lastFullyTracked);
        model.setCameraHeight(height);
    }
    // Comes after the seeding because beginRun leaves the registry, the last count and the camera
    // height value alone; the seeded values are therefore what the first frame meets.
    state.beginRun(settings);
    model.beginRun(settings.tPoseStart);

    // Exactly the buffer's size, so that a write past it is caught.
    const auto buffer = std::make_unique<char[]>(kDocumentBufferSize);
    // The state, the model and the buffer carry over from frame to frame, while the bodies are
    // built afresh. Text of a longer earlier document may thus still lie behind a shorter new one.
    for (int f = 0; f < frames; ++f) {
        // A braced list is evaluated from left to right, so x, y, z and w take their bytes in that
        // order.
        const Vector4 floor{in.value(), in.value(), in.value(), in.value()};
        const std::uint8_t mask = in.byte();
        FakeBody bodies[BODY_COUNT];
        for (UINT slot = 0; slot < BODY_COUNT; ++slot) {
            // The low six bits choose the slots to decode, and bit 7 makes the tracked read fail
            // in the others. 0x85 decodes slots 0 and 2 and leaves four failing.
            if (mask & (1u << slot))
                decodeBody(in, bodies[slot]);
            else if (mask & 0x80)
                bodies[slot].failures = kFailTracked;
        }
        FrameSnapshot snapshot{BODY_COUNT, {}, floor};
        std::vector<ModelBody> modelBodies;
        for (UINT slot = 0; slot < BODY_COUNT; ++slot) {
            // The snapshot borrows pointers into the local array, valid until this iteration ends.
            // Untracked slots are passed too, so indices agree between snapshot and model.
            snapshot.bodies[slot] = &bodies[slot];
            modelBodies.push_back(modelOf(bodies[slot]));
        }
        // Runs once for each frame, even one without tracked bodies, to keep the model's state in
        // step.
        const ModelFrame expected = model.frame(modelBodies, floor.w);
        std::vector<const FakeBody*> admitted;
        for (std::size_t index : expected.admitted) admitted.push_back(&bodies[index]);

        const FrameOutcome outcome = processBodyFrame(snapshot, state, buffer.get(), checkLine);

        // Compared before the empty case, so the beep is checked on frames without an admitted
        // body as well.
        if (outcome.beep != expected.beep) finding("beep does not follow the fully tracked count");
        if (admitted.empty()) {
            if (outcome.deliver)
                finding("a document delivered without an admitted body", buffer.get());
            continue;
        }
        if (!outcome.deliver) finding("a frame with admitted bodies not delivered");
        // The search stops at the buffer's end: without a terminating NUL the length equals
        // kDocumentBufferSize, which the next check reports.
        const std::string document(buffer.get(), strnlen(buffer.get(), kDocumentBufferSize));
        if (document.size() >= kDocumentBufferSize) finding("document longer than its buffer");
        checkDocument(document, floor, settings, expected, admitted);
    }
    return 0;
}
