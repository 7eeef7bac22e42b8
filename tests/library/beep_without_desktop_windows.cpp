// A run's beeps over the simulated runtime need no desktop. Run without an argument, this
// program makes a desktop of its own, on which no process has run yet, and runs itself there
// as a host ("host"): one stepped run of two frames, which beeps twice. The host then checks
// that the beeps were counted and that it started no process. Under Wine the first windowing
// call of a process on a desktop without its desktop process starts explorer.exe and waits
// for it, about 10 s; done on the worker thread before a delivery, that held the first
// document of a run for as long.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "quorvel/quorvel.h"
#include "quorvel_sim.h"
#include "recording_builder.h"

namespace {

// The processes whose parent is this one.
int childProcesses() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId()) continue;
        std::fprintf(stderr, "host: started %ls (process %lu)\n", entry.szExeFile,
                     static_cast<unsigned long>(entry.th32ProcessID));
        ++count;
    }
    CloseHandle(snapshot);
    return count;
}

void noCallback(char*) {}

int host() {
    RecordedFrame withBody;
    withBody.bodies = {standingBody(3)};
    const RecordedFrame empty;
    // The fully tracked count goes 0 -> 1 -> 0: two beeps.
    if (quorvelSimLoad(writeRecording({withBody, empty}).c_str()) != 0) return 1;
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    if (openSensor('\0', 'T', 'C') != 0) return 1;
    if (beginBodyTracking(&noCallback) != 0) return 1;
    const int drained = quorvelSimWaitDrained(60000);
    endBodyTracking();
    closeSensor();
    int failures = 0;
    if (drained != 1) {
        std::fprintf(stderr, "host: the run did not drain within 60 s\n");
        ++failures;
    }
    if (quorvelSimBeepCount() != 2) {
        std::fprintf(stderr, "host: %d beeps counted, expected 2\n", quorvelSimBeepCount());
        ++failures;
    }
    if (childProcesses() != 0) {
        std::fprintf(stderr, "host: the run's beeps started processes (the desktop's)\n");
        ++failures;
    }
    if (quorvelSimLiveObjects() != 0 || quorvelSimReleaseErrors() != 0) {
        std::fprintf(stderr, "host: %d runtime objects left, %d release errors\n",
                     quorvelSimLiveObjects(), quorvelSimReleaseErrors());
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

int onAFreshDesktop() {
    wchar_t program[MAX_PATH];
    if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return 1;
    const std::wstring name = L"quorvel-beep-" + std::to_wstring(GetCurrentProcessId());
    HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (desktop == nullptr) {
        std::fprintf(stderr, "cannot make a desktop: error %lu\n", GetLastError());
        return 1;
    }
    std::wstring desktopPath = L"WinSta0\\" + name;
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" host";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktopPath.data();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "cannot start the host: error %lu\n", GetLastError());
        CloseDesktop(desktop);
        return 1;
    }
    CloseHandle(process.hThread);
    DWORD status = 1;
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the host did not end within 120 s\n");
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
    } else {
        GetExitCodeProcess(process.hProcess, &status);
    }
    CloseHandle(process.hProcess);
    CloseDesktop(desktop);
    if (status == 0) std::printf("beeps on a fresh desktop: counted, no process started\n");
    return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "host") == 0) return host();
    return onAFreshDesktop();
}
