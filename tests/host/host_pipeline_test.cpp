// The host's pipeline in one process, with its threads: the library's worker (here the test's
// thread) hands documents to the pipeline, whose writer thread passes them through a filter to
// every output, among them the stream server with WebSocket clients. Run under
// ThreadSanitizer too (label host), which checks the writer thread and the server's thread.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "document_pipeline.h"
#if QUORVEL_DOCUMENT_FAST_PARSE
#include "document_fast_parse.h"
#endif
#include "http_files.h"
#include "websocket_output.h"

using namespace quorvel::host;

namespace {

// Writes a document in the library's layout, with body b under the id -5 + b: two bodies are -5
// and -4. The null y and the -0.000 z are there on purpose, as a parser loses them easily: the
// tests expect NaN for the one and a kept minus sign for the other.
std::string documentText(int frame, int bodies) {
    std::string text =
        "{\n\"floorClipPlane\": {\"x\":0.000,\"y\":1.000,\"z\":0.000,\"w\":0.900}, "
        "\"cameraHeight\": 0.900,\n\"frame\": " +
        std::to_string(frame) + ",\n\"bodies\": [\n";
    for (int b = 0; b < bodies; ++b) {
        // The comma comes before a body rather than after it, so that none, one or several bodies
        // all make valid JSON.
        text += std::string(b == 0 ? "" : ",\n") + "\t{\n\t\"id\": " + std::to_string(-5 + b) +
                ",\n\t\"joints\": {\n\t\t\"SpineBase\": {\n\t\t\t\"state\": \"Tracked\",\n\t\t\t"
                "\"location\": {\"x\":0.100,\"y\":null,\"z\":-0.000},\n\t\t\t\"rotation\": "
                "{\"x\":0.000,\"y\":0.600,\"z\":0.000,\"w\":0.800}\n\t\t}\n\t},\n\t\"hands\": "
                "{\n\t\t\"left\": \"Open\",\n\t\t\"right\": \"Lasso\"\n\t}\n\t}";
    }
    return text + "\n]\n}\n";
}

// What an output was given, read after the pipeline finished.
class Collected : public Output {
public:
    // The texts go to a vector of the test's own, because the pipeline takes ownership of the
    // output. That vector must outlive the pipeline.
    explicit Collected(std::vector<std::string>& into) : into_(into) {}
    void write(const Document& document) override {
        into_.push_back(document.text());
        const DocumentModel* model = document.model();
        // -1 records that the text has no model. It cannot be mistaken for a frame, as the tests
        // count frames from 0.
        models.push_back(model != nullptr ? model->frame : -1);
    }
    // Filled by the pipeline's writer thread, without a lock: read it only after finish() has
    // returned.
    std::vector<int> models;

private:
    std::vector<std::string>& into_;
};

// Appends the run to each document's text, so that every output is seen to get the result.
class MarkRun : public Filter {
public:
    void apply(Document& document) override {
        // The added line follows the closing brace, so the text is no longer one JSON document and
        // model() gives null for it from here on.
        document.replace(document.text() + "run " + std::to_string(document.run()) + "\n");
    }
};

}  // namespace

