/*
 * Starts a program with posix_spawn, waits for it and returns its exit status and output. Both
 * streams go to files in a folder made for the run and are read only after the program has ended,
 * so a large output cannot fill a pipe and stall it. The files and folder are then deleted; after
 * a throw, the folder stays until the test process ends.
 */
#include "run_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

std::string makeTestFolder() {
    std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    pattern += "/quorvel-host-test-XXXXXX";
    // mkdtemp writes the real name over the six X's in place, so pattern holds the folder's path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    removeWhenTheProcessEnds(pattern);
    return pattern;
}

ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    const std::string folder = makeTestFolder();
    const std::string outPath = folder + "/stdout";
    const std::string errPath = folder + "/stderr";

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const auto& [name, value] : options.environment) {
            // The comparison takes in the equals sign: replacing PATH compares five characters,
            // which drops PATH=/bin but keeps PATHEXT=x.
            replaced = replaced || std::strncmp(*entry, (name + "=").c_str(), name.size() + 1) == 0;
        }
        if (!replaced) environment.emplace_back(*entry);
    }
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, which must not change until the spawn.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopies = arguments;
    std::vector<char*> argv;
    for (auto& argument : argCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.closedStandardOutput) {
        if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        // The child must not keep a reading end of its own, or its writes would fill the pipe
        // instead of failing.
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added, so the output file already exists when its descriptor is
    // closed, and reads back empty.
    for (const int fd : options.closedDescriptors) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (options.closedStandardOutput) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
    }
    // Checked only now, so that the actions and pipe ends are released before a throw too.
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);

    ProcessResult result;
    // A program killed by signal 11 gives 139, as in a shell.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    rmdir(folder.c_str());
    return result;
}
