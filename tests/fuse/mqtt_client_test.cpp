// The MQTT connection against a real mosquitto broker on loopback: documents and their
// properties arrive unchanged, the retained status says online and then offline, publishing
// never waits for a broker that is not there, what could not wait is dropped oldest first and
// counted, documents keep their order across the connect, and a restarted broker is reconnected
// to.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "mosquitto_broker.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/sensor_publisher.h"

namespace {

using namespace quorvel::mqtt;
using namespace std::chrono_literals;

// Collects what arrives on the subscribed topics.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Message> messages;

    Client::Receiver receiver() {
        return [this](Message&& message) {
            std::lock_guard<std::mutex> hold(lock);
            messages.push_back(std::move(message));
            arrived.notify_all();
        };
    }
    // Waits until `count` messages on topic have arrived; returns them.
    std::vector<Message> waitFor(const std::string& topic, std::size_t count,
                                 std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock<std::mutex> hold(lock);
        std::vector<Message> found;
        arrived.wait_for(hold, timeout, [&] {
            found.clear();
            for (const Message& m : messages) {
                if (m.topic == topic) found.push_back(m);
            }
            return found.size() >= count;
        });
        return found;
    }
};

std::string property(const Message& message, const std::string& name) {
    for (const auto& [key, value] : message.properties) {
        if (key == name) return value;
    }
    return "<none>";
}

class Mqtt : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed";
    }
    std::unique_ptr<Client> subscriber(Inbox& inbox, std::vector<std::string> topics) {
        return subscriber(inbox, broker.url(), std::move(topics));
    }
    std::unique_ptr<Client> subscriber(Inbox& inbox, const std::string& url,
                                       std::vector<std::string> topics) {
        ClientOptions options;
        options.url = url;
        options.subscriptions = std::move(topics);
        std::string error;
        auto client = Client::start(options, inbox.receiver(), error);
        EXPECT_TRUE(client) << error;
        EXPECT_TRUE(client->waitConnected(5000ms));
        return client;
    }
    MosquittoBroker broker;
};

TEST_F(Mqtt, DocumentsArriveUnchangedWithTheirPropertiesAndTheStatusIsRetained) {
    ASSERT_TRUE(broker.start());
    Inbox inbox;
    auto listener = subscriber(inbox, {"quorvel/#"});
    std::string error;
    auto publisher = SensorPublisher::start(broker.url(), "left-pc", "{\"world\":false}", error);
    ASSERT_TRUE(publisher) << error;
    ASSERT_TRUE(const_cast<Client&>(publisher->client()).waitConnected(5000ms));
    const std::string document = "{\n\"floorClipPlane\": {\"x\":0.000},\n\"bodies\": [\n]\n}\n";
    for (int i = 0; i < 3; ++i)
        publisher->publish(document + std::to_string(i), 1000 + i, 2000 + i);
    const std::vector<Message> frames = inbox.waitFor("quorvel/left-pc/frames", 3);
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[static_cast<std::size_t>(i)].payload, document + std::to_string(i));
        EXPECT_EQ(property(frames[static_cast<std::size_t>(i)], "sequence"), std::to_string(i + 1));
        EXPECT_EQ(property(frames[static_cast<std::size_t>(i)], "capture-monotonic-us"),
                  std::to_string(1000 + i));
        EXPECT_EQ(property(frames[static_cast<std::size_t>(i)], "capture-wall-us"),
                  std::to_string(2000 + i));
        EXPECT_NE(property(frames[static_cast<std::size_t>(i)], "delivery-wall-us"), "<none>");
        EXPECT_NE(property(frames[static_cast<std::size_t>(i)], "delivery-monotonic-us"), "<none>");
        EXPECT_EQ(property(frames[static_cast<std::size_t>(i)], "settings"), "{\"world\":false}");
    }
    EXPECT_EQ(publisher->finish(), "");

    // A client that comes later still reads the retained status: offline after a clean end.
    Inbox late;
    auto lateListener = subscriber(late, {"quorvel/left-pc/status"});
    const std::vector<Message> status = late.waitFor("quorvel/left-pc/status", 1);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(status[0].retain);
    EXPECT_EQ(status[0].payload,
              "{\"sensor\":\"left-pc\",\"state\":\"offline\",\"settings\":{\"world\":false}}");
    // While it ran, the status said online.
    const std::vector<Message> seen = inbox.waitFor("quorvel/left-pc/status", 2);
    ASSERT_GE(seen.size(), 1u);
    EXPECT_NE(seen[0].payload.find("\"state\":\"online\""), std::string::npos);
}

