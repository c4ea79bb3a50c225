// Command line of the headless sharer.
#include "sharer/app/HeadlessOptions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv {
namespace {

// Builds a real argv: "zelv" goes in front as the program name, and each pointer refers into the
// strings of args. That vector is not resized after the pointers are taken, so they stay valid
// until parseHeadlessOptions returns.
HeadlessParse parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zelv");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    return parseHeadlessOptions(argv);
}

TEST(HeadlessOptions, EveryOptionWithSeparateAndJoinedValues) {
    // Mixes both value forms: a separate argument ("--port", "2014") and a joined one ("--fps=5"),
    // so one parse covers each path for several options.
    const HeadlessParse p = parse({"--headless", "--source", "demo", "--scenario=typing", "--port", "2014",
                                   "--config-dir=/tmp/cfg", "--record", "on", "--fps=5"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_TRUE(p.options->headless);
    EXPECT_EQ(p.options->source, "demo");
    EXPECT_EQ(p.options->scenario, "typing");
    EXPECT_EQ(p.options->port, 2014);
    EXPECT_EQ(p.options->configDir, "/tmp/cfg");
    EXPECT_EQ(p.options->record, true);
    EXPECT_EQ(p.options->framesPerSecond, 5);
}

// With only --headless, source stays empty and port, record and framesPerSecond stay unset, so
// later settings or the display can decide them.
TEST(HeadlessOptions, DefaultsLeaveTheChoicesToSettingsAndDisplay) {
    const HeadlessParse p = parse({"--headless"});
    ASSERT_TRUE(p.options);
    EXPECT_TRUE(p.options->source.empty());
    EXPECT_FALSE(p.options->port);
    EXPECT_FALSE(p.options->record);
    EXPECT_FALSE(p.options->framesPerSecond);
}

// Each parameter is one argv that must be refused with a non-empty reason and no options.
class BadOption : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadOption, IsRefusedWithAReason) {
    const HeadlessParse p = parse(GetParam());
    EXPECT_FALSE(p.options);
    EXPECT_FALSE(p.error.empty());
}

// In order: an unknown source, a port above 65535, a port with trailing letters, a record value
// other than "on", --fps with no value left, and an unknown option.
INSTANTIATE_TEST_SUITE_P(Cases, BadOption,
                         ::testing::Values(std::vector<std::string>{"--headless", "--source", "wayland"},
                                           std::vector<std::string>{"--headless", "--port", "70000"},
                                           std::vector<std::string>{"--headless", "--port", "12ab"},
                                           std::vector<std::string>{"--headless", "--record", "yes"},
                                           std::vector<std::string>{"--headless", "--fps"},
                                           std::vector<std::string>{"--headless", "--colour", "8"}));

} // namespace
} // namespace zv
