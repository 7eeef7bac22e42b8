// quorvel track --mqtt against a real broker: every document reaches quorvel/<sensor>/frames
// exactly as track writes it, numbered, with the settings; the retained status says online
// while it runs and offline after, also when the process is killed (the last will); without a
// broker the run is not held up and what could not be sent is counted.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "background_process.h"
#include "mosquitto_broker.h"
#include "mqtt/mqtt_client.h"
#include "run_process.h"

namespace {

using namespace quorvel::mqtt;
using namespace std::chrono_literals;

struct Collected {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Message> frames;
    std::vector<std::string> statuses;
    std::unique_ptr<Client> client;

    Collected(const std::string& url, const std::string& sensor, Access access = {}) {
        ClientOptions options;
        options.url = url;
        options.access = std::move(access);
        options.subscriptions = {"quorvel/" + sensor + "/frames", "quorvel/" + sensor + "/status"};
        std::string error;
        client = Client::start(
            options,
            [this](Message&& message) {
                std::lock_guard<std::mutex> hold(lock);
                if (message.topic.size() > 7 &&
                    message.topic.compare(message.topic.size() - 7, 7, "/frames") == 0) {
                    frames.push_back(std::move(message));
                } else {
                    statuses.push_back(message.payload);
                }
                changed.notify_all();
            },
            error);
        EXPECT_TRUE(client && client->waitConnected(5000ms)) << error;
    }
    template <typename Predicate>
    bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = 10000ms) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, timeout, predicate);
    }
    bool lastStatusSays(const std::string& state) {
        return !statuses.empty() &&
               statuses.back().find("\"state\":\"" + state + "\"") != std::string::npos;
    }
};

std::string property(const Message& message, const std::string& name) {
    for (const auto& [key, value] : message.properties) {
        if (key == name) return value;
    }
    return "<none>";
}

class TrackMqtt : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(broker.start());
    }
    MosquittoBroker broker;
};

