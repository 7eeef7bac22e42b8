/*
 * Runs a mosquitto broker as a child process on a loopback port. The constructor picks the port
 * and writes the configuration, logins and ACL into a temporary folder, which start() then hands
 * to a shell that becomes the broker. The port and folder stay the same for the object's life, so
 * stop() followed by start() brings the broker back at the same address. A positive pid_ means
 * there is a child still to be reaped.
 */
#include "mosquitto_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

const char* const kBroker = "/usr/sbin/mosquitto";

int freeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose an unused port, which getsockname() reads back below.
    address.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

}  // namespace

bool mosquittoInstalled() { return access(kBroker, X_OK) == 0; }

MosquittoBroker::MosquittoBroker(BrokerSecurity security)
    : security_(std::move(security)), port_(freeLoopbackPort()) {
    std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    folder += "/quorvel-broker-XXXXXX";
    // mkdtemp() replaces the X's in place; on failure folder_ stays empty and the destructor
    // removes nothing.
    if (mkdtemp(folder.data()) != nullptr) folder_ = folder;
    std::ofstream(folder_ + "/mosquitto.conf") << mosquittoConfig(port_, security_, folder_);
    if (!security_.logins.empty()) {
        std::ofstream passwords(folder_ + "/passwords.txt");
        for (const auto& [user, password] : security_.logins)
            passwords << user << ":" << password << "\n";
    }
    if (!security_.acl.empty()) std::ofstream(folder_ + "/acl") << security_.acl;
}

std::string MosquittoBroker::caFile() const { return folder_ + "/ca.crt"; }
std::string MosquittoBroker::otherCaFile() const { return folder_ + "/other-ca.crt"; }

bool MosquittoBroker::start() {
    if (pid_ > 0) return true;
    // The shell makes what the broker reads, then becomes the broker (same pid).
    const std::string script = mosquittoPreparation(security_, folder_) + "exec " + kBroker +
                               " -c '" + folder_ + "/mosquitto.conf'";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        pid_ = -1;
        return false;
    }
    // 200 tries with 10 ms sleeps give about two seconds, which must also cover the shell's
    // preparation.
    for (int i = 0; i < 200; ++i) {
        if (accepts(port_)) return true;
        int status = 0;
        // WNOHANG returns 0 while the child runs. Getting its pid means it ended early and is
        // reaped, so pid_ is cleared to keep stop() from signalling a reused pid.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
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
    kill(pid_, SIGTERM);
    int status = 0;
    // Blocks until the broker has exited, so its files are no longer in use when the destructor
    // deletes them.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

MosquittoBroker::~MosquittoBroker() {
    stop();
    if (!folder_.empty()) {
        for (const std::string& file : mosquittoFiles())
            std::remove((folder_ + "/" + file).c_str());
        // rmdir() removes only an empty folder, so mosquittoFiles() must name everything created
        // there.
        rmdir(folder_.c_str());
    }
}
