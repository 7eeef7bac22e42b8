// Our own OSC encoder (what --osc sends on every platform) writes the very bytes that liblo
// writes for the same messages, and liblo decodes them back to those messages.
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "osc_encoder.h"
#include "osc_output.h"

namespace {

using Argument = std::variant<std::int32_t, float, std::string>;
// The neutral form that both encoders read and the decoder rebuilds. The alternative held by each
// argument decides its OSC type, so an int32 7 and a float 7 are different messages.
struct Message {
    std::string address;
    std::vector<Argument> arguments;
};

// Starts from a buffer that already holds bytes, so an encoder that appended instead of starting
// over would fail the comparison. Each message must be opened, given its arguments in order and
// then closed.
std::vector<char> ours(const std::vector<Message>& messages) {
    std::vector<char> bundle = {'l', 'e', 'f', 't', 'o', 'v', 'e', 'r'};  // cleared by the encoder
    quorvel::host::OscBundleEncoder encoder(bundle);
    for (const Message& message : messages) {
        encoder.beginMessage(message.address);
        for (const Argument& argument : message.arguments) {
            // Exactly one of the three lookups yields a pointer, so each argument is added once.
            if (const auto* i = std::get_if<std::int32_t>(&argument)) encoder.addInt32(*i);
            if (const auto* f = std::get_if<float>(&argument)) encoder.addFloat(*f);
            if (const auto* s = std::get_if<std::string>(&argument)) encoder.addString(*s);
        }
        encoder.endMessage();
    }
    return bundle;
}

std::vector<char> liblos(const std::vector<Message>& messages) {
    // The immediate time tag is a constant, so the bytes do not depend on the clock, and a server
    // dispatches the messages at once instead of queueing them for later.
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    for (const Message& message : messages) {
        lo_message built = lo_message_new();
        for (const Argument& argument : message.arguments) {
            if (const auto* i = std::get_if<std::int32_t>(&argument))
                lo_message_add_int32(built, *i);
            if (const auto* f = std::get_if<float>(&argument)) lo_message_add_float(built, *f);
            if (const auto* s = std::get_if<std::string>(&argument))
                lo_message_add_string(built, s->c_str());
        }
        lo_bundle_add_message(bundle, message.address.c_str(), built);
    }
    std::size_t size = 0;
    // With a null target liblo allocates the block itself and stores its length in `size`. The
    // caller owns the block, so it is copied and then released with free.
    void* serialised = lo_bundle_serialise(bundle, nullptr, &size);
    std::vector<char> bytes(static_cast<char*>(serialised), static_cast<char*>(serialised) + size);
    std::free(serialised);
    // The recursive form also frees the messages added to the bundle; freeing only the bundle
    // would leak them.
    lo_bundle_free_recursive(bundle);
    return bytes;
}

// Handler that liblo calls once for each message, in bundle order. `data` is the vector given at
// registration, and each call appends one rebuilt message to it.
int collect(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* data) {
    Message message{path, {}};
    for (int i = 0; i < argc; ++i) {
        // OSC arguments are only 4-byte aligned: read them as bytes.
        const char* bytes = reinterpret_cast<const char*>(argv[i]);
        if (types[i] == 'i') {
            std::int32_t value = 0;
            // liblo has already turned the value into the host's byte order, so a plain copy of
            // its four bytes is enough.
            std::memcpy(&value, bytes, sizeof value);
            message.arguments.emplace_back(value);
        } else if (types[i] == 'f') {
            float value = 0;
            std::memcpy(&value, bytes, sizeof value);
            message.arguments.emplace_back(value);
        } else if (types[i] == 's') {
            // The string ends at its first NUL, so the padding after it is not copied.
            message.arguments.emplace_back(std::string(bytes));
        } else {
            // Records the failure and goes on. The argument is left out, so the count check in the
            // test fails as well.
            ADD_FAILURE() << path << ": unexpected type " << types[i];
        }
    }
    static_cast<std::vector<Message>*>(data)->push_back(message);
    // Zero tells liblo that the message is handled and need not be offered to other methods.
    return 0;
}

// The bundle as a liblo server dispatches it (over a local socket of its own, so that nothing
// listens on the network).
std::vector<Message> decodedByLiblo(std::vector<char> bundle) {
    // The process id keeps test processes that run at the same time from sharing one socket path.
    const std::string socketPath =
        ::testing::TempDir() + "osc-encoding-" + std::to_string(getpid());
    lo_server server = lo_server_new_with_proto(socketPath.c_str(), LO_UNIX, nullptr);
    std::vector<Message> messages;
    // A null path and a null type string match every message, so nothing the encoder wrote can be
    // dropped unseen.
    lo_server_add_method(server, nullptr, nullptr, collect, &messages);
    // Dispatch takes a writable buffer, which is why the bundle is passed by value: the caller's
    // bytes stay as encoded. The handler runs inside this call, so `messages` is complete when it
    // returns. A negative result means the bundle could not be parsed.
    EXPECT_GE(lo_server_dispatch_data(server, bundle.data(), bundle.size()), 0);
    lo_server_free(server);
    std::remove(socketPath.c_str());
    return messages;
}

// Floats are compared by their bytes because == would reject a NaN that came back intact and would
// accept 0.0 in place of -0.0. The index check comes first, so std::get cannot throw.
bool sameBits(const Argument& a, const Argument& b) {
    if (a.index() != b.index()) return false;
    if (const auto* f = std::get_if<float>(&a)) {
        return std::memcmp(f, &std::get<float>(b), sizeof(float)) == 0;
    }
    return a == b;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct Case {
    const char* name;
    std::vector<Message> messages;
};

std::vector<Case> cases() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<Case> all = {
        {"Empty", {}},
        {"NoArguments", {{"/a", {}}}},
        {"FrameMessage", {{"/quorvel/frame", {std::int32_t{0}, std::int32_t{2}}}}},
        {"Int32Extremes",
         {{"/i",
           {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
            std::int32_t{-1}}}}},
        {"FloatsOfEveryKind",
         {{"/quorvel/body/-9223372036854775807/HandLeft",
           {0.125f, -0.0f, nan, -nan, infinity, -infinity, std::numeric_limits<float>::denorm_min(),
            std::numeric_limits<float>::max(), 1.0f / 3.0f}}}},
        {"HandStates",
         {{"/quorvel/body/72057594037927937/hands",
           {std::string("Not Tracked"), std::string("Open")}},
          {"/quorvel/body/72057594037927937/hands",
           {std::string("Lasso"), std::string("Unknown")}}}},
        {"Mixed",
         {{"/m", {std::int32_t{7}, std::string("x"), 2.5f, std::string(""), std::int32_t{-7}}}}},
    };
    // Addresses and strings of every length modulo 4, where the padding differs.
    Case padding{"PaddingOfEveryLength", {}};
    // An OSC string ends with at least one NUL and is filled up to a multiple of four: 3
    // characters take 4 bytes, but 4 characters take 8. The address and first string have `length`
    // characters and the second one fewer, so length 1 also covers the empty string.
    for (std::size_t length = 1; length <= 9; ++length) {
        padding.messages.push_back({"/" + std::string(length - 1, 'p'),
                                    {std::string(length, 's'), std::string(length - 1, 't')}});
    }
    all.push_back(padding);
    // A whole document's worth: a frame message and 2 bodies of 25 joints and hands.
    Case document{"TwoBodies", {{"/quorvel/frame", {std::int32_t{41}, std::int32_t{2}}}}};
    for (const char* id : {"72057594037927937", "-9223372036854775807"}) {
        for (int joint = 0; joint < 25; ++joint) {
            // Joint 3 gives 0.003, -0.003 and 2.003, so swapped coordinates or joints would change
            // the bytes. Joint 6 carries a NaN as its third number.
            const float x = 0.001f * static_cast<float>(joint);
            document.messages.push_back(
                {std::string("/quorvel/body/") + id + "/Joint" + std::to_string(joint),
                 {x, -x, joint == 6 ? nan : 2.0f + x}});
        }
        document.messages.push_back({std::string("/quorvel/body/") + id + "/hands",
                                     {std::string("Closed"), std::string("Not Tracked")}});
    }
    all.push_back(document);
    return all;
}

class OscEncoding : public ::testing::TestWithParam<Case> {};

// Equal bytes show agreement with liblo's writer, and the decoding checks the same bytes through
// its reader. The byte check does not stop the test, so after a mismatch the decoding can still
// point to the message and argument at fault.
TEST_P(OscEncoding, WritesLiblosBytesAndLibloDecodesTheSameMessages) {
    const std::vector<Message>& messages = GetParam().messages;
    const std::vector<char> encoded = ours(messages);
    EXPECT_EQ(encoded, liblos(messages));
    if (messages.empty()) return;  // liblo dispatches nothing from an empty bundle
    const std::vector<Message> decoded = decodedByLiblo(encoded);
    // Must stop the test on a mismatch, since the loop below indexes both vectors by the same
    // position.
    ASSERT_EQ(decoded.size(), messages.size());
    for (std::size_t m = 0; m < messages.size(); ++m) {
        EXPECT_EQ(decoded[m].address, messages[m].address);
        ASSERT_EQ(decoded[m].arguments.size(), messages[m].arguments.size()) << messages[m].address;
        for (std::size_t a = 0; a < messages[m].arguments.size(); ++a) {
            EXPECT_TRUE(sameBits(decoded[m].arguments[a], messages[m].arguments[a]))
                << messages[m].address << " argument " << a;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, OscEncoding, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A document's bundle as liblo makes it: the messages of osc_output.h, in order.
struct BundleDeleter {
    void operator()(lo_bundle bundle) const { lo_bundle_free_recursive(bundle); }
};

std::vector<char> libloBundleOf(const quorvel::host::DocumentModel& document) {
    // lo_bundle is itself a pointer type, so unique_ptr is given the type it points to. The
    // deleter frees the bundle and its messages on both return paths.
    std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleDeleter> bundle(
        lo_bundle_new(LO_TT_IMMEDIATE));
    // The bundle owns each message added to it.
    lo_message frame = lo_message_new();
    lo_message_add_int32(frame, document.frame);
    // The frame message carries the frame number and then the body count, and comes before any
    // body.
    lo_message_add_int32(frame, static_cast<std::int32_t>(document.bodies.size()));
    lo_bundle_add_message(bundle.get(), "/quorvel/frame", frame);
    for (const quorvel::host::BodyModel& body : document.bodies) {
        const std::string prefix = "/quorvel/body/" + body.idText + "/";
        for (const quorvel::host::JointModel& joint : body.joints) {
            lo_message message = lo_message_new();
            lo_message_add_float(message, joint.location[0]);
            lo_message_add_float(message, joint.location[1]);
            lo_message_add_float(message, joint.location[2]);
            lo_bundle_add_message(bundle.get(), (prefix + joint.name).c_str(), message);
        }
        // One message holds both hand states, left before right, and follows the joints of its
        // body.
        lo_message hands = lo_message_new();
        lo_message_add_string(hands, body.handLeft.c_str());
        lo_message_add_string(hands, body.handRight.c_str());
        lo_bundle_add_message(bundle.get(), (prefix + "hands").c_str(), hands);
    }
    std::size_t size = 0;
    void* serialised = lo_bundle_serialise(bundle.get(), nullptr, &size);
    // An empty result stands for a failed serialisation. It cannot be mistaken for a document
    // without bodies, which still has its frame message.
    if (serialised == nullptr) return {};
    std::vector<char> bytes(static_cast<char*>(serialised), static_cast<char*>(serialised) + size);
    std::free(serialised);
    return bytes;
}

// The document's bundle as every build sends it, against liblo's, for documents of no to six
// bodies with null numbers, signed ids and every hand state.
quorvel::host::DocumentModel documentOf(int bodies) {
    static const char* const hands[] = {"Unknown", "Not Tracked", "Open", "Closed", "Lasso"};
    quorvel::host::DocumentModel document;
    // The frame number differs for each body count: 3 bodies give 3007.
    document.frame = 1000 * bodies + 7;
    for (int b = 0; b < bodies; ++b) {
        quorvel::host::BodyModel body;
        // Even bodies get a large positive id and odd ones a negative id built as text: body 1
        // becomes -9223372036854775801. Appending the index gives the intended length only while
        // it is a single digit.
        body.idText = b % 2 == 0 ? std::to_string(72057594037927937LL + b)
                                 : "-922337203685477580" + std::to_string(b);
        for (int j = 0; j < 25; ++j) {
            quorvel::host::JointModel joint;
            joint.name = "Joint" + std::to_string(j);
            const float x = 0.001f * static_cast<float>(j * (b + 1));
            // One joint in each body has a NaN third coordinate, at the index equal to the body's
            // own, so the position moves from body to body.
            joint.location = {x, -x, j == b ? std::numeric_limits<float>::quiet_NaN() : 2.0f + x};
            body.joints.push_back(joint);
        }
        // Left and right are two states apart, so they always differ: body 0 has Unknown and Open,
        // body 4 Lasso and Not Tracked. Five bodies are needed before the left hand has shown
        // every state.
        body.handLeft = hands[b % 5];
        body.handRight = hands[(b + 2) % 5];
        document.bodies.push_back(body);
    }
    return document;
}

class OscDocumentEncoding : public ::testing::TestWithParam<int> {};

TEST_P(OscDocumentEncoding, SentBundleIsLiblosBundle) {
    const quorvel::host::DocumentModel document = documentOf(GetParam());
    const std::vector<char> fromLiblo = libloBundleOf(document);
    // Guards against liblo having failed, in which case an equally empty encoder result would pass
    // as a match.
    ASSERT_FALSE(fromLiblo.empty());
    std::vector<char> fromEncoder;
    quorvel::host::encodedOscBundleOf(document, fromEncoder);
    EXPECT_EQ(fromEncoder, fromLiblo);
}

// The end of Range is excluded, so this runs for 0 to 6 bodies.
INSTANTIATE_TEST_SUITE_P(Bodies, OscDocumentEncoding, ::testing::Range(0, 7));

}  // namespace