TEST_F(TrackMqtt, EveryDocumentGoesToTheBrokerUnchangedAndTheStatusFollowsTheRun) {
    Collected collected(broker.url(), "kinect-a");
    const ProcessResult plain =
        runProcess({QUORVEL_HOST, "track", "--stepped", "--frames", "40", "--world"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const ProcessResult track =
        runProcess({QUORVEL_HOST, "track", "--stepped", "--frames", "40", "--world", "--mqtt",
                    broker.url(), "--sensor-id", "kinect-a"});
    ASSERT_EQ(track.status, 0) << track.err;
    EXPECT_EQ(track.out, plain.out) << "the documents on standard output are unchanged too";
    ASSERT_TRUE(collected.waitUntil([&] {
        return collected.frames.size() >= 40 && collected.lastStatusSays("offline");
    })) << collected.frames.size()
        << " frames\n"
        << track.err;
    std::string joined;
    for (std::size_t i = 0; i < collected.frames.size(); ++i) {
        const Message& frame = collected.frames[i];
        joined += frame.payload;
        EXPECT_EQ(property(frame, "sequence"), std::to_string(i + 1));
        EXPECT_EQ(property(frame, "settings"), "{\"world\":true,\"mirror\":true,\"tpose\":false}");
        for (const char* clock : {"capture-monotonic-us", "capture-wall-us",
                                  "delivery-monotonic-us", "delivery-wall-us"}) {
            EXPECT_GT(std::stoll(property(frame, clock)), 0) << clock;
        }
        EXPECT_LE(std::stoll(property(frame, "capture-monotonic-us")),
                  std::stoll(property(frame, "delivery-monotonic-us")));
    }
    EXPECT_EQ(joined, plain.out);
    std::lock_guard<std::mutex> hold(collected.lock);
    ASSERT_GE(collected.statuses.size(), 2u);
    EXPECT_NE(collected.statuses.front().find("\"state\":\"online\""), std::string::npos);
    EXPECT_NE(collected.statuses.front().find("\"settings\":{\"world\":true"), std::string::npos);
}

TEST_F(TrackMqtt, AKilledSensorLeavesItsLastWill) {
    Collected collected(broker.url(), "w1");
    BackgroundProcess track({QUORVEL_HOST, "track", "--realtime", "--loop", "--mqtt", broker.url(),
                             "--sensor-id", "w1", "--output", ""});
    ASSERT_TRUE(collected.waitUntil([&] {
        return collected.lastStatusSays("online") && !collected.frames.empty();
    })) << track.err();
    track.kill();
    EXPECT_TRUE(collected.waitUntil([&] { return collected.lastStatusSays("offline"); }))
        << "the broker publishes the will when the connection drops";
}

// A loopback port held bound but not listening: connecting to it is refused, and no other
// program can take it meanwhile (a port given back, as a stopped broker's is, may be taken by
// another test's server running at the same time).
class RefusingPort {
public:
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
#ifdef _WIN32
    ~RefusingPort() { closesocket(socket_); }
#else
    ~RefusingPort() { close(socket_); }
#endif
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

private:
#ifdef _WIN32
    SOCKET socket_;  // Winsock is started by the fixture's broker
#else
    int socket_;
#endif
    int port_ = 0;
};

TEST_F(TrackMqtt, WithoutABrokerTrackingGoesOnAndSaysWhatWasNotSent) {
    broker.stop();
    const RefusingPort nobody;
    BackgroundProcess track({QUORVEL_HOST, "track", "--stepped", "--frames", "300", "--mqtt",
                             nobody.url(), "--sensor-id", "s1", "--ndjson"});
    // Bounded, so that a hang shows as a failure with what the program said, not a timeout.
    const int status = track.wait(60000);
    ASSERT_NE(status, -1) << "track did not end within 60 s:\n" << track.err();
    EXPECT_EQ(status, 0) << track.err();
    int lines = 0;
    for (char c : track.out()) lines += c == '\n';
    EXPECT_EQ(lines, 300);
    EXPECT_NE(track.err().find("quorvel: 300 of 300 documents could not be sent to the broker ("),
              std::string::npos)
        << track.err();
}

TEST_F(TrackMqtt, APasswordWithoutAUserIsSaidToGoUnused) {
    broker.stop();
    const RefusingPort nobody;
    ProcessOptions options;
    options.environment = {{"QUORVEL_MQTT_PASSWORD", "pw-of-nobody"}};
    const ProcessResult track = runProcess(
        {QUORVEL_HOST, "track", "--stepped", "--frames", "5", "--mqtt", nobody.url()}, options);
    EXPECT_EQ(track.status, 0) << track.err;
    EXPECT_NE(track.err.find("QUORVEL_MQTT_PASSWORD is set, but '" + nobody.url() +
                             "' names no user (mqtt://USER@HOST): connecting without a login"),
              std::string::npos)
        << track.err;
    EXPECT_EQ(track.err.find("pw-of-nobody"), std::string::npos) << track.err;
}

// A broker that asks for logins: the sensor's may write only its own topics, the listener's
// reads them.
class TrackMqttLogin : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed";
    }
    static BrokerSecurity security(bool tls) {
        BrokerSecurity security;
        security.logins = {{"kinect-a", "pw-of-a"}, {"listener", "pw-of-listener"}};
        security.acl = "user listener\ntopic read quorvel/#\n\npattern write quorvel/%u/#\n";
        security.tls = tls;
        return security;
    }
    static std::string passwordFile(const std::string& password) {
        const std::string file = makeTestFolder() + "/password";
        std::ofstream(file, std::ios::binary) << password << "\r\nsecond line\n";
        return file;
    }
};