// Delivers 2000 documents in each of two runs and compares what both outputs got with a list built
// alongside. Equal vectors prove the order and the absence of losses and repeats, not just the
// count.
TEST(HostPipeline, EveryOutputGetsEveryDocumentInOrderAfterTheFilters) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    Outputs outputs;
    outputs.push_back(std::make_unique<Collected>(first));
    // The plain pointer is kept to read models later. The pipeline owns the object, so the pointer
    // is good only while the pipeline lives.
    auto* collected = new Collected(second);
    outputs.push_back(std::unique_ptr<Output>(collected));
    Filters filters;
    filters.push_back(std::make_unique<MarkRun>());
    DocumentPipeline pipeline(std::move(filters), std::move(outputs));
    std::string error;
    ASSERT_TRUE(pipeline.open(error)) << error;
    std::vector<std::string> expected;
    for (int run = 0; run < 2; ++run) {
        // The argument limits the run's documents, and 0 means no limit. The first run passes on
        // all 2000 and the second only frames 0, 1 and 2, which makes the 2003 expected below.
        pipeline.beginRun(run == 0 ? 0 : 3);
        for (int frame = 0; frame < 2000; ++frame) {
            const std::string text = documentText(frame, frame % 3);
            // The text dies at the end of this iteration while the writer thread may still be
            // behind, so the test also relies on deliver being done with the pointer when it
            // returns.
            pipeline.deliver(text.c_str());
            if (run == 0 || frame < 3)
                expected.push_back(text + "run " + std::to_string(run) + "\n");
        }
    }
    // Nothing the outputs collected may be read before this: it waits for the writer thread to
    // hand over what is still queued.
    EXPECT_TRUE(pipeline.finish());
    EXPECT_EQ(pipeline.totalDocuments(), 2003);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    ASSERT_EQ(collected->models.size(), expected.size());
    // Index 1999 is the last document of the first run, whose text ends in "run 0" after the JSON.
    EXPECT_EQ(collected->models[1999], -1) << "the filter's text is no longer a plain document";
}

TEST(HostPipeline, ModelOfADocument) {
    DocumentModel model;
    std::string error;
    ASSERT_TRUE(parseDocument(documentText(7, 2), model, error)) << error;
    EXPECT_EQ(model.frame, 7);
    ASSERT_EQ(model.bodies.size(), 2u);
    // The id is kept both as written and as a number, and both have to come from the same text.
    EXPECT_EQ(model.bodies[0].idText, "-5");
    EXPECT_EQ(model.bodies[0].id, -5);
    ASSERT_EQ(model.bodies[1].joints.size(), 1u);
    const JointModel& joint = model.bodies[1].joints[0];
    EXPECT_EQ(joint.name, "SpineBase");
    EXPECT_EQ(joint.state, "Tracked");
    // Exact equality is meant: 0.100 has to become the float nearest to it, the same one the
    // compiler makes of 0.1f.
    EXPECT_EQ(joint.location[0], 0.1f);
    EXPECT_TRUE(std::isnan(joint.location[1]));
    // An ordinary comparison would not do here, since -0.0f == 0.0f is true; only the sign bit
    // shows that the minus was kept.
    EXPECT_TRUE(std::signbit(joint.location[2]));
    EXPECT_EQ(model.bodies[1].handRight, "Lasso");
    // Valid JSON is not enough: an object with a frame number but no bodies is refused, with an
    // error of its own.
    EXPECT_FALSE(parseDocument("{\"frame\": 1}", model, error));
    EXPECT_EQ(error, "not a frame document");
}

