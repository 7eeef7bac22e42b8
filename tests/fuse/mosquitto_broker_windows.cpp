// MosquittoBroker for the Windows build's tests under Wine: the broker is the build machine's
// mosquitto, a program of the system under Wine, on which Wine gives no handle
// (system_program.h); so the broker is started by the shell, which writes its pid into a file
// first and runs it under `timeout` (so that a test that dies leaves no broker behind for
// long), and it is stopped by that pid with kill. On Windows itself there is no such program:
// mosquittoInstalled() is false and the tests skip.
#include <winsock2.h>
#include <ws2tcpip.h>
// After Winsock 2.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "mosquitto_broker.h"
#include "system_program.h"
#include "wine_paths.h"

namespace {

const char* const kBroker = "/usr/sbin/mosquitto";

struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};
void ensureWinsock() { static Winsock winsock; }

bool exists(const std::string& systemFile) {
    const std::string path = windowsPathOf(systemFile);
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether the process pid is there and not ended (a zombie that nobody reaped has ended).
bool alive(long pid) {
    std::ifstream stat(windowsPathOf("/proc/" + std::to_string(pid) + "/stat"));
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

SOCKET loopbackSocket(sockaddr_in& address, int port) {
    ensureWinsock();
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    return socket(AF_INET, SOCK_STREAM, 0);
}

int freeLoopbackPort() {
    sockaddr_in address;
    const SOCKET s = loopbackSocket(address, 0);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(s);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    sockaddr_in address;
    const SOCKET s = loopbackSocket(address, port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    closesocket(s);
    return ok;
}

long readPid(const std::string& file) {
    std::ifstream in(file);
    long pid = -1;
    in >> pid;
    return in ? pid : -1;
}

}  // namespace

bool mosquittoInstalled() {
    return exists(kBroker) && exists("/bin/sh") && exists("/bin/kill") &&
           exists("/usr/bin/timeout");
}

MosquittoBroker::MosquittoBroker(BrokerSecurity security)
    : security_(std::move(security)), port_(freeLoopbackPort()) {
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(sizeof temp, temp);
    for (int i = 0; folder_.empty() && i < 1000; ++i) {
        const std::string folder = std::string(temp) + "quorvel-broker-" +
                                   std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(port_) + "-" + std::to_string(i);
        if (CreateDirectoryA(folder.c_str(), nullptr)) folder_ = folder;
    }
    // The broker reads its files by the system's names for them.
    std::ofstream(folder_ + "\\mosquitto.conf", std::ios::binary)
        << mosquittoConfig(port_, security_, systemPathOf(folder_), true);
    if (!security_.logins.empty()) {
        std::ofstream passwords(folder_ + "\\passwords.txt", std::ios::binary);
        for (const auto& [user, password] : security_.logins)
            passwords << user << ":" << password << "\n";
    }
    if (!security_.acl.empty()) std::ofstream(folder_ + "\\acl", std::ios::binary) << security_.acl;
}

std::string MosquittoBroker::caFile() const { return folder_ + "\\ca.crt"; }
std::string MosquittoBroker::otherCaFile() const { return folder_ + "\\other-ca.crt"; }

bool MosquittoBroker::start() {
    if (pid_ > 0) return true;
    const std::string folder = systemPathOf(folder_);
    if (folder.empty()) return false;
    const std::string pidFile = folder_ + "\\pid";
    DeleteFileA(pidFile.c_str());
    // The pid file appears whole (renamed into place).
    const std::string script =
        "echo $$ >'" + folder + "/pid.new' && mv '" + folder + "/pid.new' '" + folder +
        "/pid' && " + mosquittoPreparation(security_, folder) + "exec /usr/bin/timeout 600 " +
        kBroker + " -c '" + folder + "/mosquitto.conf' </dev/null >/dev/null 2>&1";
    if (!startSystemProgram({"/bin/sh", "-c", script})) return false;
    for (int i = 0; i < 500; ++i) {
        if (pid_ <= 0) pid_ = static_cast<pid_t>(readPid(pidFile));
        if (pid_ > 0 && accepts(port_)) return true;
        if (pid_ > 0 && !alive(pid_)) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
}

void MosquittoBroker::stop() {
    if (pid_ <= 0) return;
    // timeout passes the signal on to the broker and ends with it.
    startSystemProgram({"/bin/kill", "-TERM", std::to_string(pid_)});
    for (int i = 0; i < 1000 && alive(pid_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_ = -1;
}

MosquittoBroker::~MosquittoBroker() {
    stop();
    if (!folder_.empty()) {
        for (const std::string& file : mosquittoFiles())
            DeleteFileA((folder_ + "\\" + file).c_str());
        RemoveDirectoryA(folder_.c_str());
    }
}
