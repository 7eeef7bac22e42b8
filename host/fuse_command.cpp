#include "fuse_command.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "fuse/fuse_session.h"
#include "fuse/sensor_view.h"
#include "document_pipeline.h"
#include "library_loader.h"
#include "record_interrupt.h"
#include "track_command.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/sensor_publisher.h"
#include "mqtt_output.h"
#if QUORVEL_HOST_STREAMING
#include "websocket_output.h"
#endif

namespace quorvel::host {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
// Ctrl-C, Ctrl-Break or the console closing: the console's control events, as for record.
using Interrupts = RecordInterrupt;
#else
volatile std::sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

// Signal handlers for the life of the command, the previous ones put back after.
struct Interrupts {
    struct sigaction previousInt {
    }, previousTerm{};
    Interrupts() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt);
        sigaction(SIGTERM, &action, &previousTerm);
    }
    ~Interrupts() {
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
    }
    bool requested() const { return interrupted != 0; }
};
#endif

void say(const std::string& line) { std::fprintf(stderr, "quorvel: %s\n", line.c_str()); }

// quorvel/<sensor>/<kind>: the sensor's name and the kind, or false.
bool splitTopic(const std::string& topic, std::string& sensor, std::string& kind) {
    const std::string prefix = "quorvel/";
    if (topic.rfind(prefix, 0) != 0) return false;
    const auto slash = topic.find('/', prefix.size());
    if (slash == std::string::npos) return false;
    sensor = topic.substr(prefix.size(), slash - prefix.size());
    kind = topic.substr(slash + 1);
    return !sensor.empty() && kind.find('/') == std::string::npos;
}

std::optional<std::int64_t> propertyNumber(const mqtt::Message& message, const char* name) {
    for (const auto& [key, value] : message.properties) {
        if (key != name) continue;
        char* end = nullptr;
        const long long number = std::strtoll(value.c_str(), &end, 10);
        if (end != value.c_str() && *end == '\0') return number;
    }
    return std::nullopt;
}

}  // namespace