// parseDocument reads the library's documents through a fast path where the build has one;
// whatever the text, the model (bit for bit) and the error are the general parser's.
namespace {

struct ParseCase {
    // Becomes part of the test's name, so it must be unique and hold only letters and digits, as
    // GoogleTest demands.
    const char* name;
    std::string text;
    // GoogleTest finds this by argument-dependent lookup and prints the short name in its messages
    // instead of the whole case.
    friend void PrintTo(const ParseCase& parseCase, std::ostream* out) { *out << parseCase.name; }
};

std::vector<ParseCase> parseCases() {
    const std::string plain = documentText(7, 2);
    // Replaces the first occurrence only. The plain document has two bodies, so a change to
    // "0.100" or "Lasso" touches body -5 and leaves body -4 as it was.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string text = plain;
        const auto at = text.find(from);
        // A change that no longer matches documentText must not quietly test the plain document
        // again. This text takes its place, and the test looks for its opening words and fails.
        if (at == std::string::npos)
            return "(the case's change is not in the document: " + from + ")";
        return text.replace(at, from.size(), to);
    };
    // Each case departs from the plain document in one respect: a number's form or range, a wrong
    // type, a missing or repeated key, or broken text. Some values are picked to expose a
    // shortcut: 72057594037927937 is 2^56 + 1, which a double rounds to 2^56, and 4294967303 is
    // 2^32 + 7, which cut to 32 bits would pass for the usual frame 7. A new case needs no
    // expected result, as the general parser supplies it.
    return {
        {"Plain", plain},
        {"NoBodies", documentText(3, 0)},
        {"Compact",
         "{\"floorClipPlane\":{\"x\":0,\"y\":1,\"z\":0,\"w\":0.9},\"cameraHeight\":0.9,"
         "\"frame\":2,\"bodies\":[]}"},
        {"IntegerAndExponentNumbers", with("0.100", "1e-2")},
        {"MinusZeroInteger", with("0.100", "-0")},
        {"TinyNumber", with("0.100", "-1e-400")},
        {"NumberPast64Bits", with("0.100", "18446744073709551616")},
        {"NumberTooLarge", with("0.100", "1e400")},
        {"LocationAString", with("0.100", "\"0.1\"")},
        {"LocationAnObject", with("0.100", "{}")},
        {"LocationMissingZ", with(",\"z\":-0.000", "")},
        {"LocationNull",
         with("\"location\": {\"x\":0.100,\"y\":null,\"z\":-0.000}", "\"location\": null")},
        {"LocationTwice", with("\"location\": {",
                               "\"location\": {\"x\":5,\"y\":6,\"z\":7},"
                               "\"location\": {")},
        {"CoordinateTwice", with("{\"x\":0.100,", "{\"x\":0.100,\"x\":0.200,")},
        {"NoRotation",
         with(",\n\t\t\t\"rotation\": {\"x\":0.000,\"y\":0.600,\"z\":0.000,\"w\":0.800}", "")},
        {"NoState", with("\"state\": \"Tracked\",", "")},
        {"StateANumber", with("\"Tracked\"", "2")},
        {"EscapedJointName", with("\"SpineBase\"", "\"Spine\\u0042ase\"")},
        {"JointTwice", with("\"joints\": {",
                            "\"joints\": {\"SpineBase\": {\"location\": "
                            "{\"x\":1,\"y\":2,\"z\":3}},")},
        {"TwoJoints", with("\"joints\": {",
                           "\"joints\": {\"Head\": {\"location\": "
                           "{\"x\":1,\"y\":2,\"z\":3}},")},
        {"JointsAnArray", with("\"joints\": {", "\"joints\": [], \"x\": {")},
        {"IdUnsigned", with("\"id\": -5", "\"id\": 18446744073709551615")},
        {"IdLarge", with("\"id\": -5", "\"id\": 72057594037927937")},
        {"IdMinusZero", with("\"id\": -5", "\"id\": -0")},
        {"IdAFraction", with("\"id\": -5", "\"id\": 1.5")},
        {"IdAString", with("\"id\": -5", "\"id\": \"-5\"")},
        {"IdTwice", with("\"id\": -5", "\"id\": 1, \"id\": 2")},
        {"NoHands",
         with(",\n\t\"hands\": {\n\t\t\"left\": \"Open\",\n\t\t\"right\": \"Lasso\"\n\t}", "")},
        {"HandANumber", with("\"Lasso\"", "4")},
        {"FrameAFraction", with("\"frame\": 7", "\"frame\": 7.5")},
        {"FramePast32Bits", with("\"frame\": 7", "\"frame\": 4294967303")},
        {"FrameAString", with("\"frame\": 7", "\"frame\": \"7\"")},
        {"FrameTwice", with("\"frame\": 7", "\"frame\": 1, \"frame\": 7")},
        {"NoFrame", with("\"frame\": 7,", "")},
        {"NoFloor",
         with("\"floorClipPlane\": {\"x\":0.000,\"y\":1.000,\"z\":0.000,\"w\":0.900}, ", "")},
        {"FloorAnArray", with("{\"x\":0.000,\"y\":1.000,\"z\":0.000,\"w\":0.900}", "[0,1,0,0.9]")},
        {"CameraHeightNull", with("\"cameraHeight\": 0.900", "\"cameraHeight\": null")},
        {"CameraHeightAString", with("\"cameraHeight\": 0.900", "\"cameraHeight\": \"high\"")},
        {"BodyNotAnObject", with("\"bodies\": [\n", "\"bodies\": [\n3,")},
        {"BodiesAnObject", "{\"frame\": 1, \"bodies\": {}}"},
        {"ExtraKeys", with("\"frame\": 7,", "\"frame\": 7, \"extra\": [1, {\"a\": null}],")},
        {"TextAfterTheDocument", plain + "run 0\n"},
        {"TwoDocuments", plain + plain},
        {"Truncated", plain.substr(0, plain.size() / 2)},
        {"NotJson", "frame 7"},
        {"AnArray", "[]"},
        {"Empty", ""},
        {"InvalidUtf8", with("\"Open\"", "\"Op\xff\"")},
    };
}

