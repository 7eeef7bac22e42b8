/*
 * Works out, sensor by sensor, which frames are seen and when their messages arrive, then merges
 * them all by arrival. The timing comes from a single generator seeded with options.seed, so
 * adding, removing or moving a draw changes the values drawn after it.
 */
#include "live_timing.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "fuse/frame_documents.h"

namespace quorvel::rig {

LiveMessages liveMessages(std::vector<VirtualSensor>& sensors, const LiveTimingOptions& options) {
    LiveMessages live;
    std::mt19937_64 random(options.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The mean of the part above the fixed 1 ms: a meanTransitMs of 3 gives a rate of 1/2, so 1 +
    // 2 = 3 ms on average. The floor of 0.001 keeps the rate positive and finite for means of 1 ms
    // or less.
    std::exponential_distribution<double> transit(1.0 /
                                                  std::max(0.001, options.meanTransitMs - 1.0));
    const double step = 1000.0 / options.scene.framesPerSecond;
    for (std::size_t s = 0; s < sensors.size(); ++s) {
        const double phase = unit(random) * options.maxPhaseMs;
        const double latency =
            options.minLatencyMs + unit(random) * (options.maxLatencyMs - options.minLatencyMs);
        // Maps the draw to -1 to 1: with a spread of 5000 s, a draw of 0.75 puts this clock
        // 2,500,000 ms ahead.
        const double clockMs = (unit(random) * 2.0 - 1.0) * options.clockSpreadS * 1000.0;
        live.phaseMs.push_back(phase);
        live.latencyMs.push_back(latency);
        for (int n = 0;; ++n) {
            // Computed from n rather than summed, so rounding errors do not build up.
            const double momentMs = phase + n * step;
            if (momentMs >= options.scene.seconds * 1000.0) break;
            std::vector<SeenBody> seen;
            const std::vector<ScenePerson> people = builtInScene(momentMs / 1000.0, options.scene);
            // A dropped frame still uses up its n, which leaves a gap in the numbers passed to
            // fusedDocument.
            if (!sensors[s].see(people, momentMs / 1000.0, seen)) continue;
            std::vector<fusion::FusedPerson> bodies;
            for (const SeenBody& body : seen) bodies.push_back({body.body, {0}});
            const double deliveredMs = momentMs + latency + (unit(random) - 0.5);
            fuse::Incoming message;
            message.sensor = sensors[s].name();
            message.text = fuse::fusedDocument(bodies, floorClipPlane(sensors[s].pose()),
                                               sensors[s].pose().position.y(), n);
            message.placement = fuse::DocumentPlacement{};  // its camera's space as it is
            // A long transit can bring a frame in after its successor, so even one sensor's
            // messages need the sort below.
            const double arrivalMs = deliveredMs + 1.0 + transit(random);
            message.arrivalUs = std::llround(arrivalMs * 1000.0);
            message.arrivalWallUs = message.arrivalUs + 1700000000000000LL;
            if (options.timestamps) {
                // The clock offset goes into the steady stamp only; wall stamps share one fixed
                // offset with arrivalWallUs and so stay comparable.
                message.captureMonotonicUs = std::llround((deliveredMs + clockMs) * 1000.0);
                message.captureWallUs = std::llround(deliveredMs * 1000.0) + 1700000000000000LL;
            }
            live.messages.push_back(std::move(message));
        }
    }
    // Stable, so messages with equal arrival times keep their sensor and frame order.
    std::stable_sort(
        live.messages.begin(), live.messages.end(),
        [](const fuse::Incoming& a, const fuse::Incoming& b) { return a.arrivalUs < b.arrivalUs; });
    return live;
}

}  // namespace quorvel::rig
