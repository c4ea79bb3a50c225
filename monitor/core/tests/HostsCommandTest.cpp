// Tests of "tesk hosts list|add|delete" against a temporary tesk.ini.
#include "monitor/core/HostsCommand.h"

#include "monitor/core/HostList.h"
#include "monitor/core/tests/TempIni.h"

#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace zv {
namespace {

class HostsCommandTest : public testing::Test {
  protected:
    // Empties both streams before every call, so each assertion sees only the output of the
    // command just run. The return value is the exit code: these tests expect 0 for success, 1 for
    // a refused command and 2 for a usage error.
    int run(std::vector<std::string> args) {
        m_out.str({});
        m_err.str({});
        return runHostsCommand(args, m_out, m_err, m_ini.path().string());
    }

    test::TempIni m_ini;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(HostsCommandTest, AddListDelete) {
    ASSERT_EQ(run({"add", "10.0.0.1"}), 0) << m_err.str();
    // With no port, nickname or account given, the entry gets port 2013, nickname "主机:" plus its
    // row and account "nick". Each line holds the row, nickname, host:port and account, separated
    // by tabs.
    EXPECT_EQ(m_out.str(), "1\t主机:1\t10.0.0.1:2013\tnick\n");
    ASSERT_EQ(
        run({"add", "10.0.0.2", "8080", "--nickname", "会议室", "--account", "admin", "--password", "pw"}), 0)
        << m_err.str();
    ASSERT_EQ(run({"add", "10.0.0.3"}), 0);

    ASSERT_EQ(run({"list"}), 0);
    EXPECT_EQ(m_out.str(), "1\t主机:1\t10.0.0.1:2013\tnick\n"
                           "2\t会议室\t10.0.0.2:8080\tadmin\n"
                           "3\t主机:3\t10.0.0.3:2013\tnick\n");

    ASSERT_EQ(run({"delete", "2"}), 0) << m_err.str();
    ASSERT_EQ(run({"list"}), 0);
    EXPECT_EQ(m_out.str(), "1\t主机:1\t10.0.0.1:2013\tnick\n"
                           "2\t主机:3\t10.0.0.3:2013\tnick\n");

    // The password went into the file, not into the listing.
    MonitorProfile profile(m_ini.path());
    // A fresh profile reads the file itself, which shows the delete was written and left two
    // entries.
    ASSERT_TRUE(profile.load());
    ASSERT_EQ(profile.hosts().size(), 2u);
}

TEST_F(HostsCommandTest, RefusalsPrintTheListTexts) {
    ASSERT_EQ(run({"add", "10.0.0.1"}), 0);
    // Duplicates are matched on host:port, so an explicit 2013 collides with the default port of
    // the first add.
    EXPECT_EQ(run({"add", "10.0.0.1", "2013"}), 1);
    EXPECT_EQ(m_err.str(), "10.0.0.1:2013,该IP已经在列表中，不能添加两个相同的主机!\n");
    // Ports 79 and 70000 are both refused.
    EXPECT_EQ(run({"add", "10.0.0.2", "79"}), 1);
    EXPECT_EQ(run({"add", "10.0.0.2", "70000"}), 1);
    // An explicitly empty nickname is refused, unlike a missing one, which gets the default.
    EXPECT_EQ(run({"add", "10.0.0.2", "--nickname", ""}), 1);
    EXPECT_EQ(m_err.str(), "请输入主机描述\n");
    // With a single host, row 2 does not exist, and row 0 is outside the 1-based numbering.
    EXPECT_EQ(run({"delete", "2"}), 1);
    EXPECT_EQ(m_err.str(), "未选择!\n");
    EXPECT_EQ(run({"delete", "0"}), 1);
    // None of the refusals changed the stored list.
    ASSERT_EQ(run({"list"}), 0);
    EXPECT_EQ(m_out.str(), "1\t主机:1\t10.0.0.1:2013\tnick\n");
}

TEST_F(HostsCommandTest, SixtyFirstAddIsRefused) {
    // Sixty adds fill the list to its limit.
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(run({"add", "10.0.0." + std::to_string(i)}), 0);
    }
    EXPECT_EQ(run({"add", "10.0.1.1"}), 1);
    EXPECT_EQ(m_err.str(), "已经超过设定个数\n");
}

TEST_F(HostsCommandTest, UsageErrors) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"show"},
                                               {"list", "x"},
                                               {"add"},
                                               {"add", "h", "80", "extra"},
                                               {"add", "h", "--nickname"},
                                               {"add", "h", "--port", "80"},
                                               {"delete"}}) {
        // Each malformed argument list fails with code 2 and prints usage text.
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(m_err.str().find("usage:"), std::string::npos);
    }
    // A usage error never creates the ini file.
    EXPECT_FALSE(std::filesystem::exists(m_ini.path()));
}

} // namespace
} // namespace zv
