/*
 * Turns one BrokerSecurity into a mosquitto configuration and into the shell commands that prepare
 * the broker's folder, and lists the file names involved. The configuration refers to passwords,
 * server.crt and server.key, which the commands create, so they must run before the broker starts.
 * The commands expect passwords.txt to be in the folder already, and none of them writes the acl
 * file.
 */
#include <sstream>

#include "mosquitto_broker.h"

std::string mosquittoConfig(int port, const BrokerSecurity& security, const std::string& folder,
                            bool keepUser) {
    std::ostringstream config;
    // Anonymous access is spelled out because mosquitto 2 refuses it by default on a configured
    // listener.
    config << "listener " << port << " 127.0.0.1\n"
           << "allow_anonymous " << (security.logins.empty() ? "true" : "false") << "\n"
           << "persistence false\n"
           << "set_tcp_nodelay true\n"
           << "log_dest none\n";
    if (!security.logins.empty()) config << "password_file " << folder << "/passwords\n";
    if (!security.acl.empty()) config << "acl_file " << folder << "/acl\n";
    if (security.tls)
        config << "certfile " << folder << "/server.crt\n"
               << "keyfile " << folder << "/server.key\n";
    // Without this line a mosquitto started as root gives up that user.
    if (keepUser) config << "user root\n";
    return config.str();
}

std::string mosquittoPreparation(const BrokerSecurity& security, const std::string& folder) {
    // Single quotes let the folder contain spaces, but not a single quote.
    const std::string in = "cd '" + folder + "' && ";
    std::string commands;
    if (!security.logins.empty()) {
        // Written in the clear, then hashed in place.
        commands += in + "cp passwords.txt passwords && /usr/bin/mosquitto_passwd -U passwords && ";
    }
    if (security.tls) {
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        commands += in + "{ [ -f server.crt ] || { openssl req -x509 " + key +
                    " -keyout ca.key -out ca.crt -days 2 -subj /CN=quorvel-test-ca && openssl req "
                    "-x509 " +
                    key +
                    " -keyout other-ca.key -out other-ca.crt -days 2 -subj /CN=quorvel-other-ca "
                    "&& openssl req " +
                    key +
                    " -keyout server.key -out server.csr -subj /CN=localhost && printf "
                    "'subjectAltName=DNS:localhost\\n' >server.ext && openssl x509 -req -in "
                    "server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile "
                    "server.ext -out server.crt; } >/dev/null 2>&1; } && ";
    }
    // Started as root, the broker reads them as the user "mosquitto".
    if (!commands.empty()) commands += in + "chmod a+rx . && chmod a+r * && ";
    // Empty without logins and TLS; otherwise it ends in "&& ", ready for the next command.
    return commands;
}

const std::vector<std::string>& mosquittoFiles() {
    static const std::vector<std::string> files = {
        "mosquitto.conf", "passwords.txt", "passwords",    "acl",          "ca.key",
        "ca.crt",         "ca.srl",        "other-ca.key", "other-ca.crt", "server.key",
        "server.csr",     "server.ext",    "server.crt",   "pid",          "pid.new"};
    return files;
}