TEST_F(TrackMqttLogin, TheLoginsPasswordComesFromTheEnvironmentOrAFileAndIsNeverShown) {
    struct Case {
        bool tls;
        bool fromFile;
    };
    std::vector<Case> cases = {{false, false}, {false, true}};
#ifndef _WIN32
    cases.push_back({true, true});
#endif
    for (const Case& c : cases) {
        MosquittoBroker broker(security(c.tls));
        ASSERT_TRUE(broker.start());
        Access listenerAccess;
        listenerAccess.password = "pw-of-listener";
        if (c.tls) listenerAccess.caFile = broker.caFile();
        Collected collected(broker.url("listener"), "kinect-a", listenerAccess);
        // In real time, so that the connection (TLS's handshake too) is there before the end.
        std::vector<std::string> arguments = {
            QUORVEL_HOST,           "track",       "--realtime", "--frames", "20", "--mqtt",
            broker.url("kinect-a"), "--sensor-id", "kinect-a"};
        ProcessOptions options;
        if (c.fromFile) {
            arguments.insert(arguments.end(), {"--mqtt-password-file", passwordFile("pw-of-a")});
            // The file is taken over the environment.
            options.environment = {{"QUORVEL_MQTT_PASSWORD", "not-this-one"}};
        } else {
            options.environment = {{"QUORVEL_MQTT_PASSWORD", "pw-of-a"}};
        }
        if (c.tls) arguments.insert(arguments.end(), {"--mqtt-ca-file", broker.caFile()});
        const ProcessResult track = runProcess(arguments, options);
        ASSERT_EQ(track.status, 0) << track.err;
        EXPECT_TRUE(collected.waitUntil([&] {
            return collected.frames.size() >= 20 && collected.lastStatusSays("offline");
        })) << "tls "
            << c.tls << ", file " << c.fromFile << ": " << collected.frames.size() << " frames\n"
            << track.err;
        EXPECT_EQ(track.err.find("pw-of-a"), std::string::npos) << track.err;
        EXPECT_EQ(track.out.find("pw-of-a"), std::string::npos);
    }
}

TEST_F(TrackMqttLogin, ARefusedLoginIsSaidOnceAndTrackingGoesOn) {
    MosquittoBroker broker(security(false));
    ASSERT_TRUE(broker.start());
    ProcessOptions options;
    options.environment = {{"QUORVEL_MQTT_PASSWORD", "wrong-pw"}};
    const ProcessResult track =
        runProcess({QUORVEL_HOST, "track", "--realtime", "--seconds", "2", "--ndjson", "--mqtt",
                    broker.url("kinect-a"), "--sensor-id", "kinect-a"},
                   options);
    ASSERT_EQ(track.status, 0) << track.err;
    int lines = 0;
    for (char c : track.out) lines += c == '\n';
    EXPECT_GE(lines, 20) << "tracking was held up";
    const std::string refused = "refused the login as 'kinect-a'";
    const auto first = track.err.find(refused);
    ASSERT_NE(first, std::string::npos) << track.err;
    // Once while running (the client tried again meanwhile), and in the last word on what was
    // not sent.
    const auto second = track.err.find(refused, first + 1);
    ASSERT_NE(second, std::string::npos) << track.err;
    EXPECT_EQ(track.err.find(refused, second + 1), std::string::npos) << track.err;
    EXPECT_NE(track.err.find("documents could not be sent to the broker", first), std::string::npos)
        << track.err;
    EXPECT_EQ(track.err.find("wrong-pw"), std::string::npos) << track.err;
}

TEST_F(TrackMqttLogin, WhatCannotWorkIsSaidBeforeTracking) {
    const std::string missing = makeTestFolder() + "/no-such-file";
    struct Case {
        std::vector<std::string> mqtt;
        const char* says;
    };
    std::vector<Case> cases = {
        {{"--mqtt", "mqtt://kinect-a:pw-of-a@127.0.0.1"}, "QUORVEL_MQTT_PASSWORD"},
        {{"--mqtt", "mqtt://kinect-a@127.0.0.1", "--mqtt-password-file", missing},
         "cannot read the password from"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-password-file", passwordFile("pw-of-a")},
         "names no user"},
#ifdef _WIN32
        {{"--mqtt", "mqtts://kinect-a@127.0.0.1"}, "TLS is not available in this build"},
#endif
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {QUORVEL_HOST, "track", "--stepped", "--frames", "5"};
        arguments.insert(arguments.end(), c.mqtt.begin(), c.mqtt.end());
        const ProcessResult track = runProcess(arguments);
        EXPECT_NE(track.status, 0) << c.says;
        EXPECT_NE(track.err.find(c.says), std::string::npos) << track.err;
        EXPECT_EQ(track.err.find("pw-of-a"), std::string::npos) << track.err;
        EXPECT_EQ(track.out, "");
    }
}

}  // namespace
