// BackgroundProcess on Windows: CreateProcess with standard output and error in files, in a
// console of its own. Windows sends programs no signals: stop() sends the console's Ctrl-C
// event (as pressing Ctrl-C there does), which the host handles as SIGINT and SIGTERM on POSIX,
// and kill() ends it with TerminateProcess. Standard error is read with CR LF turned into LF,
// as runProcess reads it.
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "background_process.h"
#include "run_process.h"

namespace {

BOOL WINAPI ignoreCtrlC(DWORD event) { return event == CTRL_C_EVENT; }

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments)
    : folder_(makeTestFolder()) {
    std::string commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += commandLineArgument(argument);
    }
    HANDLE out = inheritableFile(folder_ + "\\stdout");
    HANDLE err = inheritableFile(folder_ + "\\stderr");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) throw std::runtime_error("cannot start " + arguments[0]);
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    id_ = process.dwProcessId;
}

BackgroundProcess::~BackgroundProcess() { kill(); }

bool BackgroundProcess::running() { return wait(0) < 0; }

int BackgroundProcess::wait(int timeoutMs) {
    if (process_ == nullptr) return status_;
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    status_ = static_cast<int>(code);
    return status_;
}

int BackgroundProcess::stop(int) {
    if (process_ == nullptr) return status_;
    // The event goes to every process of a console, from one attached to it: this one, for a
    // moment. It arrives on a thread of its own, maybe after this one has left the console, so
    // this process keeps a handler that ignores it (the default would end it; ignoring it by
    // SetConsoleCtrlHandler(nullptr, TRUE) would be inherited by the programs started later).
    static const bool ignoring = SetConsoleCtrlHandler(ignoreCtrlC, TRUE);
    (void)ignoring;
    FreeConsole();
    if (AttachConsole(id_)) {
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        FreeConsole();
    }
    if (wait(60000) < 0) kill();
    return status_;
}

int BackgroundProcess::kill() {
    if (process_ != nullptr) {
        TerminateProcess(process_, 128 + 9);
        wait(60000);
    }
    return status_;
}

std::string BackgroundProcess::out() const { return readFile(folder_ + "\\stdout"); }

std::string BackgroundProcess::err() const {
    const std::string text = readFile(folder_ + "\\stderr");
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain += text[i];
    }
    return plain;
}
