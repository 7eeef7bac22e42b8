// runProcess on Windows: CreateProcess with standard output and error redirected to files (or
// standard output to a pipe whose reader has gone), the environment given, and the exit code.
// Standard error is read with CR LF turned into LF: the host writes it in text mode there, as
// every Windows program does, while documents on standard output stay byte for byte.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "run_process.h"

namespace {

// The test's own environment with the given variables added or replaced, as a block.
std::string environmentBlock(const ProcessOptions& options) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
        const std::string text = entry;
        bool replaced = false;
        for (const auto& [name, value] : options.environment) {
            replaced =
                replaced || _strnicmp(text.c_str(), (name + "=").c_str(), name.size() + 1) == 0;
        }
        if (!replaced) block += text + '\0';
    }
    FreeEnvironmentStringsA(strings);
    for (const auto& [name, value] : options.environment) block += name + "=" + value + '\0';
    return block + '\0';
}

std::string withoutCarriageReturns(std::string text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain += text[i];
    }
    return plain;
}

}  // namespace

void* inheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
    return file;
}

std::string commandLineArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, '\\');
    return text + "\"";
}

std::string makeTestFolder() {
    static std::atomic<unsigned> counter{0};
    char temp[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temp, temp);
    if (length == 0) throw std::runtime_error("GetTempPath failed");
    for (;;) {
        std::string folder = std::string(temp, length) + "quorvel-host-test-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
        if (CreateDirectoryA(folder.c_str(), nullptr)) {
            removeWhenTheProcessEnds(folder);
            return folder;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create " + folder);
    }
}

ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    const std::string folder = makeTestFolder();
    const std::string outPath = folder + "\\stdout";
    const std::string errPath = folder + "\\stderr";

    std::string commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += commandLineArgument(argument);
    }
    std::string environment = environmentBlock(options);

    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE pipeReader = INVALID_HANDLE_VALUE;
    if (options.closedStandardOutput) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&pipeReader, &out, &inherit, 0))
            throw std::runtime_error("CreatePipe failed");
        // Only the writing end goes to the host, so that closing this one leaves no reader.
        SetHandleInformation(pipeReader, HANDLE_FLAG_INHERIT, 0);
    } else {
        out = inheritableFile(outPath);
    }
    HANDLE err = inheritableFile(errPath);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    for (const int fd : options.closedDescriptors) {
        (fd == 0 ? startup.hStdInput : fd == 1 ? startup.hStdOutput : startup.hStdError) = nullptr;
    }
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        environment.data(), nullptr, &startup, &process);
    CloseHandle(out);
    CloseHandle(err);
    // The reader goes at once: the host finds no one to read what it writes.
    if (pipeReader != INVALID_HANDLE_VALUE) CloseHandle(pipeReader);
    if (!started) throw std::runtime_error("cannot start " + arguments[0]);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    ProcessResult result;
    result.status = static_cast<int>(code);
    result.out = options.closedStandardOutput ? std::string() : readFile(outPath);
    result.err = withoutCarriageReturns(readFile(errPath));
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
    RemoveDirectoryA(folder.c_str());
    return result;
}
