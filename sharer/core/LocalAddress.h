// The address shown to viewers: chosen among the host's IPv4 addresses, preferring routed ones.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct AddressCandidate {
    uint32_t address = 0; // host byte order: 192.168.1.2 is 0xC0A80102
    bool routed = false;  // its interface has a default gateway
};

// 10/8, 172.16/12, 192.168/16 and 169.254/16.
bool isPrivateAddress(uint32_t address);
std::string formatIpv4(uint32_t address);

// "127.0.0.1" without candidates; else the first, replaced by every later routed public address
// (the last one wins), and by a routed private one only while the choice is not routed.
std::string chooseLocalAddress(std::span<const AddressCandidate> candidates);

// Interfaces that carry a default route with a gateway, from the text of /proc/net/route.
std::set<std::string> parseDefaultGatewayInterfaces(std::string_view procNetRoute);

struct InterfaceAddress {
    std::string interfaceName;
    uint32_t address = 0;
};

// IPv4 addresses of the interfaces that are up, loopback excluded, in the kernel's order.
std::vector<InterfaceAddress> listInterfaceAddresses();

// The whole choice on this host.
std::string localAddress();

} // namespace zv