TEST_F(Mqtt, AClientIsNotSentWhatItPublishesItself) {
    ASSERT_TRUE(broker.start());
    Inbox own, other;
    auto fuser = subscriber(own, {"quorvel/+/frames"});
    auto sensor = subscriber(other, {"quorvel/fused/frames"});
    fuser->publish({"quorvel/fused/frames", "mine", {}, false});
    // Once another subscriber has it, the broker has sent it to every subscriber: anything it
    // sends the fuser later comes after it on the fuser's connection.
    ASSERT_EQ(other.waitFor("quorvel/fused/frames", 1).size(), 1u);
    sensor->publish({"quorvel/s1/frames", "theirs", {}, false});
    ASSERT_EQ(own.waitFor("quorvel/s1/frames", 1).size(), 1u);
    std::lock_guard<std::mutex> hold(own.lock);
    ASSERT_EQ(own.messages.size(), 1u);
    EXPECT_EQ(own.messages[0].payload, "theirs");
}

TEST_F(Mqtt, WithoutABrokerPublishingNeverWaitsAndDropsTheOldestFirst) {
    // The publisher looks for the broker by itself, with its back-off, and may find it as soon
    // as it is started: before the listener has subscribed, what it sends is seen by no one. A
    // round in which the publisher was first cannot show what was sent, and is made again with
    // a broker of its own.
    for (int round = 0; round < 5; ++round) {
        MosquittoBroker late;
        std::string error;
        auto publisher = SensorPublisher::start(late.url(), "s1", "{}", error, 4);
        ASSERT_TRUE(publisher) << error;
        const auto before = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i) publisher->publish("document " + std::to_string(i), i, i);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms);
        EXPECT_FALSE(publisher->client().connected());
        EXPECT_EQ(publisher->client().dropped(), 46);

        // Once the broker is there, the newest four are sent.
        Inbox inbox;
        ASSERT_TRUE(late.start());
        auto listener = subscriber(inbox, late.url(), {"quorvel/s1/frames", "probe/s1"});
        // The broker handles a client's packets in order: once another client's message on
        // the probe topic reaches the listener, both its subscriptions hold (the probe's was
        // the later one).
        Inbox unused;
        auto prober = subscriber(unused, late.url(), {});
        bool probed = false;
        for (int i = 0; i < 500 && !probed; ++i) {
            prober->publish({"probe/s1", "probe", {}, false});
            probed = !inbox.waitFor("probe/s1", 1, 20ms).empty();
        }
        ASSERT_TRUE(probed);
        // The publisher sends what waited only after it counts the connect.
        if (publisher->client().connects() > 0) continue;
        ASSERT_TRUE(const_cast<Client&>(publisher->client()).waitConnected(10000ms))
            << publisher->client().lastProblem();
        const std::vector<Message> frames = inbox.waitFor("quorvel/s1/frames", 4);
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0].payload, "document 46");
        EXPECT_EQ(frames[3].payload, "document 49");
        EXPECT_NE(publisher->finish().find("46 of 50 documents could not be sent"),
                  std::string::npos);
        return;
    }
    FAIL() << "in each of 5 rounds the publisher found the broker before the listener had "
              "subscribed";
}

