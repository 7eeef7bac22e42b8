// quorvel track --osc: every document arrives as one OSC bundle over UDP, with the frame message
// and each body's joints and hands, as a liblo server decodes them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "recording_builder.h"
#include "run_process.h"

namespace {

// One decoded OSC message. The three vectors keep only the arguments of their own type, in
// argument order, so a message of types "ii" fills `ints` with two values and leaves the others
// empty.
struct Message {
    std::string path;
    std::string types;
    std::vector<float> floats;
    std::vector<std::int32_t> ints;
    std::vector<std::string> strings;
};

// A UDP socket on 127.0.0.1 that collects datagrams on a thread of its own until stopped.
class Receiver {
public:
    Receiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in `address` is still 0, so the system picks a free one, and getsockname below
        // reads back which. Binding here also means that datagrams sent before the thread first
        // polls wait in the socket's queue.
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Started in the constructor's body, when all members exist, including `datagrams_`, which
        // is declared after `thread_`.
        thread_ = std::thread([this] {
            // Until stopped, and then until nothing more is waiting.
            for (;;) {
                pollfd waiting{fd_, POLLIN, 0};
                // `stop_` is looked at only when 20 ms pass with nothing to read (or poll fails),
                // so datagrams already queued at the stop are still collected.
                if (poll(&waiting, 1, 20) <= 0) {
                    if (stop_) return;
                    continue;
                }
                // Larger than any UDP payload over IPv4 (65507 bytes), so recv cannot cut a
                // datagram short.
                std::vector<char> datagram(65536);
                const ssize_t got = recv(fd_, datagram.data(), datagram.size(), 0);
                // The comma keeps both steps under this `if`: a failed or empty read stores
                // nothing.
                if (got > 0)
                    datagram.resize(static_cast<std::size_t>(got)), datagrams_.push_back(datagram);
            }
        });
    }
    // Joins before closing, so the thread never polls a closed descriptor. It also covers a test
    // that leaves early through an ASSERT, where destroying a joinable std::thread would terminate
    // the process.
    ~Receiver() {
        stopAndJoin();
        close(fd_);
    }
    int port() const { return port_; }
    // The thread has ended before the reference is handed out, so the list can be read without a
    // lock. The reference lasts as long as the Receiver.
    const std::vector<std::vector<char>>& stopAndTake() {
        stopAndJoin();
        return datagrams_;
    }

private:
    void stopAndJoin() {
        stop_ = true;
        // Runs twice when stopAndTake was called before the destructor; the second time there is
        // nothing to join.
        if (thread_.joinable()) thread_.join();
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Written by the thread alone until it is joined, and read only after that.
    std::vector<std::vector<char>> datagrams_;
};

// The liblo handler that decode registers; `data` is its vector of messages. Arguments other than
// f, i and s are not stored, but they still show in `types`, which the test compares.
int collect(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* data) {
    Message message{path, types, {}, {}, {}};
    // OSC arguments are only 4-byte aligned, less than lo_arg itself: read them as bytes.
    for (int i = 0; i < argc; ++i) {
        const char* bytes = reinterpret_cast<const char*>(argv[i]);
        if (types[i] == 'f') {
            float value = 0.0f;
            std::memcpy(&value, bytes, sizeof value);
            message.floats.push_back(value);
        }
        if (types[i] == 'i') {
            std::int32_t value = 0;
            std::memcpy(&value, bytes, sizeof value);
            message.ints.push_back(value);
        }
        // OSC strings end in a NUL, so the pointer alone gives the whole string.
        if (types[i] == 's') message.strings.emplace_back(bytes);
    }
    // Copies the message, since `path` and `argv` belong to liblo.
    static_cast<std::vector<Message>*>(data)->push_back(message);
    return 0;
}

// Each datagram decoded by a liblo server (over a local socket of its own, so that nothing
// listens on the network), one list of messages per datagram.
std::vector<std::vector<Message>> decode(const std::vector<std::vector<char>>& datagrams,
                                         const std::string& folder) {
    const std::string socketPath = folder + "/osc.socket";
    lo_server server = lo_server_new_with_proto(socketPath.c_str(), LO_UNIX, nullptr);
    EXPECT_NE(server, nullptr);
    std::vector<Message> messages;
    // A null path and a null type string match every message, so an unexpected one is collected
    // too and upsets the test's count.
    lo_server_add_method(server, nullptr, nullptr, collect, &messages);
    std::vector<std::vector<Message>> bundles;
    // Taken by value because lo_server_dispatch_data wants a buffer it may write to, while the
    // caller's list is const.
    for (std::vector<char> datagram : datagrams) {
        // The length of 8 counts the NUL that ends the "#bundle" header; without it the literal
        // would be cut to seven characters.
        EXPECT_EQ(std::string(datagram.data(), 8), std::string("#bundle\0", 8)) << "not a bundle";
        messages.clear();
        // collect has to run for the whole bundle inside this call, because `messages` is copied
        // right after it and cleared for the next datagram.
        EXPECT_GE(lo_server_dispatch_data(server, datagram.data(), datagram.size()), 0);
        bundles.push_back(messages);
    }
    lo_server_free(server);
    return bundles;
}

// The host under test: this build's, or QUORVEL_TEST_HOST run by QUORVEL_TEST_LAUNCHER (for
// quorvel.exe under Wine, whose bundles a liblo server here must decode just the same).
std::vector<std::string> host(std::vector<std::string> arguments) {
    std::vector<std::string> command;
    const char* launcher = std::getenv("QUORVEL_TEST_LAUNCHER");
    const char* other = std::getenv("QUORVEL_TEST_HOST");
    // An empty variable counts as unset. The launcher goes in front of whichever host is chosen,
    // this build's included.
    if (launcher != nullptr && *launcher != '\0') command.emplace_back(launcher);
    command.emplace_back(other != nullptr && *other != '\0' ? other : QUORVEL_HOST);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// JSON has no NaN, so null stands for it. Reading the number as a float brings it to the precision
// OSC carries, which lets the test compare exactly.
float expectedFloat(const nlohmann::json& value) {
    return value.is_null() ? std::nanf("") : value.get<float>();
}

// Two people, one with a joint that is not a number, in changing hand states.
std::string sampleRecording() {
    std::vector<RecordedFrame> frames;
    frames.push_back({});  // no body: no document
    // Twelve frames with a body give the twelve documents that the tests count.
    for (int f = 0; f < 12; ++f) {
        RecordedFrame frame;
        // This id is 2^56 + 1, which a double cannot hold, so an id passed through floating point
        // would come out changed.
        RecordedBody first = standingBody(72057594037927937ull);
        // The left hand counts 0 to 4 while the right counts 4 to 0: frame 1 has 1 and 3, frame 4
        // has 4 and 0. Twelve frames take both hands through all five values.
        first.handLeft = f % 5;
        first.handRight = 4 - f % 5;
        first.joints[3].x += 0.01f * static_cast<float>(f);
        frame.bodies.push_back(first);
        // Documents with one body and with two both occur, so the bundle's size has to follow the
        // body count.
        if (f >= 4) {
            // 2^63 + 1, which as a signed 64-bit number is -9223372036854775807.
            RecordedBody second = standingBody(9223372036854775809ull);  // prints negative
            second.joints[6].y = std::nanf("");
            frame.bodies.push_back(second);
        }
        frames.push_back(frame);
    }
    return writeRecording(frames);
}

// Runs the host twice over one recording, first for reference documents on standard output, then
// with --osc, and compares bundle d with document d. Both runs share the same settings, so world
// coordinates and mirroring must reach OSC as they reach the JSON.
TEST(StreamOsc, EveryDocumentArrivesAsOneBundleOfItsJointsAndHands) {
    const std::string recording = sampleRecording();
    for (const std::vector<std::string>& settings :
         std::vector<std::vector<std::string>>{{}, {"--world", "--no-mirror"}}) {
        std::vector<std::string> track = host({"track", "--recording", recording, "--ndjson"});
        track.insert(track.end(), settings.begin(), settings.end());
        const ProcessResult reference = runProcess(track);
        ASSERT_EQ(reference.status, 0) << reference.err;

        // Made before the sending run, which needs its port number and must find the socket
        // already bound.
        Receiver receiver;
        std::vector<std::string> sending = track;
        sending.insert(sending.end(), {"--osc", "127.0.0.1:" + std::to_string(receiver.port()),
                                       "--output", "/dev/null"});
        const ProcessResult sent = runProcess(sending);
        ASSERT_EQ(sent.status, 0) << sent.err;
        EXPECT_EQ(sent.err.find("OSC:"), std::string::npos) << sent.err;
        const std::vector<std::vector<Message>> bundles =
            decode(receiver.stopAndTake(), makeTestFolder());

        std::istringstream lines(reference.out);
        std::vector<nlohmann::json> documents;
        for (std::string line; std::getline(lines, line);)
            documents.push_back(nlohmann::json::parse(line));
        // An ASSERT, since the loop below indexes both lists with the same `d`.
        ASSERT_EQ(bundles.size(), documents.size());
        ASSERT_EQ(documents.size(), 12u);

        for (std::size_t d = 0; d < documents.size(); ++d) {
            const nlohmann::json& document = documents[d];
            const std::vector<Message>& bundle = bundles[d];
            const nlohmann::json& bodies = document["bodies"];
            // The frame message, then 25 joints and one hands message for each body: 27 messages
            // for one body, 53 for two. The fixed count also keeps `at` inside the bundle.
            ASSERT_EQ(bundle.size(), 1 + 26 * bodies.size()) << "document " << d;
            EXPECT_EQ(bundle[0].path, "/quorvel/frame");
            EXPECT_EQ(bundle[0].types, "ii");
            EXPECT_EQ(bundle[0].ints,
                      (std::vector<std::int32_t>{document["frame"].get<std::int32_t>(),
                                                 static_cast<std::int32_t>(bodies.size())}));
            // Moves on by one per message, so the order is checked as well: bodies as in the
            // document, joints as listed here, hands last.
            std::size_t at = 1;
            for (const nlohmann::json& body : bodies) {
                // dump() writes the id's digits as the JSON has them, minus sign included.
                const std::string prefix = "/quorvel/body/" + body["id"].dump() + "/";
                for (const char* joint :
                     {"SpineBase",     "SpineMid",    "Neck",      "Head",          "ShoulderLeft",
                      "ElbowLeft",     "WristLeft",   "HandLeft",  "ShoulderRight", "ElbowRight",
                      "WristRight",    "HandRight",   "HipLeft",   "KneeLeft",      "AnkleLeft",
                      "FootLeft",      "HipRight",    "KneeRight", "AnkleRight",    "FootRight",
                      "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight",  "ThumbRight"}) {
                    const Message& message = bundle[at++];
                    EXPECT_EQ(message.path, prefix + joint);
                    ASSERT_EQ(message.types, "fff") << message.path;
                    const nlohmann::json& location = body["joints"][joint]["location"];
                    for (int c = 0; c < 3; ++c) {
                        const float expected = expectedFloat(location[std::string(1, "xyz"[c])]);
                        // NaN is unequal even to itself, so EXPECT_EQ could not confirm it.
                        if (std::isnan(expected)) {
                            EXPECT_TRUE(std::isnan(message.floats[c])) << message.path;
                        } else {
                            EXPECT_EQ(message.floats[c], expected) << message.path << " "
                                                                   << "xyz"[c];
                        }
                    }
                }
                const Message& hands = bundle[at++];
                EXPECT_EQ(hands.path, prefix + "hands");
                EXPECT_EQ(hands.types, "ss");
                EXPECT_EQ(hands.strings, (std::vector<std::string>{body["hands"]["left"],
                                                                   body["hands"]["right"]}));
            }
        }
        // The recording reaches a negative id, a null and every hand state name.
        EXPECT_NE(reference.out.find("\"id\":-"), std::string::npos);
        // These checks guard the sample: without such values in it, the comparisons above would
        // pass without having tried those cases.
        EXPECT_NE(reference.out.find("null"), std::string::npos);
        EXPECT_NE(reference.out.find("Lasso"), std::string::npos);
    }
}

// UDP has no connection to refuse, so a run sending to a closed port must still end with status 0,
// print no OSC complaint and deliver its documents.
TEST(StreamOsc, NobodyListeningIsNoFailure) {
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    close(probe);  // a port that was free a moment ago, now closed
    const ProcessResult result =
        runProcess(host({"track", "--recording", sampleRecording(), "--output", "/dev/null",
                         "--osc", "127.0.0.1:" + std::to_string(ntohs(address.sin_port))}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("OSC:"), std::string::npos) << result.err;
    // Twelve, because the empty first frame of the sample makes no document.
    EXPECT_NE(result.err.find("quorvel: delivered 12 documents"), std::string::npos) << result.err;
}

TEST(StreamOsc, BadTargetsAreRefusedBeforeTracking) {
    // Status 2 goes with a target whose text is malformed, status 1 with a well-formed one whose
    // name does not resolve. The top-level name "invalid" is reserved, so it can be relied on not
    // to exist.
    const struct {
        std::string target;
        int status;
        std::string message;
    } cases[] = {
        {"127.0.0.1", 2, "is not HOST:PORT"},
        {"127.0.0.1:0", 2, "the port must be a number from 1 to 65535"},
        {"127.0.0.1:http", 2, "the port must be a number"},
        {"::1:9000", 2, "in brackets"},
        {"host.invalid:9000", 1, "--osc host.invalid:9000: cannot resolve host.invalid"},
    };
    for (const auto& bad : cases) {
        // No --output here, unlike the tests above, so a document that got out would show in
        // `result.out`.
        const ProcessResult result =
            runProcess(host({"track", "--recording", sampleRecording(), "--osc", bad.target}));
        EXPECT_EQ(result.status, bad.status) << bad.target << ": " << result.err;
        EXPECT_NE(result.err.find(bad.message), std::string::npos)
            << bad.target << ": " << result.err;
        EXPECT_EQ(result.out, "") << bad.target;
        EXPECT_EQ(result.err.find("Sensor opened"), std::string::npos) << bad.target;
    }
}

}  // namespace