// Compares bytes because == is wrong both ways here: NaN, which a null coordinate becomes, is
// unequal to itself, and 0 equals -0.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// N is deduced, so the same function serves arrays of any length, but both sides must have the
// same one.
template <std::size_t N>
bool sameBits(const std::array<float, N>& a, const std::array<float, N>& b) {
    for (std::size_t k = 0; k < N; ++k) {
        if (!sameBits(a[k], b[k])) return false;
    }
    return true;
}

}  // namespace

class DocumentParse : public ::testing::TestWithParam<ParseCase> {};

// Parses the text with both functions and takes the general parser's outcome as the truth, so the
// case passes whether the text is accepted or refused, as long as the two agree.
TEST_P(DocumentParse, ModelAndErrorAreTheGeneralParsers) {
    const std::string& text = GetParam().text;
    ASSERT_NE(text.rfind("(the case's change", 0), 0u) << text;
    DocumentModel general;
    std::string generalError;
    const bool generalRead = parseDocumentGeneral(text, general, generalError);
    DocumentModel model;
    std::string error;
    ASSERT_EQ(parseDocument(text, model, error), generalRead);
    // For a refused text only the error counts; what either model holds by then is not compared.
    if (!generalRead) {
        EXPECT_EQ(error, generalError);
        return;
    }
    EXPECT_TRUE(sameBits(model.floorClipPlane, general.floorClipPlane));
    EXPECT_TRUE(sameBits(model.cameraHeight, general.cameraHeight));
    EXPECT_EQ(model.frame, general.frame);
    // Has to stop the test on a difference, since the loop uses one index for both vectors. The
    // same goes for the joints below.
    ASSERT_EQ(model.bodies.size(), general.bodies.size());
    for (std::size_t b = 0; b < model.bodies.size(); ++b) {
        const BodyModel& body = model.bodies[b];
        const BodyModel& expected = general.bodies[b];
        EXPECT_EQ(body.id, expected.id);
        // Not covered by the id: -0 and 0 are equal as numbers and differ only as text.
        EXPECT_EQ(body.idText, expected.idText);
        EXPECT_EQ(body.handLeft, expected.handLeft);
        EXPECT_EQ(body.handRight, expected.handRight);
        ASSERT_EQ(body.joints.size(), expected.joints.size());
        for (std::size_t j = 0; j < body.joints.size(); ++j) {
            EXPECT_EQ(body.joints[j].name, expected.joints[j].name);
            EXPECT_EQ(body.joints[j].state, expected.joints[j].state);
            EXPECT_TRUE(sameBits(body.joints[j].location, expected.joints[j].location)) << j;
            EXPECT_TRUE(sameBits(body.joints[j].rotation, expected.joints[j].rotation)) << j;
        }
    }
}

