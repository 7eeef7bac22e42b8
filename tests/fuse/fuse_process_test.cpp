// quorvel fuse as a user runs it, against a real mosquitto broker on loopback: the simulated
// rig's documents (played through the library by quorvel track) are published sensor by
// sensor, moment by moment; fuse calibrates, fuses and publishes schema-valid documents, keeps
// its calibration file, and copes with a sensor that stops, one that is malformed, one whose
// calibration fails, clocks that disagree and a broker that restarts.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "background_process.h"
#include "mosquitto_broker.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/sensor_publisher.h"
#include "run_process.h"
#ifdef _WIN32
#include "system_program.h"
#include "wine_paths.h"
#endif

namespace {

using namespace quorvel::mqtt;
using namespace std::chrono_literals;

constexpr double kPi = 3.14159265358979323846;
// quorvel rig's frame period (30 frames a second).
constexpr auto kFramePeriod = std::chrono::microseconds(33'333);

// A rig's recordings played through the library: each sensor's documents, the truth frame
// each one shows, and the basis its run took (the library's line on standard error).
struct RigDocuments {
    nlohmann::json truth;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> documents;
    std::vector<std::vector<int>> frames;
    std::vector<Eigen::Vector2d> basis;
};

RigDocuments playRig(int sensors, int seconds, int people, int seed) {
    RigDocuments rig;
    const std::string folder = makeTestFolder();
    const ProcessResult made =
        runProcess({QUORVEL_HOST, "rig", "--sensors", std::to_string(sensors), "--out", folder,
                    "--seconds", std::to_string(seconds), "--people", std::to_string(people),
                    "--seed", std::to_string(seed)});
    EXPECT_EQ(made.status, 0) << made.err;
    rig.truth = nlohmann::json::parse(readFile(folder + "/truth.json"));
    for (const auto& sensor : rig.truth["sensors"]) {
        const std::string name = sensor["name"];
        rig.names.push_back(name);
        const ProcessResult track =
            runProcess({QUORVEL_HOST, "track", "--ndjson", "--recording",
                        folder + "/" + sensor["recording"].get<std::string>()});
        EXPECT_EQ(track.status, 0) << track.err;
        std::vector<std::string> documents;
        std::size_t start = 0;
        for (std::size_t end; (end = track.out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            documents.push_back(track.out.substr(start, end - start + 1));
        }
        std::vector<int> frames;
        for (std::size_t f = 0; f < rig.truth["frames"].size(); ++f) {
            const auto& seen = rig.truth["frames"][f]["seen"];
            if (seen.contains(name) && !seen[name].empty()) frames.push_back(static_cast<int>(f));
        }
        EXPECT_EQ(frames.size(), documents.size()) << name;
        rig.documents.push_back(std::move(documents));
        rig.frames.push_back(std::move(frames));
        double x = 0, z = 0;
        const auto at = track.err.find("basis set (meters) - X: ");
        EXPECT_NE(at, std::string::npos) << track.err;
        std::sscanf(track.err.c_str() + at, "basis set (meters) - X: %lf, Z: %lf", &x, &z);
        rig.basis.emplace_back(x, z);
    }
    return rig;
}

// The true transform from sensor s's documents to sensor 0's: camera to world to camera,
// with each run's basis taken off.
void trueCalibration(const RigDocuments& rig, int s, Eigen::Matrix3d& rotation,
                     Eigen::Vector3d& translation) {
    auto pose = [&](int i, Eigen::Matrix3d& r, Eigen::Vector3d& t) {
        const auto& json = rig.truth["sensors"][static_cast<std::size_t>(i)]["worldFromCamera"];
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) r(a, b) = json["rotation"][a][b];
            t(a) = json["translation"][a];
        }
    };
    Eigen::Matrix3d r0, rs;
    Eigen::Vector3d t0, ts;
    pose(0, r0, t0);
    pose(s, rs, ts);
    const Eigen::Vector3d basis0(rig.basis[0].x(), 0, rig.basis[0].y());
    const Eigen::Vector3d basisS(rig.basis[static_cast<std::size_t>(s)].x(), 0,
                                 rig.basis[static_cast<std::size_t>(s)].y());
    // doc0 = r0^T (rs (docS + basisS) + ts - t0) - basis0
    rotation = r0.transpose() * rs;
    translation = rotation * basisS + r0.transpose() * (ts - t0) - basis0;
}

// Collects messages of the fused topics.
struct Listener {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Message> frames;
    std::string status;
    std::set<std::pair<std::string, std::string>> statesSeen;  // (sensor, state) ever said
    std::unique_ptr<Client> client;

