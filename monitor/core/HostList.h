// The monitor's host list: rows of nickname, address, credentials, check state and status columns,
// the add / edit / rename / delete commands with their checks, each change stored in tesk.ini at once.
#pragma once

#include "monitor/core/HostAddress.h"
#include "monitor/core/MonitorProfile.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

inline constexpr size_t kMaxCheckedHosts = 16;
// Field limits in characters.
inline constexpr size_t kMaxNicknameChars = 64;
inline constexpr size_t kMaxIpChars = 32;
inline constexpr size_t kMaxAccountChars = 32;
inline constexpr size_t kMaxPasswordChars = 30;
inline constexpr std::string_view kDefaultAccount = "nick";

// The status columns after nickname (0) and address (1). The connection client writes them;
// they are never saved.
enum class HostColumn { Online = 2, Connection = 3, Failures = 4 };

struct HostRow {
    std::string nickname;
    std::string address;     // "ip:port", the host's identity
    std::string credentials; // account "_" password
    bool checked = false;
    std::array<std::string, 3> statusColumns; // HostColumn::Online .. HostColumn::Failures

    // The credentials split at their first '_'.
    std::string account() const;
    std::string password() const;
    const std::string& columnText(HostColumn column) const;
};

// What the host dialog edits.
struct HostFields {
    std::string nickname;
    std::string ip;
    unsigned port = kDefaultHostPort;
    std::string account{kDefaultAccount};
    std::string password;
};

enum class HostStatus {
    Ok,
    NotSaved,         // the list changed but tesk.ini could not be written
    TooManyHosts,     // "已经超过设定个数"
    NotSelected,      // "未选择!"
    NicknameMissing,  // "请输入主机描述"
    IpMissing,        // "请输入IP地址"
    Duplicate,        // address + ",该IP已经在列表中，不能添加两个相同的主机!"
    FieldTooLong,     // beyond the field limits above
    PortOutOfRange,   // outside 80..65535
    BadAddress,       // a ':' or a control character in the IP: "地址错误"
    InvalidCharacter, // a line break or other control character, or a character GBK cannot hold
    Ignored,          // an empty in-place rename
};

// The message shown for a status; `address` is the address text of a Duplicate refusal.
std::string hostStatusText(HostStatus status, std::string_view address = {});

// The dialog's own checks, in the order it reports them (no duplicate check).
HostStatus validateHostFields(const HostFields& fields);

struct HostEditResult {
    HostStatus status = HostStatus::Ok;
    // The caller then closes the row's connections (or re-probes it when it is being probed).
    bool addressChanged = false;
};

// Lives on the monitor's window thread; the connection client writes the status columns through
// the same object. Row indices are 0-based; the row under key U<n> is row n-1.
class HostList {
  public:
    explicit HostList(MonitorProfile& profile);

    // Reads tesk.ini and fills the list from it; every loaded row is checked (the window then
    // focuses row 0). False when the file exists but cannot be read (the list is then empty).
    bool load();
    // Close-down: every row goes, the file stays as it is.
    void clear();

    size_t rowCount() const { return m_rows.size(); }
    // nullptr when row is out of range (a stale index from a posted message).
    const HostRow* row(size_t row) const;
    const std::vector<HostRow>& rows() const { return m_rows; }

    bool setColumnText(size_t row, HostColumn column, std::string_view text);

    bool setChecked(size_t row, bool checked);
    void checkAll();
    void invertChecks();
    // A click on the header: alternately checks and unchecks every row. Returns the new state.
    bool toggleAllFromHeader();
    // Checked rows counted from the top, at most kMaxCheckedHosts.
    size_t checkedCount() const;
    std::vector<size_t> checkedRows() const;

    // TooManyHosts once the list holds kMaxHosts rows: the add command opens no dialog then.
    HostStatus canAddHost() const;
    // The dialog's values for a new host: nickname "主机:<number of the new row>".
    HostFields newHostFields() const;
    // The dialog's values for editing a row; nullopt when out of range.
    std::optional<HostFields> fieldsOf(size_t row) const;

    // On Ok and NotSaved the row is appended, checked and cleared of status texts; on every other
    // status the list is unchanged and the dialog reopens with the same values (Duplicate) or
    // stays open.
    HostStatus addHost(const HostFields& fields);
    // row is the focused row, nullopt when none is focused.
    HostEditResult editHost(std::optional<size_t> row, const HostFields& fields);
    // In-place edit of the nickname; an empty text is Ignored.
    HostStatus renameHost(size_t row, std::string_view nickname);
    // The caller asks first (nickname + "\r\n是否删除该主机？", "删除主机"); afterwards it drops the
    // row's connections and moves the row indices of later rows' connections down by one.
    HostStatus deleteHost(std::optional<size_t> row);

    bool autoRecord() const { return m_autoRecord; }
    HostStatus setAutoRecord(bool on);

  private:
    bool isDuplicate(std::string_view address, std::optional<size_t> skipRow) const;
    bool saveRow(size_t row);

    MonitorProfile& m_profile;
    std::vector<HostRow> m_rows;
    bool m_headerChecked = false;
    bool m_autoRecord = false;
};

} // namespace zv
