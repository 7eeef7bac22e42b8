// A real mosquitto broker for one test: started on a free loopback port with a generated
// configuration, stopped (and restarted) by its pid.
#pragma once

#include <sys/types.h>

#include <string>

class MosquittoBroker {
public:
    MosquittoBroker();  // picks a free port; not started
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker and waits until it accepts connections; false if it does not.
    bool start();
    void stop();
    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

private:
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Whether the broker program is installed (tests are skipped with a message when not).
bool mosquittoInstalled();
