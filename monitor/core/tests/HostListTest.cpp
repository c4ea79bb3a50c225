// Tests of the host list commands: checks and their texts, limits, duplicates, edits and persistence.
#include "monitor/core/HostList.h"

#include "monitor/core/HostTexts.h"
#include "monitor/core/tests/TempIni.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// Uses the default account and an empty password. The nickname embeds the IP so that reloaded rows
// can be told apart.
HostFields hostAt(const std::string& ip, unsigned port = kDefaultHostPort) {
    HostFields fields;
    fields.nickname = "host " + ip;
    fields.ip = ip;
    fields.port = port;
    return fields;
}

// Counts pieces, not bytes, to match field limits that are given in characters.
std::string repeated(std::string_view piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

class HostListTest : public testing::Test {
  protected:
    // Each test gets its own temporary tesk.ini. Loading it must succeed even though it starts
    // without host entries.
    HostListTest() : m_profile(m_ini.path()), m_list(m_profile) { EXPECT_TRUE(m_list.load()); }

    // A second list read from the same file, as the next start of the monitor sees it.
    std::vector<HostRow> reloaded() const {
        // A fresh profile and list on the same path see only what reached the file, not the
        // in-memory rows.
        MonitorProfile profile(m_ini.path());
        HostList list(profile);
        EXPECT_TRUE(list.load());
        return list.rows();
    }

    // Row i gets address 10.0.1.i:2013, so rows never collide as duplicates and tests can name
    // them by index.
    void addHosts(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(m_list.addHost(hostAt("10.0.1." + std::to_string(i))), HostStatus::Ok);
        }
    }

    test::TempIni m_ini;
    MonitorProfile m_profile;
    HostList m_list;
};

struct ValidationCase {
    const char* name;
    HostFields fields;
    HostStatus status;
    std::string_view text;
};

// Starts from a valid host and applies one change, so each case fails for exactly one reason.
HostFields with(void (*change)(HostFields&)) {
    HostFields fields = hostAt("10.0.0.1");
    change(fields);
    return fields;
}

// The fixture base gives every case a new empty list, so rowCount is 1 only after an Ok add.
class Validation : public HostListTest, public testing::WithParamInterface<ValidationCase> {};

