// Tests of address and credential texts: the dialog's split, the connection's parse and its failure texts.
#include "monitor/core/HostAddress.h"

#include "monitor/core/HostTexts.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// One parse case. The port is compared only when the address is accepted.
struct EndpointCase {
    const char* name;
    const char* address;
    const char* host; // nullptr: refused
    uint16_t port;
};

class Endpoint : public testing::TestWithParam<EndpointCase> {};

// Accepted cases have a non-empty host, one colon and a decimal port. The refusals cover a missing
// or leading colon, an empty, zero, non-decimal or above-65535 port, and a second colon.
TEST_P(Endpoint, Parses) {
    const EndpointCase& c = GetParam();
    const auto endpoint = parseHostEndpoint(c.address);
    if (c.host == nullptr) {
        EXPECT_FALSE(endpoint.has_value());
        return;
    }
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
}

// The name lambda turns each case's name into its test name, which gtest allows to hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(HostAddress, Endpoint,
                         testing::Values(EndpointCase{"EightCharacterHost", "10.0.0.1:80", "10.0.0.1", 80},
                                         EndpointCase{"SevenCharacterHost", "1.2.3.4:80", "1.2.3.4", 80},
                                         EndpointCase{"ShortHostName", "pc:2013", "pc", 2013},
                                         EndpointCase{"HighestPort", "example.org:65535", "example.org",
                                                      65535},
                                         EndpointCase{"NoColon", "10.0.0.1", nullptr, 0},
                                         EndpointCase{"ColonFirst", ":2013", nullptr, 0},
                                         EndpointCase{"EmptyPort", "10.0.0.1:", nullptr, 0},
                                         EndpointCase{"PortZero", "10.0.0.1:0", nullptr, 0},
                                         EndpointCase{"PortTooBig", "10.0.0.1:65536", nullptr, 0},
                                         EndpointCase{"PortNotDecimal", "10.0.0.1:20x3", nullptr, 0},
                                         EndpointCase{"SecondColon", "a:b:2013", nullptr, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostAddress, FormatsIpAndPort) {
    EXPECT_EQ(formatHostAddress("10.0.0.1", 2013), "10.0.0.1:2013");
}

// Unlike the endpoint parse, the dialog split never fails. Text without a usable port, including
// one with an empty IP part or a non-numeric port, stays whole in ip, and the port falls back to
// kDefaultHostPort.
TEST(HostAddress, SplitForTheDialogFallsBackToTheWholeTextAndDefaultPort) {
    EXPECT_EQ(splitHostAddress("10.0.0.1:8080").ip, "10.0.0.1");
    EXPECT_EQ(splitHostAddress("10.0.0.1:8080").port, 8080u);
    for (const char* text : {"10.0.0.1", ":8080", "host:port"}) {
        const HostAddressParts parts = splitHostAddress(text);
        EXPECT_EQ(parts.ip, text);
        EXPECT_EQ(parts.port, kDefaultHostPort);
    }
}

// Only the first underscore separates, so an underscore in the password survives. joinCredentials
// with an empty password still splits, and text without any underscore does not.
TEST(HostCredentials, SplitAtTheFirstUnderscore) {
    const auto split = splitCredentials("my_name_pass_word");
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->account, "my");
    EXPECT_EQ(split->password, "name_pass_word");
    const auto empty = splitCredentials(joinCredentials("nick", ""));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->account, "nick");
    EXPECT_EQ(empty->password, "");
    EXPECT_FALSE(splitCredentials("nounderscore").has_value());
}

// Missing credentials give the credentials text. An address without a port and credentials without
// an underscore both come back as the address-error text.
TEST(ConnectTarget, FailureTexts) {
    EXPECT_EQ(connectTargetOf("10.0.0.1:80", std::nullopt).failureText, hosttext::kMissingCredentials);
    EXPECT_EQ(connectTargetOf("10.0.0.1", "nick_").failureText, hosttext::kBadAddress);
    EXPECT_EQ(connectTargetOf("10.0.0.1:80", "nick").failureText, hosttext::kBadAddress);

    // A valid pair yields both the endpoint and the split credentials.
    const ConnectTargetResult ok = connectTargetOf("10.0.0.1:80", "nick_pw");
    ASSERT_TRUE(ok.target.has_value());
    EXPECT_EQ(ok.target->endpoint.host, "10.0.0.1");
    EXPECT_EQ(ok.target->endpoint.port, 80);
    EXPECT_EQ(ok.target->credentials.account, "nick");
    EXPECT_EQ(ok.target->credentials.password, "pw");
}

} // namespace
} // namespace zv
