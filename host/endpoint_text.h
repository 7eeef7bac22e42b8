// How the host writes a TCP endpoint in messages and addresses: "127.0.0.1:8765", "[::1]:8765".
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace quorvel::host {

inline std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
    const boost::asio::ip::address address = endpoint.address();
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

}  // namespace quorvel::host
