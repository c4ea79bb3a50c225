// Tests of the local address choice and of reading default gateways from the routing table.
#include "sharer/core/LocalAddress.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// The flag in each candidate pair is whether the address's interface has a default gateway; name
// also serves as the test's suffix.
struct ChoiceCase {
    const char* name;
    std::vector<AddressCandidate> candidates;
    const char* expected;
};

class LocalAddressChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(LocalAddressChoice, PrefersRoutedPublicAddresses) {
    EXPECT_EQ(chooseLocalAddress(GetParam().candidates), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalAddressChoice,
    ::testing::Values(
        ChoiceCase{"None", {}, "127.0.0.1"},
        ChoiceCase{"FirstIsTaken", {{ip(192, 168, 1, 5), false}, {ip(10, 0, 0, 2), false}}, "192.168.1.5"},
        ChoiceCase{"RoutedPublicReplaces", {{ip(192, 168, 1, 5), true}, {ip(8, 8, 4, 4), true}}, "8.8.4.4"},
        ChoiceCase{"LastRoutedPublicWins",
                   {{ip(10, 0, 0, 1), false}, {ip(1, 2, 3, 4), true}, {ip(5, 6, 7, 8), true}},
                   "5.6.7.8"},
        ChoiceCase{"UnroutedNeverReplaces", {{ip(10, 0, 0, 1), false}, {ip(1, 2, 3, 4), false}}, "10.0.0.1"},
        ChoiceCase{
            "RoutedPrivateReplacesUnrouted", {{ip(1, 2, 3, 4), false}, {ip(10, 0, 0, 9), true}}, "10.0.0.9"},
        ChoiceCase{"RoutedPrivateKeepsRoutedChoice",
                   {{ip(192, 168, 0, 2), true}, {ip(10, 0, 0, 9), true}},
                   "192.168.0.2"},
        ChoiceCase{"PublicAfterPrivates",
                   {{ip(169, 254, 3, 3), false}, {ip(172, 16, 0, 1), true}, {ip(172, 32, 0, 1), true}},
                   "172.32.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The private ranges checked are 10/8, 172.16–172.31, 192.168/16 and link-local 169.254/16; the
// addresses just outside each range are public.
TEST(LocalAddress, PrivateRanges) {
    EXPECT_TRUE(isPrivateAddress(ip(10, 255, 0, 1)));
    EXPECT_TRUE(isPrivateAddress(ip(172, 31, 255, 255)));
    EXPECT_FALSE(isPrivateAddress(ip(172, 32, 0, 0)));
    EXPECT_FALSE(isPrivateAddress(ip(172, 15, 0, 0)));
    EXPECT_TRUE(isPrivateAddress(ip(192, 168, 44, 1)));
    EXPECT_FALSE(isPrivateAddress(ip(192, 169, 0, 1)));
    EXPECT_TRUE(isPrivateAddress(ip(169, 254, 0, 1)));
    EXPECT_EQ(formatIpv4(ip(192, 168, 1, 200)), "192.168.1.200");
}

// Laid out like the Linux /proc/net/route text: a header row, then tab-separated fields. Only eth0
// and wlan0 have a default route with a gateway. The second eth0 row has a nonzero destination,
// the wg0 row has neither a gateway flag nor a gateway address, and the header and the short
// "broken" line are skipped. eth0 appears once, because the result is a set.
TEST(LocalAddress, DefaultGatewaysFromTheRoutingTable) {
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
        "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "broken\n";
    EXPECT_EQ(parseDefaultGatewayInterfaces(table), (std::set<std::string>{"eth0", "wlan0"}));
    EXPECT_TRUE(parseDefaultGatewayInterfaces("").empty());
}

// Runs against the host's real interfaces, so it checks only that no address in 127/8 is listed
// and that some address string always comes back.
TEST(LocalAddress, HostInterfacesLeaveOutLoopback) {
    for (const auto& entry : listInterfaceAddresses()) {
        EXPECT_NE(entry.address >> 24, 127u) << entry.interfaceName;
    }
    EXPECT_FALSE(localAddress().empty());
}

} // namespace
} // namespace zv
