// The MQTT connection against a real mosquitto broker on loopback: documents and their
// properties arrive unchanged, the retained status says online and then offline, publishing
// never waits for a broker that is not there, what could not wait is dropped oldest first and
// counted, and a restarted broker is reconnected to.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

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
        ClientOptions options;
        options.url = broker.url();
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

TEST_F(Mqtt, WithoutABrokerPublishingNeverWaitsAndDropsTheOldestFirst) {
    std::string error;
    auto publisher = SensorPublisher::start(broker.url(), "s1", "{}", error, 4);
    ASSERT_TRUE(publisher) << error;
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) publisher->publish("document " + std::to_string(i), i, i);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms);
    EXPECT_FALSE(publisher->client().connected());
    EXPECT_EQ(publisher->client().dropped(), 46);

    // Once the broker is there, the newest four are sent.
    Inbox inbox;
    ASSERT_TRUE(broker.start());
    auto listener = subscriber(inbox, {"quorvel/s1/frames"});
    ASSERT_TRUE(const_cast<Client&>(publisher->client()).waitConnected(5000ms))
        << publisher->client().lastProblem();
    const std::vector<Message> frames = inbox.waitFor("quorvel/s1/frames", 4);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].payload, "document 46");
    EXPECT_EQ(frames[3].payload, "document 49");
    EXPECT_NE(publisher->finish().find("46 of 50 documents could not be sent"), std::string::npos);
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
    ASSERT_TRUE(const_cast<Client&>(publisher->client()).waitConnected(10000ms));
    EXPECT_GE(publisher->client().connects(), 2);
    Inbox inbox;
    auto listener = subscriber(inbox, {"quorvel/s2/frames", "quorvel/s2/status"});
    // The new broker knows the status again (published on reconnecting).
    EXPECT_EQ(inbox.waitFor("quorvel/s2/status", 1).size(), 1u);
    publisher->publish("after", 0, 0);
    const std::vector<Message> frames = inbox.waitFor("quorvel/s2/frames", 1);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().payload, "after");
    publisher->finish();
}

TEST(MqttUrl, BrokerAddressesAreParsedOrRefusedWithTheReason) {
    std::string host, error;
    int port = 0;
    EXPECT_TRUE(parseBrokerUrl("mqtt://broker.local:1884", host, port, error));
    EXPECT_EQ(host, "broker.local");
    EXPECT_EQ(port, 1884);
    EXPECT_TRUE(parseBrokerUrl("10.0.0.2", host, port, error));
    EXPECT_EQ(port, 1883);
    EXPECT_TRUE(parseBrokerUrl("mqtt://[::1]:99/", host, port, error));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(port, 99);
    for (const char* bad :
         {"http://x", "mqtt://", "mqtt://x:0", "mqtt://x:99999", "mqtt://x:ab", "mqtt://[::1"}) {
        EXPECT_FALSE(parseBrokerUrl(bad, host, port, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(validSensorId("pc-1.lab_2"));
    EXPECT_FALSE(validSensorId("a/b"));
    EXPECT_FALSE(validSensorId("#"));
    EXPECT_FALSE(validSensorId(""));
    EXPECT_FALSE(validSensorId("fused"));
}

}  // namespace