    explicit Listener(const std::string& url) {
        ClientOptions options;
        options.url = url;
        options.subscriptions = {"quorvel/fused/frames", "quorvel/fused/status"};
        std::string error;
        client = Client::start(
            options,
            [this](Message&& message) {
                std::lock_guard<std::mutex> hold(lock);
                if (message.topic == "quorvel/fused/frames")
                    frames.push_back(std::move(message));
                else
                    noteStatus(std::move(message.payload));
                changed.notify_all();
            },
            error);
        EXPECT_TRUE(client && client->waitConnected(5000ms)) << error;
    }
    void noteStatus(std::string payload) {
        status = std::move(payload);
        const auto json = nlohmann::json::parse(status, nullptr, false);
        if (!json.is_object() || !json.contains("sensors") || !json["sensors"].is_object()) return;
        for (const auto& [sensor, entry] : json["sensors"].items()) {
            if (entry.is_object() && entry.contains("state") && entry["state"].is_string())
                statesSeen.emplace(sensor, entry["state"].get<std::string>());
        }
    }
    bool statusSaid(const std::string& sensor, const std::string& state) {
        std::lock_guard<std::mutex> hold(lock);
        return statesSeen.count({sensor, state}) > 0;
    }
    // Waits until a fused status has said that `sensor` has `state`, now or since the start (a
    // state that a later one has replaced by the time the test looks counts).
    bool waitStatusSaid(const std::string& sensor, const std::string& state,
                        std::chrono::milliseconds timeout = 10000ms) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, timeout, [&] {
            return statesSeen.count({sensor, state}) > 0;
        });
    }
    // Waits for a fused status in which `sensor` has `state`.
    bool waitStatus(const std::string& sensor, const std::string& state,
                    std::chrono::milliseconds timeout = 10000ms) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, timeout, [&] {
            if (status.empty()) return false;
            const auto json = nlohmann::json::parse(status, nullptr, false);
            return json.is_object() && json["sensors"].contains(sensor) &&
                   json["sensors"][sensor]["state"] == state;
        });
    }
    // Waits for any fused status (fuse has connected and said it is online).
    bool waitOnline(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, timeout, [&] {
            const auto json = nlohmann::json::parse(status, nullptr, false);
            return json.is_object() && json["state"] == "online";
        });
    }
    bool waitFrames(std::size_t count, std::chrono::milliseconds timeout = 10000ms) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, timeout, [&] { return frames.size() >= count; });
    }
    std::size_t frameCount() {
        std::lock_guard<std::mutex> hold(lock);
        return frames.size();
    }
    nlohmann::json statusJson() {
        std::lock_guard<std::mutex> hold(lock);
        return nlohmann::json::parse(status);
    }
};

std::string property(const Message& message, const std::string& name) {
    for (const auto& [key, value] : message.properties) {
        if (key == name) return value;
    }
    return "";
}

// One publisher per sensor, publishing the rig's documents moment by moment.
struct Sensors {
    std::vector<std::unique_ptr<SensorPublisher>> publishers;
    std::vector<std::size_t> next;

    Sensors(const std::string& url, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            std::string error;
            publishers.push_back(SensorPublisher::start(
                url, name, "{\"world\":false,\"mirror\":true,\"tpose\":false}", error));
            EXPECT_TRUE(publishers.back()) << error;
            EXPECT_TRUE(const_cast<Client&>(publishers.back()->client()).waitConnected(5000ms));
            next.push_back(0);
        }
    }
    // Publishes truth frames [from, to): each sensor's document of that frame, if it has one,
    // through `choose` (which may change the text, the clock, or skip it by returning false).
    // The sensors of the rig took a frame at one instant: its documents all say that instant,
    // however long publishing them takes (a publisher preempted between two sensors on a loaded
    // machine would otherwise tell fuse of frames some milliseconds apart, and fuse would compare
    // the bodies at instants they were not at). Frames go at the rate the rig took them: played
    // faster, the bodies move as much faster, and every millisecond that the way to fuse wavers
    // by (several under Wine when many tests share its server) is millimetres of calibration.
    template <typename Choose>
    void play(const RigDocuments& rig, int from, int to, Choose choose) {
        for (int f = from; f < to; ++f) {
            const std::int64_t captureMonotonicUs = monotonicMicroseconds();
            const std::int64_t captureWallUs = wallMicroseconds();
            for (std::size_t s = 0; s < publishers.size(); ++s) {
                const std::size_t source = std::min(s, rig.documents.size() - 1);
                const std::vector<int>& frames = rig.frames[source];
                while (next[s] < frames.size() && frames[next[s]] < f) ++next[s];
                if (next[s] >= frames.size() || frames[next[s]] != f) continue;
                std::string text = rig.documents[source][next[s]];
                std::int64_t clockShiftUs = 0;
                if (!choose(static_cast<int>(s), f, text, clockShiftUs)) continue;
                // As track --mqtt does: the basis its documents are measured from (fuse places
                // the sensor in them by it).
                char basis[96];
                std::snprintf(basis, sizeof basis, "{\"x\":%f,\"z\":%f}", rig.basis[source].x(),
                              rig.basis[source].y());
                publishers[s]->setBasis(basis);
                publishers[s]->publish(text, captureMonotonicUs, captureWallUs + clockShiftUs);
            }
            std::this_thread::sleep_for(kFramePeriod);
        }
    }
    void finish() {
        for (auto& publisher : publishers) publisher->finish();
    }
};