TEST_F(Mqtt, ARestartedBrokerIsReconnectedToAndToldTheStatusAgain) {
    ASSERT_TRUE(broker.start());
    std::string error;
    auto publisher = SensorPublisher::start(broker.url(), "s2", "{}", error);
    ASSERT_TRUE(publisher) << error;
    ASSERT_TRUE(const_cast<Client&>(publisher->client()).waitConnected(5000ms));
    broker.stop();
    for (int i = 0; i < 100 && publisher->client().connected(); ++i) {
        publisher->publish("while going", 0, 0);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(publisher->client().connected());
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(const_cast<Client&>(publisher->client()).waitConnected(10000ms))
        << publisher->client().lastProblem();
    EXPECT_GE(publisher->client().connects(), 2);
    Inbox inbox;
    auto listener = subscriber(inbox, {"quorvel/s2/frames", "quorvel/s2/status"});
    // The new broker knows the status again (published on reconnecting).
    EXPECT_EQ(inbox.waitFor("quorvel/s2/status", 1).size(), 1u);
    publisher->publish("after", 0, 0);
    // A document that could not be sent while the broker went waits for the reconnect and is
    // sent first, in order: on a slow machine after the listener has subscribed.
    std::vector<Message> frames;
    for (std::size_t count = 1; count <= 101; ++count) {
        frames = inbox.waitFor("quorvel/s2/frames", count);
        if (frames.size() < count || frames.back().payload == "after") break;
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().payload, "after");
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].payload, "while going");
    publisher->finish();
}

TEST_F(Mqtt, DocumentsPublishedWhileConnectingArriveInTheirOrderWithoutAGap) {
    // One thread publishes without pause while its connection is made: the documents that
    // waited for the connection and those written at once after it reach the broker in the
    // order published, and none is lost in the hand-over.
    ASSERT_TRUE(broker.start());
    Inbox inbox;
    auto listener = subscriber(inbox, {"order/frames"});
    ClientOptions options;
    options.url = broker.url();
    options.queueLimit = 1000;
    std::string error;
    auto publisher = Client::start(options, nullptr, error);
    ASSERT_TRUE(publisher) << error;
    // At most 200 wait for the connection (a burst the broker passes on whole), 300 follow it.
    int published = 0;
    for (int afterConnect = 0; afterConnect < 300; ++published) {
        if (published == 200 && !publisher->connected()) {
            ASSERT_TRUE(publisher->waitConnected(10000ms)) << publisher->lastProblem();
        }
        publisher->publish({"order/frames", std::to_string(published), {}, false});
        if (publisher->connected()) ++afterConnect;
        std::this_thread::sleep_for(100us);
    }
    ASSERT_TRUE(publisher->connected()) << publisher->lastProblem();
    const std::vector<Message> frames =
        inbox.waitFor("order/frames", static_cast<std::size_t>(published), 10000ms);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(published));
    for (int i = 0; i < published; ++i)
        ASSERT_EQ(frames[static_cast<std::size_t>(i)].payload, std::to_string(i)) << "at " << i;
    publisher->stop(1000ms);
    EXPECT_EQ(publisher->dropped(), 0);
}