// The last argument names each test after its case instead of its index, so that a failure can be
// found and run by name.
INSTANTIATE_TEST_SUITE_P(Documents, DocumentParse, ::testing::ValuesIn(parseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

#if QUORVEL_DOCUMENT_FAST_PARSE
// The library's documents take the fast path (which is the point of it).
TEST(HostPipeline, LibraryDocumentsTakeTheFastPath) {
    // DocumentParse compares results only, so it would not notice if the fast path stopped taking
    // these texts; hence the direct call. The one model is reused from 0 bodies up to 6.
    DocumentModel model;
    for (int bodies = 0; bodies <= 6; ++bodies) {
        EXPECT_TRUE(parseDocumentFast(documentText(bodies, bodies), model)) << bodies;
    }
}
#endif

TEST(HostPipeline, WaitedForWebSocketClientsGetEveryDocument) {
    namespace beast = boost::beast;
    namespace asio = boost::asio;
    constexpr int clients = 3;
    constexpr int documents = 500;  // many times a client's queue
    StreamServerOptions options;
    // Port 0 lets the system choose a free one, so that tests can run side by side; server.port()
    // tells which it was.
    options.port = 0;
    options.waitFor = clients;
    std::string error;
    auto output = WebSocketOutput::listen(options, std::chrono::seconds(5), error);
    ASSERT_NE(output, nullptr) << error;
    StreamServer& server = output->server();
    const std::string port = std::to_string(server.port());
    // Sized before the threads start and not resized after. Each reader appends only to its own
    // element, so no lock is needed.
    std::vector<std::vector<std::string>> received(clients);
    std::vector<std::thread> readers;
    for (int c = 0; c < clients; ++c) {
        // c is captured by value because the loop changes it while the threads run. The rest is by
        // reference and must stay alive until the joins.
        readers.emplace_back([&, c] {
            asio::io_context io;
            asio::ip::tcp::resolver resolver(io);
            beast::websocket::stream<asio::ip::tcp::socket> ws(io);
            asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
            ws.handshake("127.0.0.1:" + port, "/stream");
            beast::flat_buffer buffer;
            beast::error_code problem;
            for (;;) {
                ws.read(buffer, problem);
                // The only way out of the loop: the read fails once the server has ended the
                // connection.
                if (problem) break;
                received[c].push_back(beast::buffers_to_string(buffer.cdata()));
                // read appends to the buffer, so without this each message would begin with all
                // the earlier ones.
                buffer.consume(buffer.size());
                // One slow reader: the run waits for it rather than drop its documents.
                if (c == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Documents go out only after all three clients are counted; one that connected later would
    // miss the first of them.
    ASSERT_TRUE(server.waitForClients(clients, std::chrono::seconds(30)));
    Outputs outputs;
    outputs.push_back(std::move(output));
    DocumentPipeline pipeline({}, std::move(outputs));
    ASSERT_TRUE(pipeline.open(error)) << error;
    pipeline.beginRun(0);
    std::vector<std::string> expected;
    for (int frame = 0; frame < documents; ++frame) {
        expected.push_back(documentText(frame, 2));
        pipeline.deliver(expected.back().c_str());
    }
    // Must come before the joins, since the readers stop only when their connections end. After
    // the joins, received can be read without a lock.
    EXPECT_TRUE(pipeline.finish()) << pipeline.error();
    for (auto& reader : readers) reader.join();
    for (int c = 0; c < clients; ++c) EXPECT_EQ(received[c], expected) << "client " << c;
}

// At the end of a run an ordinary client has the grace to take what is queued for it; a
// waited-for client that is still taking its documents keeps them coming past it (on a crowded
// machine its queue may take longer than the grace), so that it does get every one.
TEST(HostPipeline, WaitedForWebSocketClientGetsItsQueuePastTheGrace) {
#ifdef _WIN32
    // Under Wine a connection that is cut off is not seen to end (the count of clients stays),
    // so the moment this test waits for does not come.
    GTEST_SKIP() << "the end of a cut-off client is not seen under Wine";
#endif
    namespace beast = boost::beast;
    namespace asio = boost::asio;
    constexpr int documents = 60;  // within a client's queue: the run never waits for it
    StreamServerOptions options;
    options.port = 0;
    options.waitFor = 1;
    std::string error;
    // The second argument is the grace, here just 50 ms, so that it soon runs out for the client
    // that never reads.
    auto output = WebSocketOutput::listen(options, std::chrono::milliseconds(50), error);
    ASSERT_NE(output, nullptr) << error;
    // Still valid after output is moved into the pipeline: the move hands over the pointer and
    // leaves the server where it is. The reader thread uses it after that.
    StreamServer& server = output->server();
    const std::string port = std::to_string(server.port());
    // Never run, as the streams on it are used only with blocking calls.
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve("127.0.0.1", port);
    // Small receive buffers, so that most of the documents wait in the server's queues.
    const auto client = [&](beast::websocket::stream<asio::ip::tcp::socket>& ws) {
        ws.next_layer().open(asio::ip::tcp::v4());
        ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
        asio::connect(ws.next_layer(), endpoints);
        ws.handshake("127.0.0.1:" + port, "/stream");
    };
    beast::websocket::stream<asio::ip::tcp::socket> waitedFor(io);
    client(waitedFor);
    // The order matters: waitFor is 1, so the first client counted is the one waited for. The
    // ordinary client may connect only after that.
    ASSERT_TRUE(server.waitForClients(1, std::chrono::seconds(30)));
    beast::websocket::stream<asio::ip::tcp::socket> ordinary(io);  // never reads
    client(ordinary);
    ASSERT_TRUE(server.waitForClients(2, std::chrono::seconds(30)));

    Outputs outputs;
    outputs.push_back(std::move(output));
    DocumentPipeline pipeline({}, std::move(outputs));
    ASSERT_TRUE(pipeline.open(error)) << error;
    pipeline.beginRun(0);
    std::vector<std::string> expected;
    for (int frame = 0; frame < documents; ++frame) {
        // The padding makes the 60 documents more than 1.2 million characters for each client, so
        // that they pile up unread instead of vanishing into socket buffers. Spaces after the
        // closing brace leave the JSON valid.
        expected.push_back(documentText(frame, 2) + std::string(20000, ' '));
        pipeline.deliver(expected.back().c_str());
    }
    std::vector<std::string> received;
    // Needs a thread of its own, because finish() below is what starts the grace and must be under
    // way while this client waits and then reads.
    std::thread reader([&] {
        // Takes nothing until the grace is over, which shows as the ordinary client cut off.
        // (Looked at every millisecond: a tight loop on the server's lock can starve its
        // thread, under Wine.)
        while (server.clients() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        beast::flat_buffer buffer;
        beast::error_code problem;
        for (;;) {
            waitedFor.read(buffer, problem);
            if (problem) break;
            received.push_back(beast::buffers_to_string(buffer.cdata()));
            buffer.consume(buffer.size());
        }
    });
    EXPECT_TRUE(pipeline.finish()) << pipeline.error();
    reader.join();
    // All 60 have to arrive although the first was read only after the grace; a server that cut
    // off both clients alike would leave this list short.
    EXPECT_EQ(received, expected);
}

// Checks which requests get a file, which get an answer made without one, and which are refused,
// by calling the reply function directly without a server.
TEST(HostHttpFiles, OnlyTheViewersFilesAndSettings) {
    HttpFilesOptions options;
    options.folder = VIEWER_FOLDER;
    options.settingsJson = "{\"world\":true}";
    EXPECT_EQ(httpFileReply("GET", "/", options).status, 200);
    // The query is not part of the file's name: "?x=1" still finds index.html and its content
    // type.
    EXPECT_EQ(httpFileReply("GET", "/index.html?x=1", options).contentType,
              "text/html; charset=utf-8");
    // Answered from the options' text and not from a file in the folder.
    EXPECT_EQ(httpFileReply("GET", "/settings.json", options).body, "{\"world\":true}");
    // 426 is Upgrade Required: this path is for WebSocket clients, and a plain GET is told so.
    EXPECT_EQ(httpFileReply("GET", "/stream", options).status, 426);
    const HttpReply post = httpFileReply("POST", "/", options);
    EXPECT_EQ(post.status, 405);
    EXPECT_TRUE(post.getOnly);
    // Paths are refused as they stand rather than tidied up first: "//index.html" and
    // "/a/../index.html" would both lead to the existing page if they were normalised, yet get
    // 404. The empty path is not taken for "/" either.
    for (const char* path : {"/missing.js", "/../CMakeLists.txt", "/.hidden", "//index.html",
                             "/a/../index.html", "/%2e%2e/x", ""}) {
        EXPECT_EQ(httpFileReply("GET", path, options).status, 404) << path;
    }
}