int runFuse(const FuseOptions& options) {
    Interrupts interrupts;
    // The fused documents go through the same outputs as track's documents.
    TrackOptions outputOptions;
    outputOptions.output = options.output;
    outputOptions.ndjson = options.ndjson;
    outputOptions.osc = options.osc;
    Outputs outputs;
    std::string error;
#if QUORVEL_HOST_STREAMING
    // The viewer's server, for the sensors' view beside the documents (the outputs own it).
    StreamServer* viewerServer = nullptr;
#endif
    if (!assembleOutputs(outputOptions, outputs, error)) {
        say(error);
        return 1;
    }
#if QUORVEL_HOST_STREAMING
    if (options.serve >= 0) {
        StreamServerOptions serverOptions;
        serverOptions.port = static_cast<unsigned short>(options.serve);
        serverOptions.viewerFolder = executableFolder() + "/viewer";
        serverOptions.settingsJson = "{\"fused\":true,\"sensors\":true}";
        auto stream = WebSocketOutput::listen(serverOptions, std::chrono::milliseconds(500), error);
        if (!stream) {
            say(error);
            return 1;
        }
        say("serving the fused documents on http://" + stream->server().address() + "/ (ws://" +
            stream->server().address() + "/stream)");
        viewerServer = &stream->server();
        outputs.push_back(std::move(stream));
    }
#endif
    DocumentPipeline pipeline({}, std::move(outputs));
    if (!pipeline.open(error)) {
        say(error);
        return 1;
    }
    // Fusion never waits for a slow output: past its queue, documents are dropped.
    pipeline.stopWaiting();
    pipeline.beginRun(0);

    fuse::FuseSessionOptions sessionOptions;
    sessionOptions.sensors = options.sensors;
    sessionOptions.waitMs = options.waitMs;
    sessionOptions.staleMs = options.staleMs;
    sessionOptions.calibrationPath = options.calibration;
    fuse::FuseSession session(sessionOptions, say);
    if (!session.loadCalibration(error)) {
        say(error);
        return 1;
    }

    // Every message is handled as it arrives, on the connection's network thread: a moment is
    // fused and its document published the moment its last sensor document is read, with no
    // hand-over to another thread on the way. The session is shared with this thread, which
    // only keeps time (waits that run out, stale sensors, the status), under one lock.
    std::mutex sessionLock;
    std::atomic<std::int64_t> fused{0};
    std::int64_t sequence = 0;
    fuse::SensorView sensorView;
    mqtt::Client* connection = nullptr;
    auto emit = [&](const fuse::FusedOutput& output) {
        if (!output.document.empty()) {
            ++fused;
            std::string sensors;
            for (const std::string& name : output.sensors)
                sensors += (sensors.empty() ? "" : ",") + name;
            const std::int64_t now = mqtt::monotonicMicroseconds();
            mqtt::Message message;
            message.topic = mqtt::framesTopic("fused");
            message.payload = output.document;
            message.properties = {{"sequence", std::to_string(++sequence)},
                                  {"sensors", sensors},
                                  {"last-input-monotonic-us", std::to_string(output.lastArrivalUs)},
                                  {"fusion-delay-us", std::to_string(now - output.lastArrivalUs)},
                                  {"delivery-wall-us", std::to_string(mqtt::wallMicroseconds())}};
            connection->publish(std::move(message));
        }
        // The moment's calibration work, once its document is on its way to the broker.
        session.afterOutput();
        // Only for viewers that asked; sent before the document (which takes the writer
        // thread's way), so that a viewer has the sensors of a moment when its document comes.
#if QUORVEL_HOST_STREAMING
        if (viewerServer != nullptr && viewerServer->sideClients() > 0) {
            viewerServer->publishSideMessage(
                sensorView.message(output.frame, session.sensorSnapshots()));
        }
#endif
        if (!output.document.empty()) pipeline.deliver(output.document.c_str());
    };
    auto handle = [&](mqtt::Message&& message, std::int64_t arrivalUs, std::int64_t arrivalWallUs) {
        std::string sensor, kind;
        if (!splitTopic(message.topic, sensor, kind) || sensor == "fused") return;
        if (kind == "status") {
            if (message.payload.find("\"state\":\"offline\"") != std::string::npos)
                session.sensorOffline(sensor);
            if (message.payload.find("\"state\":\"online\"") != std::string::npos)
                session.sensorOnline(sensor);
            return;
        }
        if (kind != "frames") return;
        if (options.frames > 0 && fused >= options.frames) return;
        // Fused documents are in the reference's space: the viewer is told its settings.
        if (sensorView.noteProperties(sensor, message.properties) &&
            sensor == session.referenceName()) {
#if QUORVEL_HOST_STREAMING
            if (viewerServer != nullptr)
                viewerServer->setSettingsJson(sensorView.viewerSettings(sensor));
#endif
        }
        fuse::Incoming incoming;
        incoming.sensor = sensor;
        incoming.text = std::move(message.payload);
        incoming.arrivalUs = arrivalUs;
        incoming.arrivalWallUs = arrivalWallUs;
        incoming.captureWallUs = propertyNumber(message, "capture-wall-us");
        incoming.captureMonotonicUs = propertyNumber(message, "capture-monotonic-us");
        incoming.placement = sensorView.placement(sensor);
        if (auto output = session.add(std::move(incoming))) {
            emit(*output);
            // Frames that waited for a later instant can leave the next moment complete at once
            // (a sensor that dropped its frame of the moment just closed gave its next one):
            // it goes out now, not at the next tick.
            while (auto next = session.tick(arrivalUs)) emit(*next);
        }
    };

    mqtt::ClientOptions clientOptions;
    clientOptions.url = options.mqtt;
    if (!brokerAccess(options.mqtt, {options.mqttPasswordFile, options.mqttCaFile},
                      clientOptions.access, error)) {
        say(error);
        return 1;
    }
    clientOptions.clientId = "quorvel-fuse-" + std::to_string(mqtt::processId());
    clientOptions.will = {mqtt::statusTopic("fused"), "{\"state\":\"offline\"}", {}, true};
    clientOptions.online = {mqtt::statusTopic("fused"), session.statusJson(), {}, true};
    clientOptions.subscriptions = {"quorvel/+/frames", "quorvel/+/status"};
    clientOptions.queueLimit = 16;
    std::unique_ptr<mqtt::Client> client;
    {
        // Held until the connection is known, so that no message is handled before.
        std::lock_guard<std::mutex> hold(sessionLock);
        client = mqtt::Client::start(
            clientOptions,
            [&](mqtt::Message&& message) {
                // Stamped on arrival, before waiting for the lock.
                const std::int64_t arrivalUs = mqtt::monotonicMicroseconds();
                const std::int64_t arrivalWallUs = mqtt::wallMicroseconds();
                std::lock_guard<std::mutex> hold(sessionLock);
                handle(std::move(message), arrivalUs, arrivalWallUs);
            },
            error);
        if (!client) {
            say(error);
            return 1;
        }
        connection = client.get();
    }
    say("fusing the sensors' documents from " + options.mqtt + " into quorvel/fused/frames");

    const auto started = std::chrono::steady_clock::now();
    auto lastStatus = started;
    while (!interrupts.requested() && !pipeline.failed()) {
        if (options.frames > 0 && fused >= options.frames) break;
        if (options.seconds > 0 && std::chrono::steady_clock::now() - started >=
                                       std::chrono::duration<double>(options.seconds))
            break;
        std::this_thread::sleep_for(5ms);
        std::lock_guard<std::mutex> hold(sessionLock);
        if (auto output = session.tick(mqtt::monotonicMicroseconds())) emit(*output);
        const auto now = std::chrono::steady_clock::now();
        if (session.takeStatusChanged() || now - lastStatus >= 1s) {
            client->setOnline({mqtt::statusTopic("fused"), session.statusJson(), {}, true});
            lastStatus = now;
        }
    }
    {
        std::lock_guard<std::mutex> hold(sessionLock);
        session.finish();
        client->setOnline({mqtt::statusTopic("fused"), session.statusJson(), {}, true});
    }
    // Stopping waits for the network thread, which may be handling a message: not under the lock.
    client->stop(1000ms);
    const bool finished = pipeline.finish(std::chrono::milliseconds(1000));
    if (!pipeline.notes().empty()) std::fputs(pipeline.notes().c_str(), stderr);
    if (!finished) say(pipeline.error());
    say("fused " + std::to_string(fused) + " documents" +
        (client->dropped() > 0
             ? ", " + std::to_string(client->dropped()) + " could not be sent to the broker"
             : "") +
        (client->connects() > 0          ? std::string()
         : client->lastProblem().empty() ? std::string("; never connected to the broker")
                                         : "; never connected: " + client->lastProblem()));
    return finished ? 0 : 1;
}

}  // namespace quorvel::host