class Fuse : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(broker.start());
    }
    MosquittoBroker broker;
};

TEST_F(Fuse, CalibratesFromTheBodiesAndPublishesValidFusedDocuments) {
    const RigDocuments rig = playRig(4, 12, 1, 3);
    const std::string folder = makeTestFolder();
    Listener listener(broker.url());
    BackgroundProcess fuse({QUORVEL_HOST, "fuse", "--mqtt", broker.url(), "--sensors",
                            "s1,s2,s3,s4", "--calibration", folder + "/calibration.json",
                            "--ndjson", "--output", folder + "/fused.ndjson"});
    ASSERT_TRUE(listener.waitStatus("s1", "reference")) << fuse.err();
    Sensors sensors(broker.url(), rig.names);
    sensors.play(rig, 0, 360, [](int, int, std::string&, std::int64_t&) { return true; });
    ASSERT_TRUE(listener.waitFrames(340)) << listener.frameCount() << "\n" << fuse.err();
    sensors.finish();
    EXPECT_EQ(fuse.stop(), 0);
    const std::string err = fuse.err();
    for (const char* sensor : {"s2", "s3", "s4"}) {
        EXPECT_NE(err.find(std::string("sensor ") + sensor + ": calibrated to s1, RMSE "),
                  std::string::npos)
            << err;
    }

    // The calibration file holds each sensor's pose relative to s1: within 10 mm and 0.5 degrees.
    const nlohmann::json calibration =
        nlohmann::json::parse(readFile(folder + "/calibration.json"));
    EXPECT_EQ(calibration["reference"], "s1");
    for (int s = 1; s < 4; ++s) {
        const auto& entry = calibration["sensors"][rig.names[static_cast<std::size_t>(s)]];
        Eigen::Matrix3d rotation, trueRotation;
        Eigen::Vector3d translation, trueTranslation;
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) rotation(a, b) = entry["rotation"][a][b];
            translation(a) = entry["translation"][a];
        }
        trueCalibration(rig, s, trueRotation, trueTranslation);
        const double degrees =
            Eigen::AngleAxisd(rotation.transpose() * trueRotation).angle() * 180.0 / kPi;
        EXPECT_LT(degrees, 0.5) << "s" << s + 1 << "\n" << err;
        EXPECT_LT((translation - trueTranslation).norm(), 0.010) << "s" << s + 1 << "\n" << err;
        EXPECT_GT(entry["frames"].get<int>(), 100);
    }

    // Valid documents of our format, the same on standard output and on the broker, with one
    // fused id for the one person.
    const std::string written = readFile(folder + "/fused.ndjson");
    std::vector<std::string> schemaCheck = {
        "/usr/bin/python3", "-c",
        "import json,sys,jsonschema\n"
        "v=jsonschema.Draft202012Validator(json.load(open(sys.argv[1])))\n"
        "n=0\n"
        "for line in open(sys.argv[2]):\n"
        "  d=json.loads(line); e=list(v.iter_errors(d)); n+=1\n"
        "  assert not e, e[0].message\n"
        "print(n)\n",
        QUORVEL_SCHEMA};
#ifdef _WIN32
    // The build machine's Python, which names the file as that machine does and is run as its
    // program (the test runs under Wine).
    schemaCheck.push_back(systemPathOf(folder + "/fused.ndjson"));
    const SystemProgramResult schema = runSystemProgram(schemaCheck, makeTestFolder(), 120000);
