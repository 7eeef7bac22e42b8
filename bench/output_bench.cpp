// The host's outputs: from a document handed to the pipeline (as the library's callback hands
// it) to its receipt by 8 WebSocket clients of `quorvel serve`'s server, and by an OSC
// receiver, at 30 documents a second; two bodies a document. Reports p50, p99 and max of the
// latency over every client's every document, and the machine's load average at the end. The
// clock starts just before the document is handed over and stops as soon as a client's
// blocking read returns it: the clients wait in the kernel, none polls.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "document_pipeline.h"
#include "osc_output.h"
#include "websocket_output.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorvel::host;

// Also the size of handedAt and the upper limit for a frame number that a receiver accepts, so
// frame numbers run from 0 to 299.
constexpr int kDocuments = 300;  // 10 s at 30 per second
constexpr int kClients = 8;
constexpr auto kPeriod = std::chrono::microseconds(33333);

// Ends the whole process with status 1 on failure, even while client or listener threads still
// run. Taking the message by reference lets a call such as check(pipeline.open(error), error)
// print text that open wrote just before.
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "output_bench: %s\n", what.c_str());
        std::exit(1);
    }
}

// A document as the library writes it: two bodies of 25 joints, frame number n.
std::string document(int n) {
    static const char* const names[25] = {
        "SpineBase",     "SpineMid",    "Neck",      "Head",          "ShoulderLeft",
        "ElbowLeft",     "WristLeft",   "HandLeft",  "ShoulderRight", "ElbowRight",
        "WristRight",    "HandRight",   "HipLeft",   "KneeLeft",      "AnkleLeft",
        "FootLeft",      "HipRight",    "KneeRight", "AnkleRight",    "FootRight",
        "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight",  "ThumbRight"};
    std::string text =
        "{\n\"floorClipPlane\": {\"x\":0.000,\"y\":0.995,\"z\":0.100,\"w\":0.850}, "
        "\"cameraHeight\": 0.850,\n\"frame\": " +
        std::to_string(n) + ",\n\"bodies\": [\n";
    char line[256];
    for (int b = 0; b < 2; ++b) {
        // The second body opens with the comma that separates it from the first, since JSON allows
        // none after the last element.
        text += b == 0 ? "\t{\n" : ",\n\t{\n";
        text += "\t\"id\": " + std::to_string(72057594037932818ll + b) + ",\n\t\"joints\": {\n";
        for (int k = 0; k < 25; ++k) {
            // The second body is the first moved by 1 along x: joint 3 is at x 0.030 in body 0 and
            // 1.030 in body 1. Joint 24 closes without a comma because it is the last in the
            // object.
            std::snprintf(line, sizeof line,
                          "\t\t\"%s\": {\n\t\t\t\"state\": \"Tracked\",\n\t\t\t\"location\": "
                          "{\"x\":%.3f,\"y\":%.3f,\"z\":%.3f},\n\t\t\t\"rotation\": "
                          "{\"x\":0.000,\"y\":0.600,\"z\":0.000,\"w\":0.800}\n\t\t}%s\n",
                          names[k], 0.01 * k + b, 0.6 - 0.05 * k, 0.002 * k, k == 24 ? "" : ",");
            text += line;
        }
        text +=
            "\t},\n\t\"hands\": {\n\t\t\"left\": \"Open\",\n\t\t\"right\": \"Closed\"\n\t}\n\t}";
    }
    return text + "\n]\n}\n";
}

// Finds the frame number without parsing the JSON. The searched key is 9 characters long, so at +
// 9 is the first digit, and atoi stops at the comma after the number: "frame": 42, gives 42. Text
// without the key gives -1, which the caller's range test rejects.
int frameOf(const char* text, std::size_t size) {
    const std::string_view view(text, size);
    const auto at = view.find("\"frame\": ");
    return at == std::string_view::npos ? -1 : std::atoi(text + at + 9);
}

// Slot n is written just before document n is delivered and read by a receiver only once that
// document has arrived. The vector has its full size from the start, so it never reallocates while
// receivers read it.
std::vector<Clock::time_point> handedAt(kDocuments);

// Hands every document to the pipeline at 30 per second, noting when each was handed.
void feed(DocumentPipeline& pipeline) {
    std::vector<std::string> documents;
    // All documents are built before the first is sent, so that formatting them disturbs neither
    // the pace nor the latencies.
    for (int n = 0; n < kDocuments; ++n) documents.push_back(document(n));
    pipeline.beginRun(0);
    auto next = Clock::now();
    for (int n = 0; n < kDocuments; ++n) {
        std::this_thread::sleep_until(next);
        handedAt[n] = Clock::now();
        pipeline.deliver(documents[n].c_str());
        // Advancing the planned time, not the current one, keeps a late wake-up from shifting all
        // later documents. After a delay, the next ones go out sooner until the schedule is met
        // again.
        next += kPeriod;
    }
}

// Takes latencies in seconds, as its own copy to sort, and reports microseconds. A received
// counter below expected shows that documents were lost.
void report(benchmark::State& st, std::vector<double> latencies, std::size_t expected) {
    check(!latencies.empty(), "nothing was received");
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        // Picks a sample by rank without interpolating: of 2400 sorted samples, 0.50 reads index
        // 1200 and 0.99 reads index 2376. The min keeps the index valid for a q of 1.
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(q * latencies.size()))] *
               1e6;
    };
    st.counters["p50_us"] = at(0.50);
    st.counters["p99_us"] = at(0.99);
    st.counters["max_us"] = latencies.back() * 1e6;
    st.counters["received"] = static_cast<double>(latencies.size());
    st.counters["expected"] = static_cast<double>(expected);
    // Wall-clock latencies mean little without how busy the machine was.
    double load[1] = {0.0};
    if (getloadavg(load, 1) == 1) st.counters["load1"] = load[0];
}

