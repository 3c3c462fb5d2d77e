/*
 * Turns the AllowedPeers setting into network-order IPv4 addresses and decides whether a peer may
 * connect. ForEachEntry splits the setting at commas and trims each piece. The constructor keeps
 * the readable pieces, and UnreadableEntries reports the rest using the same split. A blank
 * setting switches the filter to this computer's interface addresses plus the loopback network.
 */
#include "host/PeerFilter.h"

#include "common/Trim.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <optional>

namespace {

bool IsLoopback(std::uint32_t address) {
    return (ntohl(address) >> 24) == 127;
}

std::vector<std::uint32_t> InterfaceAddresses() {
    std::vector<std::uint32_t> addresses;
    ifaddrs* list = nullptr;
    // If getifaddrs fails the list is empty, and in own-address mode only loopback peers get in.
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Interfaces without an address have a null ifa_addr, and IPv6 entries are skipped.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
            addresses.push_back(
                reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return addresses;
}

} // namespace

template <typename OnEntry>
void TPeerFilter::ForEachEntry(std::string_view allowedPeers, OnEntry onEntry) {
    size_t start = 0;
    // Using <= visits the empty piece after a trailing comma, and an empty setting yields one
    // empty entry: "a,b," gives "a", "b", "".
    while (start <= allowedPeers.size()) {
        size_t comma = allowedPeers.find(',', start);
        if (comma == std::string_view::npos)
            comma = allowedPeers.size();
        const std::string entry = text::Trim(allowedPeers.substr(start, comma - start));
        in_addr address{};
        // inet_pton accepts only dotted-quad text; an empty or bad piece passes nullopt.
        const bool readable = inet_pton(AF_INET, entry.c_str(), &address) == 1;
        onEntry(entry, readable ? std::optional<std::uint32_t>(address.s_addr) : std::nullopt);
        start = comma + 1;
    }
}

TPeerFilter::TPeerFilter(std::string_view allowedPeers) {
    ForEachEntry(allowedPeers, [this](const std::string&, std::optional<std::uint32_t> address) {
        if (address)
            allowed_.push_back(*address);
    });
    // Only a blank setting switches modes. "," trims to ",", gives no readable entry, and leaves
    // allowed_ empty, so nobody is allowed.
    if (text::Trim(allowedPeers).empty()) {
        ownAddresses_ = true;
        allowed_ = InterfaceAddresses();
    }
}

std::vector<std::string> TPeerFilter::UnreadableEntries(std::string_view allowedPeers) {
    std::vector<std::string> unreadable;
    if (text::Trim(allowedPeers).empty())
        return unreadable; // no list: this computer's own addresses
    ForEachEntry(allowedPeers,
                 [&unreadable](const std::string& entry, std::optional<std::uint32_t> address) {
                     if (!address && !entry.empty())
                         unreadable.push_back(entry);
                 });
    return unreadable;
}

bool TPeerFilter::Allows(std::uint32_t address) const {
    if (ownAddresses_ && IsLoopback(address))
        return true;
    // A linear scan for an exact address; entries are single hosts, not ranges.
    return std::find(allowed_.begin(), allowed_.end(), address) != allowed_.end();
}

std::string TPeerFilter::AddressText(std::uint32_t address) {
    char buffer[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address;
    // The buffer starts zeroed, so a failed conversion returns "".
    inet_ntop(AF_INET, &in, buffer, sizeof buffer);
    return buffer;
}