TEST(MqttUrl, BrokerAddressesAreParsedOrRefusedWithTheReason) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        bool tls;
        const char* user;
    };
    for (const Case& c :
         std::vector<Case>{{"mqtt://broker.local:1884", "broker.local", 1884, false, ""},
                           {"10.0.0.2", "10.0.0.2", 1883, false, ""},
                           {"mqtt://[::1]:99/", "::1", 99, false, ""},
                           {"mqtts://broker.local", "broker.local", 8883, true, ""},
                           {"mqtts://kinect-a@[::1]:9", "::1", 9, true, "kinect-a"},
                           {"mqtt://ann%40lab@h", "h", 1883, false, "ann@lab"},
                           {"bob@h:7", "h", 7, false, "bob"}}) {
        BrokerAddress address;
        std::string error;
        ASSERT_TRUE(parseBrokerUrl(c.url, address, error)) << c.url << ": " << error;
        EXPECT_EQ(address.host, c.host) << c.url;
        EXPECT_EQ(address.port, c.port) << c.url;
        EXPECT_EQ(address.tls, c.tls) << c.url;
        EXPECT_EQ(address.user, c.user) << c.url;
    }
    for (const char* bad : {"http://x", "mqtt://", "mqtt://x:0", "mqtt://x:99999", "mqtt://x:ab",
                            "mqtt://[::1", "mqtt://@h", "mqtt://a%4@h", "mqtts://u@"}) {
        BrokerAddress address;
        std::string error;
        EXPECT_FALSE(parseBrokerUrl(bad, address, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // A password in the address is refused, and not repeated in the message.
    for (const char* withPassword : {"mqtt://ann:s3cret-pw@h", "mqtts://ann:s3cret-pw@h:1/"}) {
        BrokerAddress address;
        std::string error;
        EXPECT_FALSE(parseBrokerUrl(withPassword, address, error));
        EXPECT_TRUE(address.password);
        EXPECT_NE(error.find("carries a password"), std::string::npos) << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
    EXPECT_TRUE(validSensorId("pc-1.lab_2"));
    EXPECT_FALSE(validSensorId("a/b"));
    EXPECT_FALSE(validSensorId("#"));
    EXPECT_FALSE(validSensorId(""));
    EXPECT_FALSE(validSensorId("fused"));
}

// Logins and what each may publish: one login per sensor, writing only its own topics, and
// fuse's, reading them all.
BrokerSecurity lockedBroker(bool tls) {
    BrokerSecurity security;
    security.logins = {{"kinect-a", "pw-of-a"}, {"fuse", "pw-of-fuse"}};
    security.acl =
        "user fuse\ntopic read quorvel/#\ntopic write quorvel/fused/#\n\n"
        "pattern write quorvel/%u/#\n";
    security.tls = tls;
    return security;
}

// A client with the login and CA given, and what it was told of refusals.
struct Login {
    std::mutex lock;
    std::vector<std::string> refusals;
    std::unique_ptr<Client> client;
    std::string error;

    Login(const std::string& url, const std::string& password, const std::string& caFile,
          Inbox* inbox = nullptr, std::vector<std::string> topics = {}) {
        ClientOptions options;
        options.url = url;
        options.subscriptions = std::move(topics);
        options.access.password = password;
        options.access.caFile = caFile;
        options.access.onRefused = [this](const std::string& problem) {
            std::lock_guard<std::mutex> hold(lock);
            refusals.push_back(problem);
        };
        client = Client::start(options, inbox ? inbox->receiver() : Client::Receiver(), error);
    }
    std::vector<std::string> told() {
        std::lock_guard<std::mutex> hold(lock);
        return refusals;
    }
};

class MqttLogin : public Mqtt {
protected:
    MosquittoBroker locked{lockedBroker(false)};
};

TEST_F(MqttLogin, EachSensorsLoginPublishesOnlyToItsOwnTopics) {
    ASSERT_TRUE(locked.start());
    Inbox inbox;
    Login fuse(locked.url("fuse"), "pw-of-fuse", "", &inbox, {"quorvel/#"});
    ASSERT_TRUE(fuse.client) << fuse.error;
    ASSERT_TRUE(fuse.client->waitConnected(5000ms)) << fuse.client->lastProblem();
    Login sensor(locked.url("kinect-a"), "pw-of-a", "");
    ASSERT_TRUE(sensor.client) << sensor.error;
    ASSERT_TRUE(sensor.client->waitConnected(5000ms)) << sensor.client->lastProblem();
    // MQTT 5 tells no one of a QoS 0 publish the ACL denies: the broker drops it. What is
    // published after it arrives, and it does not.
    sensor.client->publish({"quorvel/kinect-b/frames", "forged", {}, false});
    sensor.client->publish({"quorvel/kinect-a/frames", "own", {}, false});
    ASSERT_EQ(inbox.waitFor("quorvel/kinect-a/frames", 1).size(), 1u);
    sensor.client->stop(1000ms);
    EXPECT_TRUE(inbox.waitFor("quorvel/kinect-b/frames", 1, 300ms).empty());
    EXPECT_TRUE(sensor.told().empty());
}

TEST_F(MqttLogin, ARefusedLoginIsToldOnceWhileTheClientKeepsTrying) {
    ASSERT_TRUE(locked.start());
    struct Case {
        const char* user;
        const char* password;
        const char* says;
    };
    for (const Case& c : {Case{"kinect-a", "wrong-pw", "refused the login as 'kinect-a'"},
                          Case{"nobody", "pw-of-a", "refused the login as 'nobody'"},
                          Case{"", "", "refused the connection"}}) {
        Login login(locked.url(c.user), c.password, "");
        ASSERT_TRUE(login.client) << login.error;
        // Told once the first attempt is answered (however long a busy machine takes)...
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::string> told;
        while (told.empty() && std::chrono::steady_clock::now() - started < 10s) {
            std::this_thread::sleep_for(1ms);
            told = login.told();
        }
        ASSERT_FALSE(told.empty()) << c.user;
        // ...and while the client tries again (after 0.1, 0.3, 0.7 and 1.5 s), during its
        // attempts as between them, its last problem stays the reason it was told.
        std::string shown = told[0];
        while (shown == told[0] && std::chrono::steady_clock::now() - started < 2s) {
            std::this_thread::yield();
            shown = login.client->lastProblem();
        }
        EXPECT_EQ(shown, told[0]) << c.user;
        // Several attempts within the back-off; publishing goes on meanwhile.
        EXPECT_FALSE(login.client->waitConnected(100ms)) << c.user;
        for (int i = 0; i < 100; ++i)
            login.client->publish({"quorvel/kinect-a/frames", "x", {}, false});
        EXPECT_FALSE(login.client->connected());
        told = login.told();
        ASSERT_EQ(told.size(), 1u) << c.user;
        EXPECT_NE(told[0].find(c.says), std::string::npos) << told[0];
        EXPECT_EQ(told[0], login.client->lastProblem());
        EXPECT_EQ(told[0].find("pw-of"), std::string::npos) << told[0];
        EXPECT_EQ(told[0].find("wrong-pw"), std::string::npos) << told[0];
        EXPECT_GT(login.client->dropped(), 0);
    }
}

TEST_F(Mqtt, TlsChecksTheBrokersCertificateAndName) {
    MosquittoBroker tls(lockedBroker(true));
    ASSERT_TRUE(tls.start());
#ifdef _WIN32
    // The Windows build's MQTT library has no TLS: said at once.
    Login login(tls.url("kinect-a"), "pw-of-a", "");
    EXPECT_FALSE(login.client);
    EXPECT_NE(login.error.find("TLS is not available in this build"), std::string::npos)
        << login.error;
#else
    const std::string right = tls.url("kinect-a");
    const std::string byAddress = "mqtts://kinect-a@127.0.0.1:" + std::to_string(tls.port());
    struct Case {
        std::string url;
        std::string caFile;
        const char* says;  // nullptr: connects
    };
    for (const Case& c :
         std::vector<Case>{{right, tls.caFile(), nullptr},
                           {right, tls.otherCaFile(), "certificate verify failed"},
                           {right, "", "certificate verify failed"},
                           {byAddress, tls.caFile(), "for the host name '127.0.0.1'"}}) {
        Login login(c.url, "pw-of-a", c.caFile);
        ASSERT_TRUE(login.client) << login.error;
        if (c.says == nullptr) {
            EXPECT_TRUE(login.client->waitConnected(5000ms)) << login.client->lastProblem();
            EXPECT_TRUE(login.told().empty());
            continue;
        }
        EXPECT_FALSE(login.client->waitConnected(1500ms)) << c.url << " " << c.caFile;
        const std::vector<std::string> told = login.told();
        ASSERT_EQ(told.size(), 1u) << c.url << " " << c.caFile;
        EXPECT_NE(told[0].find(c.says), std::string::npos) << told[0];
    }
    // A CA file that is not there, or TLS options for a plain address, are said at the start.
    for (const auto& [url, caFile] : std::vector<std::pair<std::string, std::string> >{
             {right, tls.caFile() + ".missing"}, {broker.url(), tls.caFile()}}) {
        Login login(url, "", caFile);
        EXPECT_FALSE(login.client) << url;
        EXPECT_NE(login.error.find("CA file"), std::string::npos) << login.error;
    }
#endif
}

}  // namespace