#else
    schemaCheck.push_back(folder + "/fused.ndjson");
    const ProcessResult schema = runProcess(schemaCheck);
#endif
    EXPECT_EQ(schema.status, 0) << schema.err;
    EXPECT_GE(std::atoi(schema.out.c_str()), 340) << schema.out;
    std::map<std::int64_t, int> ids;
    int documents = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = written.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto document = nlohmann::json::parse(written.substr(start, end - start));
        for (const auto& body : document["bodies"]) ++ids[body["id"].get<std::int64_t>()];
        ++documents;
    }
    EXPECT_GE(documents, 340);
    int most = 0;
    for (const auto& [id, count] : ids) most = std::max(most, count);
    EXPECT_GE(most, documents * 99 / 100) << ids.size() << " fused ids";
    std::lock_guard<std::mutex> hold(listener.lock);
    ASSERT_FALSE(listener.frames.empty());
    EXPECT_EQ(nlohmann::json::parse(listener.frames.back().payload),
              nlohmann::json::parse(written.substr(written.rfind('\n', written.size() - 2) + 1)));
    EXPECT_NE(property(listener.frames.back(), "fusion-delay-us"), "");
    // Every sensor in the last moments (the very last can close without a sensor whose final
    // document is late on a loaded machine).
    int withAll = 0;
    for (std::size_t i = listener.frames.size() > 10 ? listener.frames.size() - 10 : 0;
         i < listener.frames.size(); ++i)
        withAll += property(listener.frames[i], "sensors") == "s1,s2,s3,s4";
    EXPECT_GE(withAll, 5) << property(listener.frames.back(), "sensors");
}

TEST_F(Fuse, LeavesOutWhatItCannotTrustAndGoesOnWithTheOthers) {
    const RigDocuments rig = playRig(3, 20, 1, 8);
    Listener listener(broker.url());
    BackgroundProcess fuse({QUORVEL_HOST, "fuse", "--mqtt", broker.url(), "--sensors",
                            "s1,s2,s3,s4,s5", "--output", "", "--stale-ms", "300"});
    ASSERT_TRUE(listener.waitStatus("s1", "reference")) << fuse.err();
    // s4 shows what s3 saw, played backwards (no rigid motion maps it onto s1's view); s5
    // sends malformed documents; s2's clock is an hour ahead.
    std::vector<std::string> names = rig.names;
    names.push_back("s4");
    names.push_back("s5");
    names.push_back("s6");  // not among --sensors
    Sensors sensors(broker.url(), names);
    int s3Stops = 1 << 30;
    auto faults = [&](int sensor, int frame, std::string& text, std::int64_t& shift) {
        if (sensor == 1) shift = 3600LL * 1000000;
        if (sensor == 3) {
            const auto& source = rig.documents[2];
            text = source[(source.size() - 1) - static_cast<std::size_t>(frame) % source.size()];
        }
        if (sensor == 4) text = frame % 2 ? "{\"floorClipPlane\": " : "[1,2,3]";
        // s3 stops once the others' faults are told.
        return !(sensor == 2 && frame >= s3Stops);
    };
    // s4's calibration fails after 240 of its frames without a fit (8 s), more on a loaded
    // machine, where some moments close without it: played until told, or up to 17 s.
    int frame = 0;
    while (frame < 510 &&
           !(listener.statusSaid("s4", "failed") && listener.statusSaid("s5", "malformed"))) {
        sensors.play(rig, frame, frame + 30, faults);
        frame += 30;
    }
    // Said while the sensors played: by now s4 and s5 may be stale already.
    EXPECT_TRUE(listener.waitStatusSaid("s4", "failed")) << fuse.err();
    EXPECT_TRUE(listener.waitStatusSaid("s5", "malformed")) << fuse.err();
    s3Stops = frame;
    const std::size_t before = listener.frameCount();
    sensors.play(rig, frame, frame + 60, faults);
    EXPECT_TRUE(listener.waitStatus("s3", "stale")) << fuse.err();
    EXPECT_TRUE(listener.waitFrames(before + 50)) << "fused output goes on without s3";
    sensors.finish();
    EXPECT_EQ(fuse.stop(), 0);

    const std::string err = fuse.err();
    EXPECT_NE(err.find("sensor s4: calibration failed ("), std::string::npos) << err;
    EXPECT_NE(err.find("; it is left out"), std::string::npos) << err;
    EXPECT_NE(err.find("sensor s5: malformed document 1 left out ("), std::string::npos) << err;
    // An hour ahead, less the shortest transit seen (which under Wine can exceed half a
    // millisecond, so the figure is not always 3600000).
    const auto clock = err.find("sensor s2: its clock is ");
    ASSERT_NE(clock, std::string::npos) << err;
    EXPECT_NEAR(std::strtod(err.c_str() + clock + 24, nullptr), 3600000.0, 100.0) << err;
    EXPECT_NE(err.find(" ms ahead of ours", clock), std::string::npos) << err;
    EXPECT_NE(err.find("sensor s3 stopped publishing; fusing the others"), std::string::npos)
        << err;
    EXPECT_NE(err.find("sensor s2: calibrated to s1"), std::string::npos) << err;
    EXPECT_NE(err.find("sensor s6 is not among the sensors to fuse"), std::string::npos) << err;
    // Neither the failed nor the malformed sensor went into a fused document.
    std::lock_guard<std::mutex> hold(listener.lock);
    for (const Message& message : listener.frames) {
        const std::string used = property(message, "sensors");
        EXPECT_EQ(used.find("s4"), std::string::npos) << used;
        EXPECT_EQ(used.find("s5"), std::string::npos) << used;
        EXPECT_EQ(used.find("s6"), std::string::npos) << used;
    }
}