// validateHostFields and addHost must agree on every case, and hostStatusText(Ok) is the empty
// text.
TEST_P(Validation, RefusesWithItsText) {
    const ValidationCase& c = GetParam();
    EXPECT_EQ(validateHostFields(c.fields), c.status);
    EXPECT_EQ(m_list.addHost(c.fields), c.status);
    EXPECT_EQ(hostStatusText(c.status), c.text);
    EXPECT_EQ(m_list.rowCount(), c.status == HostStatus::Ok ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    HostList, Validation,
    testing::Values(
        ValidationCase{"Valid", hostAt("10.0.0.1"), HostStatus::Ok, ""},
        ValidationCase{"EmptyNickname", with([](HostFields& f) { f.nickname.clear(); }),
                       HostStatus::NicknameMissing, "请输入主机描述"},
        ValidationCase{"EmptyIp", with([](HostFields& f) { f.ip.clear(); }), HostStatus::IpMissing,
                       "请输入IP地址"},
        ValidationCase{"BothEmptyNamesNicknameFirst", HostFields{}, HostStatus::NicknameMissing,
                       "请输入主机描述"},
        ValidationCase{"LongestFields", with([](HostFields& f) {
                           // Every field at its exact limit passes. The password may consist only
                           // of underscores, the credential separator.
                           f.nickname = repeated("主", 64);
                           f.ip = repeated("a", 32);
                           f.account = repeated("帐", 32);
                           f.password = repeated("_", 30);
                       }),
                       HostStatus::Ok, ""},
        ValidationCase{"NicknameTooLong", with([](HostFields& f) { f.nickname = repeated("主", 65); }),
                       HostStatus::FieldTooLong, "输入内容过长"},
        ValidationCase{"IpTooLong", with([](HostFields& f) { f.ip = repeated("a", 33); }),
                       HostStatus::FieldTooLong, "输入内容过长"},
        ValidationCase{"AccountTooLong", with([](HostFields& f) { f.account = repeated("a", 33); }),
                       HostStatus::FieldTooLong, "输入内容过长"},
        ValidationCase{"PasswordTooLong", with([](HostFields& f) { f.password = repeated("a", 31); }),
                       HostStatus::FieldTooLong, "输入内容过长"},
        ValidationCase{"LowestPort", with([](HostFields& f) { f.port = 80; }), HostStatus::Ok, ""},
        ValidationCase{"PortBelowRange", with([](HostFields& f) { f.port = 79; }), HostStatus::PortOutOfRange,
                       "端口号应在80到65535之间"},
        ValidationCase{"PortAboveRange", with([](HostFields& f) { f.port = 65536; }),
                       HostStatus::PortOutOfRange, "端口号应在80到65535之间"},
        ValidationCase{"ColonInIp", with([](HostFields& f) { f.ip = "10.0.0.1:80"; }), HostStatus::BadAddress,
                       "地址错误"},
        ValidationCase{"LineFeedInNickname", with([](HostFields& f) { f.nickname = "a\nb"; }),
                       HostStatus::InvalidCharacter, "输入内容含有无效字符"},
        ValidationCase{"LineFeedInAccount", with([](HostFields& f) { f.account = "a\nb"; }),
                       HostStatus::InvalidCharacter, "输入内容含有无效字符"},
        ValidationCase{"NotInGbk", with([](HostFields& f) { f.nickname = "host \xF0\x9F\x98\x80"; }),
                       HostStatus::InvalidCharacter, "输入内容含有无效字符"}),
    [](const auto& info) { return std::string(info.param.name); });

// The suggested nickname numbers the new row, so with two rows it is 主机:3.
TEST_F(HostListTest, NewHostDefaults) {
    addHosts(2);
    const HostFields fields = m_list.newHostFields();
    EXPECT_EQ(fields.nickname, "主机:3");
    EXPECT_EQ(fields.ip, "");
    EXPECT_EQ(fields.port, 2013u);
    EXPECT_EQ(fields.account, "nick");
    EXPECT_EQ(fields.password, "");
}

// The row joins ip and port into its address and joins account and password with '_', and it
// starts checked. The reload shows all three fields stored.
TEST_F(HostListTest, AddedRowIsCheckedStoredAndReloaded) {
    HostFields fields = hostAt("10.0.0.1", 8080);
    fields.account = "admin";
    fields.password = "secret";
    ASSERT_EQ(m_list.addHost(fields), HostStatus::Ok);
    const HostRow& row = *m_list.row(0);
    EXPECT_EQ(row.address, "10.0.0.1:8080");
    EXPECT_EQ(row.credentials, "admin_secret");
    EXPECT_TRUE(row.checked);

    const auto rows = reloaded();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].nickname, "host 10.0.0.1");
    EXPECT_EQ(rows[0].address, "10.0.0.1:8080");
    EXPECT_EQ(rows[0].credentials, "admin_secret");
}

// An empty password is stored as the account plus a trailing underscore and splits back to an
// empty password.
TEST_F(HostListTest, EmptyPasswordRoundTrips) {
    ASSERT_EQ(m_list.addHost(hostAt("10.0.0.1")), HostStatus::Ok);
    const auto rows = reloaded();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].credentials, "nick_");
    EXPECT_EQ(rows[0].account(), "nick");
    EXPECT_EQ(rows[0].password(), "");
}

// Joining cannot be undone when the account holds '_'. The stored text stays dept_admin_p_w, but
// reading splits it at the first underscore, and so does fieldsOf for the edit dialog.
TEST_F(HostListTest, AccountWithUnderscoreReadsBackSplitAtTheFirstOne) {
    HostFields fields = hostAt("10.0.0.1");
    fields.account = "dept_admin";
    fields.password = "p_w";
    ASSERT_EQ(m_list.addHost(fields), HostStatus::Ok);
    EXPECT_EQ(m_list.row(0)->account(), "dept");
    EXPECT_EQ(m_list.row(0)->password(), "admin_p_w");
    const auto edited = m_list.fieldsOf(0);
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(edited->account, "dept");
    EXPECT_EQ(edited->password, "admin_p_w");
    EXPECT_EQ(reloaded().at(0).credentials, "dept_admin_p_w");
}

// Nicknames pass unchanged through the GBK form of the file.
TEST_F(HostListTest, ChineseNicknameRoundTrips) {
    HostFields fields = hostAt("10.0.0.1");
    fields.nickname = "会议室电脑";
    ASSERT_EQ(m_list.addHost(fields), HostStatus::Ok);
    EXPECT_EQ(reloaded().at(0).nickname, "会议室电脑");
}

