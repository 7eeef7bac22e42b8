// The quorvel program run as a process: usage errors, library binding failures and the
// document stream, over stand-in libraries that need no sensor runtime.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ntu_fixture.h"
#include "run_process.h"

// POSIX leaves this declaration to the program. interruptWhileStalled hands the pointer to
// posix_spawn so that the child gets the test's own environment.
extern char** environ;

namespace {

// Puts the program's path in front, so that the tests list only what follows it; an empty list
// runs the program with no command at all. The list is taken by value because the insertion
// changes it.
ProcessResult quorvel(std::vector<std::string> arguments, const ProcessOptions& options = {}) {
    arguments.insert(arguments.begin(), QUORVEL_HOST);
    return runProcess(arguments, options);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every JSON text of a stream, strictly parsed; fails the test on anything else in it.
std::vector<nlohmann::json> parseStream(const std::string& text) {
    // The JSON reader takes one value and stops behind its closing brace, so documents may follow
    // each other with or without line breaks. Skipping white space before the peek keeps a final
    // newline from being taken for one more document.
    std::vector<nlohmann::json> documents;
    std::istringstream in(text);
    while ((in >> std::ws).peek() != std::char_traits<char>::eof()) {
        nlohmann::json document;
        try {
            in >> document;
        } catch (const nlohmann::json::exception& error) {
            // The index counts from 0 and equals the number of documents that parsed. Leaving the
            // loop matters, because after a bad text there is no sure place to read on from; the
            // documents before it are still returned.
            ADD_FAILURE() << "not a JSON text at document " << documents.size() << ": "
                          << error.what();
            break;
        }
        documents.push_back(std::move(document));
    }
    return documents;
}

}  // namespace

TEST(HostUsage, BadArgumentsAreUsageErrors) {
    // Each message is a fragment looked for in standard error, not the whole of it. "fly" stands
    // here twice: once for being named at all, once for the full wording without a suggestion,
    // which "trak" does get because it is close to a real command.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{}, "A command is required: track"},
        {{"fly"}, "fly"},
        {{"track", "--bogus"}, "--bogus"},
        {{"track", "--frames", "x"}, "--frames: 'x' is not a whole number of at least 1"},
        {{"track", "--frames", "0"}, "--frames: '0' is not a whole number of at least 1"},
        {{"track", "--seconds", "-2"}, "--seconds: '-2' is not a number greater than 0"},
        {{"track", "--stepped", "--realtime"}, "--stepped excludes --realtime"},
        {{"track", "--recording"}, "--recording"},
        {{"track", "--recording", "a", "b"}, "b"},
        {{"import-ntu"}, "file is required"},
        {{"import-ntu", "x.skeleton", "--floor", "0,1,0"}, "four numbers x,y,z,w"},
        {{"trak"},
         "quorvel: 'trak' is no command; did you mean track?\nquorvel: the commands are track, "},
        {{"fly"}, "quorvel: 'fly' is no command\nquorvel: the commands are track, "},
        {{"track", "--recrding", "r.jsonl"},
         "quorvel: --recrding is no option; did you mean --recording?\n"},
        {{"track", "--no-miror"}, "did you mean --no-mirror?"},
    };
    for (const auto& c : cases) {
        const auto result = quorvel(c.arguments);
        // Status 2 is kept for a wrong command line; the tests below expect 1 when a well-formed
        // command fails. Standard output has to stay empty, since a reader there expects documents
        // and nothing else.
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Help that was asked for is a success: it goes to standard output with status 0, unlike the
    // usage errors above, which go to standard error.
    for (const char* command : {"track", "import-ntu"}) {
        const auto help = quorvel({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(contains(help.out, "Usage:")) << help.out;
    }
}

TEST(HostLibrary, UnloadableLibraryOrMissingExportIsNamed) {
    // The expected text stops at the colon because the reason behind it comes from the system and
    // its wording may differ.
    const auto missing = quorvel({"track", "--library", "/nonexistent/libQuorvel_x64.so"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(
        contains(missing.err, "quorvel: cannot load the library /nonexistent/libQuorvel_x64.so: "))
        << missing.err;
    // Standard error is compared as a whole, so nothing but this one message may be printed. The
    // symbol name is pasted in by joining adjacent literals, so END_BODY_TRACKING_NAME has to stay
    // a string literal macro.
    const auto lacking = quorvel({"track", "--library", FAKE_QUORVEL_WITHOUT_END});
    EXPECT_EQ(lacking.status, 1);
    EXPECT_EQ(lacking.err, std::string("quorvel: the library ") + FAKE_QUORVEL_WITHOUT_END +
                               " does not export endBodyTracking (symbol " END_BODY_TRACKING_NAME
                               ")\n");
    EXPECT_EQ(lacking.out, "");
}

TEST(HostLibrary, FailingBeginBodyTrackingIsReportedWithItsCode) {
    const auto result = quorvel({"track", "--library", FAKE_QUORVEL},
                                {{{"FAKE_QUORVEL_BEGIN_RESULT", "80070005"}}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "fake sensor opened\nquorvel: beginBodyTracking failed with 0x80070005 in run 1\n");
    EXPECT_EQ(result.out, "");
}

TEST(HostLibrary, RecordingsNeedTheSimulator) {
    // No runtime named either (the Windows tests name the simulated one for every test).
    ProcessOptions options;
    options.environment = {{"QUORVEL_RUNTIME", ""}};
    // The test creates no r.jsonl: the refusal concerns the library, which lacks the simulator's
    // functions, and not the file. It gives status 1 rather than 2 because the command line itself
    // is well formed.
    const auto result =
        quorvel({"track", "--library", FAKE_QUORVEL, "--recording", "r.jsonl"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "cannot play --recording: the library")) << result.err;
}

TEST(HostDocuments, StandardOutputCarriesExactlyTheLimitedDocuments) {
    // Both output forms must keep to the limit and give the same summary; only the layout of the
    // documents differs.
    for (const bool ndjson : {false, true}) {
        std::vector<std::string> arguments = {"track", "--library", FAKE_QUORVEL, "--frames", "7"};
        if (ndjson) arguments.push_back("--ndjson");
        const auto result = quorvel(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        // The library's own standard-output line went to standard error.
        EXPECT_EQ(result.err,
                  "fake sensor opened\n"
                  "quorvel: delivered 7 documents in 1 run, 0 beeps, camera height 900 mm\n");
        const auto documents = parseStream(result.out);
        ASSERT_EQ(documents.size(), 7u);
        // Exact comparison of doubles works here because 0.900 in the text and 0.9 in the source
        // both read as the same nearest double. It is also the 900 mm of the summary, in metres.
        for (const auto& document : documents) EXPECT_EQ(document["cameraHeight"], 0.9);
        if (ndjson) {
            const std::string line =
                "{\"floorClipPlane\":{\"x\":0.000,\"y\":1.000,\"z\":0.000,\"w\":0.900},"
                "\"cameraHeight\":0.900,\"frame\":0,\"bodies\":[]}\n";
            std::string expected;
            for (int i = 0; i < 7; ++i) expected += line;
            EXPECT_EQ(result.out, expected);
        }
    }
}

TEST(HostDocuments, WriteErrorEndsTheRunWithAMessage) {
    // Nobody reads the child's output, so a write fails with "Broken pipe". Finding the message in
    // standard error proves that the program outlived the failed write and was not simply killed
    // by SIGPIPE. The 60 seconds only bound the run should the error go unnoticed.
    ProcessOptions closedPipe;
    closedPipe.closedStandardOutput = true;
    const auto result =
        quorvel({"track", "--library", FAKE_QUORVEL, "--seconds", "60"}, closedPipe);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(
        contains(result.err, "quorvel: cannot write documents to standard output: Broken pipe"))
        << result.err;

    const auto unwritable =
        quorvel({"track", "--library", FAKE_QUORVEL, "--output", "/nonexistent/out"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(
        contains(unwritable.err, "quorvel: cannot open the output file /nonexistent/out: "));
}

TEST(HostImportNtu, WritesTheRecordingOrNamesTheBadLine) {
    const std::string folder = makeTestFolder();
    // Two frames with one body each, which is why the recording must have two lines with one entry
    // in "bodies" on both.
    writeFile(folder + "/good.skeleton", ntuSkeleton({{NtuBody{}}, {NtuBody{}}}));
    const auto toFile =
        quorvel({"import-ntu", folder + "/good.skeleton", "--output", folder + "/r.jsonl"});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    // Without --output the same bytes go to standard output. The text is kept for the end of the
    // test as well, where it serves as the content the old file must still have.
    const auto toStdout = quorvel({"import-ntu", folder + "/good.skeleton"});
    EXPECT_EQ(toStdout.status, 0);
    EXPECT_EQ(toStdout.out, readFile(folder + "/r.jsonl"));
    std::istringstream lines(toStdout.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_EQ(nlohmann::json::parse(line)["bodies"].size(), 1u);
    }
    EXPECT_EQ(count, 2);

    // One frame, one body, then a body line with 3 values instead of 10; the third line of the
    // file is therefore the one to be named.
    writeFile(folder + "/bad.skeleton", "1\n1\n1 2 3\n");
    const auto bad =
        quorvel({"import-ntu", folder + "/bad.skeleton", "--output", folder + "/bad.jsonl"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(
        bad.err,
        folder + "/bad.skeleton:3: frame 0, body 0: the body line must hold 10 values, found 3\n");
    EXPECT_FALSE(std::ifstream(folder + "/bad.jsonl").good()) << "a bad file must leave no output";

#if !defined(_WIN32)
    // A failed write (a file size limit standing in for a full disk) keeps the old recording.
    // (A POSIX shell's ulimit sets the limit; Windows has no such limit to set.)
    writeFile(folder + "/long.skeleton",
              ntuSkeleton(std::vector<std::vector<NtuBody>>(20, {NtuBody{}})));
    // The ignored XFSZ signal stays ignored across exec, so a write past the limit returns an
    // error instead of ending the process. The limit is 8 blocks, 4096 bytes with POSIX's 512-byte
    // blocks, and 20 frames of 25 joints need more. The first argument after the script becomes
    // $0, the program to exec.
    const auto limited =
        runProcess({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\"", QUORVEL_HOST,
                    "import-ntu", folder + "/long.skeleton", "--output", folder + "/r.jsonl"});
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "quorvel: cannot write " + folder + "/r.jsonl: File too large\n");
    // r.jsonl was written by the first import of this test, so that import has to come before this
    // one. Finding its content unchanged shows that the failed import did not truncate or half
    // fill it.
    EXPECT_EQ(readFile(folder + "/r.jsonl"), toStdout.out);
#endif

    const auto absent = quorvel({"import-ntu", folder + "/absent.skeleton"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(contains(absent.err, "absent.skeleton: No such file or directory")) << absent.err;
    std::filesystem::remove_all(folder);
}

// Interrupts are POSIX signals here; a Windows console sends its Ctrl-C otherwise.
#if !defined(_WIN32)
namespace {

// Runs quorvel with its standard output into a small pipe that nobody reads; once the pipe is
// full (the host is stalled on it), sends SIGINT and waits for the end, at most 20 s.
ProcessResult interruptWhileStalled(const std::vector<std::string>& arguments, bool& ended) {
    const std::string folder = makeTestFolder();
    const std::string errPath = folder + "/stderr";
    int ends[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy made on its standard output
    // below does not carry the flag, so that is the one end the child holds.
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The kernel may round the size up, to at least one page, and returns what it really set. The
    // loop below therefore compares with this value and not with 4096.
    const int capacity = fcntl(ends[1], F_SETPIPE_SZ, 4096);
    // posix_spawn wants pointers to writable characters, and these point into the strings of this
    // copy. The copy must be complete before the pointers are taken and stay unchanged until the
    // spawn.
    std::vector<std::string> copies = arguments;
    copies.insert(copies.begin(), QUORVEL_HOST);
    std::vector<char*> argv;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    // Standard error goes to a file rather than a second pipe: nobody reads while the child runs,
    // and only its standard output is meant to stall. The file can be read at leisure after the
    // end.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // From here on only the child holds the write end. The read end stays open though unread:
    // without a reader the child's writes would fail with a broken pipe instead of blocking.
    close(ends[1]);
    using Clock = std::chrono::steady_clock;
    // FIONREAD tells how many bytes wait in the pipe without taking any out. The loop gives up
    // after 20 s, and the interrupt is then sent all the same.
    for (const auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(20);) {
        int queued = 0;
        ioctl(ends[0], FIONREAD, &queued);
        if (queued >= capacity) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGINT);
    int wstatus = 0;
    ended = false;
    // A blocking wait could hang the whole test run on a child that ignores the signal, so the
    // child is polled every 5 ms up to the deadline.
    for (const auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(20);) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGKILL cannot be ignored, so the wait that follows may block; it also reaps the child. The
    // caller still learns of the missed deadline, because ended stays false.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    }
    close(ends[0]);
    ProcessResult result;
    // A death by signal is mapped as shells do it: 128 plus the signal number, so an unhandled
    // SIGINT (2) gives 130. That sets it apart from the status 0 of an orderly end.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.err = readFile(errPath);
    std::system(("rm -rf '" + folder + "'").c_str());
    return result;
}

}  // namespace

TEST(HostInterrupt, FirstInterruptEndsTheRunWhileTheReaderIsStalled) {
    for (const bool ndjson : {false, true}) {
        // Neither --frames nor --seconds is given, so the single SIGINT is what has to end the
        // run.
        std::vector<std::string> arguments = {"track", "--library", FAKE_QUORVEL};
        if (ndjson) arguments.push_back("--ndjson");
        bool ended = false;
        const auto result = interruptWhileStalled(arguments, ended);
        EXPECT_TRUE(ended) << "still running 20 s after SIGINT";
        // An interrupted run counts as a success and still prints its summary. The number of
        // unwritten documents depends on timing, so only the words behind it are compared.
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(contains(result.err, "quorvel: delivered ")) << result.err;
        EXPECT_TRUE(contains(result.err,
                             " documents were not written: the output took nothing after "
                             "the interrupt\n"))
            << result.err;
    }
}
#endif