TEST_F(Fuse, EveryoneReconnectsToARestartedBroker) {
    const RigDocuments rig = playRig(2, 6, 1, 4);
    const std::string folder = makeTestFolder();
    BackgroundProcess fuse({QUORVEL_HOST, "fuse", "--mqtt", broker.url(), "--sensors", "s1,s2",
                            "--ndjson", "--output", folder + "/fused.ndjson"});
    {
        Listener listener(broker.url());
        ASSERT_TRUE(listener.waitStatus("s1", "reference")) << fuse.err();
    }
    Sensors sensors(broker.url(), rig.names);
    sensors.play(rig, 0, 60, [](int, int, std::string&, std::int64_t&) { return true; });
    broker.stop();
    // Publishing goes on without a broker, and does not wait for one.
    const auto before = std::chrono::steady_clock::now();
    sensors.play(rig, 60, 80, [](int, int, std::string&, std::int64_t&) { return true; });
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2000ms);
    ASSERT_TRUE(broker.start());
    Listener listener(broker.url());
    ASSERT_TRUE(listener.waitOnline(15000ms)) << "fuse reconnected\n" << fuse.err();
    for (auto& publisher : sensors.publishers) {
        ASSERT_TRUE(const_cast<Client&>(publisher->client()).waitConnected(15000ms));
    }
    sensors.play(rig, 80, 180, [](int, int, std::string&, std::int64_t&) { return true; });
    EXPECT_TRUE(listener.waitFrames(50)) << listener.frameCount() << "\n" << fuse.err();
    sensors.finish();
    EXPECT_EQ(fuse.stop(), 0);
}

// fuse with a login: a refused one is said once as it happens and again at the end, with no
// password; fuse goes on until it is told to end.
TEST(FuseLogin, ARefusedLoginIsSaidAndTheRunGoesOn) {
    if (!mosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed";
    BrokerSecurity security;
    security.logins = {{"fuse", "pw-of-fuse"}};
    MosquittoBroker broker(security);
    ASSERT_TRUE(broker.start());
    for (const std::string password : {"pw-of-fuse", "wrong-pw"}) {
        ProcessOptions options;
        options.environment = {{"QUORVEL_MQTT_PASSWORD", password}};
        const ProcessResult fuse = runProcess({QUORVEL_HOST, "fuse", "--mqtt", broker.url("fuse"),
                                               "--seconds", "1.5", "--output", ""},
                                              options);
        EXPECT_EQ(fuse.status, 0) << fuse.err;
        EXPECT_EQ(fuse.err.find(password), std::string::npos) << fuse.err;
        const std::string refused = "refused the login as 'fuse'";
        const auto first = fuse.err.find(refused);
        if (password == "pw-of-fuse") {
            EXPECT_EQ(first, std::string::npos) << fuse.err;
            continue;
        }
        ASSERT_NE(first, std::string::npos) << fuse.err;
        const auto last = fuse.err.find("never connected: the broker at", first);
        ASSERT_NE(last, std::string::npos) << fuse.err;
        EXPECT_EQ(fuse.err.find(refused, first + 1), fuse.err.find(refused, last)) << fuse.err;
    }
}

}  // namespace