// A host's identity is the whole ip:port text, so only the same IP with the same port is refused.
TEST_F(HostListTest, SameAddressIsADuplicateAnotherPortIsNot) {
    ASSERT_EQ(m_list.addHost(hostAt("10.0.0.1")), HostStatus::Ok);
    EXPECT_EQ(m_list.addHost(hostAt("10.0.0.1")), HostStatus::Duplicate);
    EXPECT_EQ(hostStatusText(HostStatus::Duplicate, "10.0.0.1:2013"),
              "10.0.0.1:2013,该IP已经在列表中，不能添加两个相同的主机!");
    EXPECT_EQ(m_list.addHost(hostAt("10.0.0.1", 2014)), HostStatus::Ok);
    EXPECT_EQ(m_list.rowCount(), 2u);
    EXPECT_EQ(reloaded().size(), 2u);
}

// At kMaxHosts rows both the pre-dialog check and addHost refuse, and nothing is written. One
// delete makes room again.
TEST_F(HostListTest, SixtyRowsAtMost) {
    addHosts(kMaxHosts);
    EXPECT_EQ(m_list.canAddHost(), HostStatus::TooManyHosts);
    EXPECT_EQ(m_list.addHost(hostAt("10.0.2.1")), HostStatus::TooManyHosts);
    EXPECT_EQ(hostStatusText(HostStatus::TooManyHosts), "已经超过设定个数");
    EXPECT_EQ(m_list.rowCount(), kMaxHosts);
    EXPECT_EQ(reloaded().size(), kMaxHosts);
    ASSERT_EQ(m_list.deleteHost(0), HostStatus::Ok);
    EXPECT_EQ(m_list.canAddHost(), HostStatus::Ok);
}

// Twenty rows are all checked, but only rows 0..15 count. Unchecking row 3 lets row 16 in, so
// entry 3 becomes row 4. Inverting then leaves row 3 as the single checked row.
TEST_F(HostListTest, CheckedCountStopsAtSixteenFromTheTop) {
    addHosts(20);
    EXPECT_EQ(m_list.checkedCount(), kMaxCheckedHosts);
    const auto first = m_list.checkedRows();
    ASSERT_EQ(first.size(), kMaxCheckedHosts);
    EXPECT_EQ(first.back(), 15u);

    ASSERT_TRUE(m_list.setChecked(3, false));
    const auto skipping = m_list.checkedRows();
    EXPECT_EQ(skipping.size(), kMaxCheckedHosts);
    EXPECT_EQ(skipping[3], 4u);
    EXPECT_EQ(skipping.back(), 16u);

    m_list.invertChecks();
    EXPECT_EQ(m_list.checkedCount(), 1u);
    EXPECT_EQ(m_list.checkedRows().at(0), 3u);
}

// The header state alternates apart from the rows. With row 1 unchecked, the first click still
// checks all and the second unchecks all.
TEST_F(HostListTest, HeaderClickAlternatesAllRows) {
    addHosts(3);
    ASSERT_TRUE(m_list.setChecked(1, false));
    EXPECT_TRUE(m_list.toggleAllFromHeader());
    EXPECT_EQ(m_list.checkedCount(), 3u);
    EXPECT_FALSE(m_list.toggleAllFromHeader());
    EXPECT_EQ(m_list.checkedCount(), 0u);
    m_list.checkAll();
    EXPECT_EQ(m_list.checkedCount(), 3u);
}

// Check marks are not stored, so rows unchecked before the reload come back checked.
TEST_F(HostListTest, EveryLoadedRowIsChecked) {
    addHosts(3);
    m_list.invertChecks();
    for (const HostRow& row : reloaded()) {
        EXPECT_TRUE(row.checked);
    }
}

