#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which IPv4 peers may talk to the listener: the addresses listed in the
// setting (comma-separated), or, when it is empty, this computer's own
// addresses (the loopback network and every interface's address), where
// the PMS runs.
class TPeerFilter {
public:
    explicit TPeerFilter(std::string_view allowedPeers);

    // `address` in network byte order.
    bool Allows(std::uint32_t address) const;

    static std::string AddressText(std::uint32_t address);

private:
    bool ownAddresses_ = false;
    std::vector<std::uint32_t> allowed_;
};