void webSocketClients(benchmark::State& st) {
    namespace beast = boost::beast;
    namespace asio = boost::asio;
    for (auto _ : st) {
        StreamServerOptions options;
        // Port 0 lets the system choose a free port; the clients get the real one from
        // server.port() below.
        options.port = 0;
        options.waitFor = kClients;
        std::string error;
        auto output = WebSocketOutput::listen(options, std::chrono::seconds(2), error);
        check(output != nullptr, error);
        StreamServer& server = output->server();
        const std::string port = std::to_string(server.port());

        std::vector<std::vector<double>> received(kClients);
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            // c is captured by value because the loop goes on changing it. Each thread appends
            // only to received[c], so no lock is needed, and the vectors are merged only after the
            // joins.
            clients.emplace_back([&, c] {
                asio::io_context io;
                asio::ip::tcp::resolver resolver(io);
                beast::websocket::stream<asio::ip::tcp::socket> ws(io);
                asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
                ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
                ws.handshake("127.0.0.1:" + port, "/stream");
                beast::flat_buffer buffer;
                beast::error_code problem;
                for (;;) {
                    ws.read(buffer, problem);
                    // The only way out of the loop: a closed connection shows up here as an error.
                    // The joins below therefore return only once every connection has ended.
                    if (problem) break;
                    // Taken before the frame number is searched for, so the search does not count
                    // as latency.
                    const auto now = Clock::now();
                    const auto data = buffer.cdata();
                    const int n = frameOf(static_cast<const char*>(data.data()), data.size());
                    if (n >= 0 && n < kDocuments) {
                        received[c].push_back(
                            std::chrono::duration<double>(now - handedAt[n]).count());
                    }
                    // read appends to the buffer. Without this, the next message would follow the
                    // old one and frameOf would find the old number again.
                    buffer.consume(buffer.size());
                }
            });
        }
        // Feeding starts only with all clients connected; one that joined late would miss the
        // first documents.
        check(server.waitForClients(kClients, std::chrono::seconds(10)),
              "the clients did not connect");
        Outputs outputs;
        outputs.push_back(std::move(output));
        DocumentPipeline pipeline({}, std::move(outputs));
        check(pipeline.open(error), error);
        const auto start = Clock::now();
        feed(pipeline);
        check(pipeline.finish(), "the stream failed: " + pipeline.error());
        // This time covers the whole paced run, about 10 s; the latencies are in the counters.
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (auto& client : clients) client.join();
        std::vector<double> all;
        for (const auto& one : received) all.insert(all.end(), one.begin(), one.end());
        report(st, all, static_cast<std::size_t>(kClients) * kDocuments);
    }
}

void oscReceiver(benchmark::State& st) {
    for (auto _ : st) {
        const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
        socklen_t length = sizeof address;
        // The address was bound with port 0, so this reads back the port the system chose.
        getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
        // UDP may drop datagrams, so the count may never reach kDocuments. After 2 s of silence
        // recv fails and the listener ends, where it would otherwise block the join forever.
        timeval timeout{2, 0};
        setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string error;
        auto osc =
            OscOutput::connect("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), error);
        check(osc != nullptr, error);

        std::vector<double> received;
        std::atomic<int> count{0};
        std::thread listener([&] {
            // Larger than any UDP payload, so no datagram is cut short.
            std::vector<char> datagram(65536);
            for (;;) {
                const ssize_t got = recv(receiver, datagram.data(), datagram.size(), 0);
                if (got <= 0) break;
                const auto now = Clock::now();
                // The bundle's first message is /quorvel/frame with the frame number as int32.
                const std::string_view bundle(datagram.data(), static_cast<std::size_t>(got));
                const auto at = bundle.find("/quorvel/frame");
                if (at == std::string_view::npos) continue;
                // The 14-character address fills 16 bytes with its zero padding and the type tag
                // fills 4. An address found at byte 20 puts the number at bytes 40 to 43.
                const std::size_t value =
                    at + 16 + 4;  // address padded to 16, ",ii" tag padded to 4
                if (value + 4 > bundle.size()) continue;
                std::uint32_t raw = 0;
                // Copied because the bytes may not be aligned for an int32; OSC sends it
                // big-endian, hence ntohl.
                std::memcpy(&raw, datagram.data() + value, 4);
                const int n = static_cast<int>(ntohl(raw));
                if (n >= 0 && n < kDocuments) {
                    received.push_back(std::chrono::duration<double>(now - handedAt[n]).count());
                }
                if (++count == kDocuments) break;
            }
        });
        Outputs outputs;
        outputs.push_back(std::move(osc));
        DocumentPipeline pipeline({}, std::move(outputs));
        check(pipeline.open(error), error);
        const auto start = Clock::now();
        feed(pipeline);
        check(pipeline.finish(), "OSC failed: " + pipeline.error());
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The listener must be done before its socket is closed and received is read. Joining
        // after the time is set keeps a final 2 s timeout out of it.
        listener.join();
        close(receiver);
        report(st, received, kDocuments);
    }
}

}  // namespace

// Manual time makes the benchmark use the value from SetIterationTime. One iteration suits report,
// which overwrites the counters on each call.
BENCHMARK(webSocketClients)
    ->Name("output/websocket/8clients/30fps")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(oscReceiver)
    ->Name("output/osc/30fps")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
