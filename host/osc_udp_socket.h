// The UDP socket under --osc, one implementation per platform: POSIX sockets in
// osc_output_posix.cpp, Winsock in osc_output_windows.cpp. OscOutput (osc_output_common.cpp) does
// the rest the same way on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::host {

// A UDP socket connected to host:port (the first of its addresses that takes one), so that it
// takes datagrams from the target alone, and whose sends never wait. -1 with problem saying
// what failed ("cannot resolve HOST: ...", "cannot make a UDP socket for it: ...").
std::intptr_t openOscSocket(const std::string& host, const std::string& port, std::string& problem);
void closeOscSocket(std::intptr_t socket);

enum class OscSend {
    sent,
    interrupted,  // by a signal: send again
    refused,      // the answer to an earlier datagram that found no receiver
    failed,       // with problem saying why
};
OscSend sendOscDatagram(std::intptr_t socket, const char* data, std::size_t size,
                        std::string& problem);

}  // namespace quorvel::host
