// Local address choice from getifaddrs() and the kernel's routing table.
#include "sharer/core/LocalAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>

namespace zv {

namespace {

// Ties freeifaddrs to the unique_ptr below, so the list is released on every return path.
struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// Prefix 0 is handled separately because shifting a 32-bit value by 32 is undefined. Example:
// prefix 12 gives mask 0xFFF00000, and 0xAC140001 & mask equals 0xAC100000. The network must have
// zero host bits.
bool inNetwork(uint32_t address, uint32_t network, int prefixLength) {
    const uint32_t mask = prefixLength == 0 ? 0 : ~uint32_t{0} << (32 - prefixLength);
    return (address & mask) == network;
}

} // namespace

bool isPrivateAddress(uint32_t address) {
    return inNetwork(address, 0x0A000000, 8) || inNetwork(address, 0xAC100000, 12) ||
           inNetwork(address, 0xC0A80000, 16) || inNetwork(address, 0xA9FE0000, 16);
}

std::string formatIpv4(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string chooseLocalAddress(std::span<const AddressCandidate> candidates) {
    if (candidates.empty()) {
        return "127.0.0.1";
    }
    uint32_t choice = candidates[0].address;
    bool choiceRouted = candidates[0].routed;
    for (const auto& candidate : candidates.subspan(1)) {
        if (!candidate.routed) {
            continue;
        }
        if (!isPrivateAddress(candidate.address) || !choiceRouted) {
            choice = candidate.address;
            choiceRouted = true;
        }
    }
    return formatIpv4(choice);
}

// Destination and Gateway are hex columns. A destination of all zeros is the default route, and an
// all-zero gateway means no gateway. Lines with fewer than three fields are skipped, and empty
// text gives an empty set.
std::set<std::string> parseDefaultGatewayInterfaces(std::string_view procNetRoute) {
    std::set<std::string> interfaces;
    std::istringstream lines{std::string(procNetRoute)};
    std::string line;
    std::getline(lines, line); // column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string destination;
        std::string gateway;
        if (!(fields >> name >> destination >> gateway)) {
            continue;
        }
        if (destination == "00000000" && gateway.find_first_not_of('0') != std::string::npos) {
            interfaces.insert(name);
        }
    }
    return interfaces;
}

std::vector<InterfaceAddress> listInterfaceAddresses() {
    std::vector<InterfaceAddress> addresses;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        return addresses;
    }
    const std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    // Only entries that have an address, are IPv4, are up and are not loopback are kept.
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        sockaddr_in address{};
        // The family was checked above, so the sockaddr holds a sockaddr_in. It is copied out
        // rather than reinterpreted through a cast. ntohl converts to the host order that
        // AddressCandidate uses.
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        addresses.push_back(
            {entry->ifa_name != nullptr ? entry->ifa_name : "", ntohl(address.sin_addr.s_addr)});
    }
    return addresses;
}

std::string localAddress() {
    // If the file cannot be read, the text is empty, no interface counts as routed, and the first
    // address is chosen.
    std::ifstream routeFile("/proc/net/route");
    std::stringstream routes;
    routes << routeFile.rdbuf();
    const auto gateways = parseDefaultGatewayInterfaces(routes.str());
    std::vector<AddressCandidate> candidates;
    for (const auto& entry : listInterfaceAddresses()) {
        // Address labels ("eth0:1") route through their device.
        const std::string device = entry.interfaceName.substr(0, entry.interfaceName.find(':'));
        candidates.push_back({entry.address, gateways.contains(device)});
    }
    return chooseLocalAddress(candidates);
}

} // namespace zv
