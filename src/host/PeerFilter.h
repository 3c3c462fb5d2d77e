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

    // The non-empty entries of the setting that are no IPv4 address,
    // trimmed, in their order; such an entry lets nobody in.
    static std::vector<std::string> UnreadableEntries(std::string_view allowedPeers);

private:
    // Calls `onEntry` with every trimmed entry and its address, if it is one.
    template <typename OnEntry>
    static void ForEachEntry(std::string_view allowedPeers, OnEntry onEntry);

    bool ownAddresses_ = false;
    std::vector<std::uint32_t> allowed_;
};
