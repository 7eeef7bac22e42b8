/*
 * Runs a program with posix_spawn, its output going to files in a test folder, and collects its
 * end with waitpid. pid_ is positive from the start until wait has collected the program; wait
 * then stores the exit status and sets pid_ to -1. The other calls go through wait, so once the
 * program has ended they return the stored status.
 */
#include "background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "run_process.h"

extern char** environ;

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments)
    : folder_(makeTestFolder()) {
    // argv needs writable strings. The copies are complete before pointers into them are taken,
    // and must outlive posix_spawn.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder_ + "/stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ + "/stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) stop(SIGKILL);
}

// A program found ended is collected by this very call.
bool BackgroundProcess::running() { return wait(0) < 0; }

int BackgroundProcess::wait(int timeoutMs) {
    if (pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // The system may give the pid to another process from now on, so it must not be
            // signalled again.
            pid_ = -1;
            return status_;
        }
        // Checked after waitpid, so a timeout of 0 still looks once.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int BackgroundProcess::stop(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
        // If the minute runs out, status_ is still -1.
        wait(60000);
    }
    return status_;
}

int BackgroundProcess::kill() { return stop(SIGKILL); }

std::string BackgroundProcess::out() const { return readFile(folder_ + "/stdout"); }
std::string BackgroundProcess::err() const { return readFile(folder_ + "/stderr"); }