// An edit clears the status texts even when the address stays the same. Only the port change sets
// addressChanged, and the reload shows nickname, port and password saved.
TEST_F(HostListTest, EditReplacesTheRowAndClearsItsStatusTexts) {
    addHosts(2);
    m_list.setColumnText(1, HostColumn::Online, "00:01:02");
    m_list.setColumnText(1, HostColumn::Connection, "已连接");
    m_list.setColumnText(1, HostColumn::Failures, "2");

    HostFields fields = *m_list.fieldsOf(1);
    fields.nickname = "renamed";
    fields.password = "new";
    const HostEditResult same = m_list.editHost(1, fields);
    EXPECT_EQ(same.status, HostStatus::Ok);
    EXPECT_FALSE(same.addressChanged);
    EXPECT_EQ(m_list.row(1)->columnText(HostColumn::Online), "");
    EXPECT_EQ(m_list.row(1)->columnText(HostColumn::Connection), "");

    fields.port = 2020;
    EXPECT_TRUE(m_list.editHost(1, fields).addressChanged);
    const auto rows = reloaded();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].nickname, "renamed");
    EXPECT_EQ(rows[1].address, "10.0.1.1:2020");
    EXPECT_EQ(rows[1].password(), "new");
}

// No focused row and an index past the end both give NotSelected. Giving row 1 the address of row
// 0 is a Duplicate and leaves row 1 unchanged.
TEST_F(HostListTest, EditRefusals) {
    addHosts(2);
    const HostFields first = *m_list.fieldsOf(0);
    EXPECT_EQ(m_list.editHost(std::nullopt, first).status, HostStatus::NotSelected);
    EXPECT_EQ(m_list.editHost(2, first).status, HostStatus::NotSelected);
    EXPECT_EQ(hostStatusText(HostStatus::NotSelected), "未选择!");
    EXPECT_EQ(m_list.editHost(1, first).status, HostStatus::Duplicate);
    EXPECT_EQ(m_list.row(1)->address, "10.0.1.1:2013");
}

// Refused renames leave the nickname as it was; only an accepted one is written to the file.
TEST_F(HostListTest, RenameInPlace) {
    addHosts(2);
    EXPECT_EQ(m_list.renameHost(1, ""), HostStatus::Ignored);
    EXPECT_EQ(m_list.renameHost(1, "a\nb"), HostStatus::InvalidCharacter);
    EXPECT_EQ(m_list.row(1)->nickname, "host 10.0.1.1");
    EXPECT_EQ(m_list.renameHost(1, "新名字"), HostStatus::Ok);
    EXPECT_EQ(reloaded().at(1).nickname, "新名字");
}

// Deleting row 2 of five shifts rows 3 and 4 down. Reloaded rows matching in order show U4 and U5
// moved to U3 and U4 and the old U5 removed, so the next add lands at U5.
TEST_F(HostListTest, DeleteRemovesTheRowAndClosesTheGap) {
    addHosts(5);
    EXPECT_EQ(m_list.deleteHost(std::nullopt), HostStatus::NotSelected);
    ASSERT_EQ(m_list.deleteHost(2), HostStatus::Ok);
    ASSERT_EQ(m_list.rowCount(), 4u);
    EXPECT_EQ(m_list.row(2)->address, "10.0.1.3:2013");
    const auto rows = reloaded();
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].address, m_list.row(i)->address);
    }
    // Adding after a delete uses the next key without leaving a gap.
    ASSERT_EQ(m_list.addHost(hostAt("10.0.3.1")), HostStatus::Ok);
    EXPECT_EQ(reloaded().at(4).address, "10.0.3.1:2013");
}

// setColumnText refuses an index past the end. The rename saves row 0, but its status text does
// not reach the file.
TEST_F(HostListTest, StatusColumnsAreNeverSaved) {
    addHosts(1);
    ASSERT_TRUE(m_list.setColumnText(0, HostColumn::Connection, "已连接"));
    EXPECT_FALSE(m_list.setColumnText(1, HostColumn::Connection, "已连接"));
    ASSERT_EQ(m_list.renameHost(0, "x"), HostStatus::Ok);
    EXPECT_EQ(reloaded().at(0).columnText(HostColumn::Connection), "");
}

// The rect switch reads as off when tesk.ini lacks it, and a separate list sees the stored value.
TEST_F(HostListTest, AutoRecordIsStored) {
    EXPECT_FALSE(m_list.autoRecord());
    ASSERT_EQ(m_list.setAutoRecord(true), HostStatus::Ok);
    MonitorProfile profile(m_ini.path());
    HostList list(profile);
    ASSERT_TRUE(list.load());
    EXPECT_TRUE(list.autoRecord());
}

} // namespace
} // namespace zv
