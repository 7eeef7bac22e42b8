// A real mosquitto broker for one test: started on a free loopback port with a generated
// configuration, stopped (and restarted) by its pid. It may ask for logins (a password file
// made with mosquitto_passwd), keep each login to the topics of an ACL, and take TLS only, with
// a certificate for "localhost" signed by a CA of its own (made with openssl when it starts).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct BrokerSecurity {
    std::vector<std::pair<std::string, std::string>> logins;  // user, password; none: anonymous
    std::string acl;                                          // the acl_file's text; empty: none
    bool tls = false;                                         // the listener takes TLS only
};

class MosquittoBroker {
public:
    explicit MosquittoBroker(BrokerSecurity security = {});  // picks a free port; not started
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker and waits until it accepts connections; false if it does not.
    bool start();
    void stop();
    int port() const { return port_; }
    // mqtt://[user@]127.0.0.1:PORT, or with TLS mqtts://[user@]localhost:PORT (the name its
    // certificate is for).
    std::string url(const std::string& user = "") const {
        const std::string login = user.empty() ? "" : user + "@";
        return security_.tls ? "mqtts://" + login + "localhost:" + std::to_string(port_)
                             : "mqtt://" + login + "127.0.0.1:" + std::to_string(port_);
    }
    // With TLS, once started: the CA that signed the broker's certificate, and one that did not.
    std::string caFile() const;
    std::string otherCaFile() const;

private:
    BrokerSecurity security_;
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Whether the broker program is installed (tests are skipped with a message when not).
bool mosquittoInstalled();

// What both platforms' brokers write and run, folder being where its files are (as the broker
// sees it): the configuration, and the shell commands that make its password file and
// certificates before it starts.
// keepUser: a broker started as root stays root rather than reading its files as the user
// "mosquitto" (who may not reach the folder, as under Wine's prefix in root's home).
std::string mosquittoConfig(int port, const BrokerSecurity& security, const std::string& folder,
                            bool keepUser = false);
std::string mosquittoPreparation(const BrokerSecurity& security, const std::string& folder);
// The files in the broker's folder, for removal.
const std::vector<std::string>& mosquittoFiles();
