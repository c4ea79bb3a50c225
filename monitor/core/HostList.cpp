// The monitor's host list: rows of nickname, address, credentials, check state and status columns,
// the add / edit / rename / delete commands with their checks, each change stored in tesk.ini at once.
#include "monitor/core/HostList.h"

#include "common/Text.h"
#include "monitor/core/HostTexts.h"

#include <algorithm>
#include <cstdint>

namespace zv {

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so "主机" is six bytes but
// counts as 2.
size_t characterCount(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// Catches bytes below 0x20 and DEL; the bytes of multibyte UTF-8 characters are all 0x80 or above
// and pass.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

// Everything is stored in GBK: a character it cannot hold would come back as '?'.
bool survivesGbk(std::string_view utf8) {
    return gbkToUtf8(utf8ToGbk(utf8)) == utf8;
}

// A line feed would split the stored entry in the wrong place; other control characters are
// refused with it since no dialog field can hold them.
bool isStorableText(std::string_view text) {
    return !hasControlCharacter(text) && survivesGbk(text);
}

// Runs the same nickname checks as validateHostFields, in the same order, for renames that touch
// only this field.
HostStatus validateNickname(std::string_view nickname) {
    if (nickname.empty()) {
        return HostStatus::NicknameMissing;
    }
    if (characterCount(nickname) > kMaxNicknameChars) {
        return HostStatus::FieldTooLong;
    }
    if (!isStorableText(nickname)) {
        return HostStatus::InvalidCharacter;
    }
    return HostStatus::Ok;
}

size_t columnIndex(HostColumn column) {
    // Status columns are numbered from Online, which maps to index 0 of statusColumns, and the
    // rest follow in enum order.
    return static_cast<size_t>(column) - static_cast<size_t>(HostColumn::Online);
}

std::string defaultNickname(size_t number) {
    // With three rows a new host is offered "主机:4"; the number follows the row count, so after a
    // deletion it can repeat an existing nickname.
    return "主机:" + std::to_string(number);
}

} // namespace

std::string HostRow::account() const {
    // Both accessors split the credential text again each time; text without '_' gives an empty
    // account and an empty password.
    const auto split = splitCredentials(credentials);
    return split ? split->account : std::string();
}

std::string HostRow::password() const {
    const auto split = splitCredentials(credentials);
    return split ? split->password : std::string();
}

const std::string& HostRow::columnText(HostColumn column) const {
    return statusColumns[columnIndex(column)];
}

std::string hostStatusText(HostStatus status, std::string_view address) {
    switch (status) {
    case HostStatus::Ok:
    case HostStatus::Ignored:
        return {};
    case HostStatus::NotSaved:
        return std::string(hosttext::kNotSaved);
    case HostStatus::TooManyHosts:
        return std::string(hosttext::kTooManyHosts);
    case HostStatus::NotSelected:
        return std::string(hosttext::kNotSelected);
    case HostStatus::NicknameMissing:
        return std::string(hosttext::kNicknameMissing);
    case HostStatus::IpMissing:
        return std::string(hosttext::kIpMissing);
    case HostStatus::Duplicate:
        return std::string(address) + std::string(hosttext::kDuplicateSuffix);
    case HostStatus::FieldTooLong:
        return std::string(hosttext::kFieldTooLong);
    case HostStatus::PortOutOfRange:
        return std::string(hosttext::kPortOutOfRange);
    case HostStatus::BadAddress:
        return std::string(hosttext::kBadAddress);
    case HostStatus::InvalidCharacter:
        return std::string(hosttext::kInvalidCharacter);
    }
    // Reached only for a value outside the listed enumerators, which gets no text.
    return {};
}

// Checks run in a fixed order and the first failure wins: missing nickname or IP, then lengths,
// port range, address form, and characters.
HostStatus validateHostFields(const HostFields& fields) {
    if (fields.nickname.empty()) {
        return HostStatus::NicknameMissing;
    }
    if (fields.ip.empty()) {
        return HostStatus::IpMissing;
    }
    // Limits count characters, not bytes, so a nickname in Chinese gets the same allowance as an
    // ASCII one.
    if (characterCount(fields.nickname) > kMaxNicknameChars || characterCount(fields.ip) > kMaxIpChars ||
        characterCount(fields.account) > kMaxAccountChars ||
        characterCount(fields.password) > kMaxPasswordChars) {
        return HostStatus::FieldTooLong;
    }
    // kMinHostPort is 80, so ports 1 to 79 are refused here, although parseHostEndpoint accepts
    // them from stored text.
    if (fields.port < kMinHostPort || fields.port > kMaxHostPort) {
        return HostStatus::PortOutOfRange;
    }
    // The address text is split at its first ':', so the IP cannot hold one.
    if (fields.ip.find(':') != std::string::npos || hasControlCharacter(fields.ip)) {
        return HostStatus::BadAddress;
    }
    // The password is checked only for NUL and GBK: its enciphered form keeps line feeds away from
    // the entry separators, but a NUL would end it early when deciphered.
    if (!isStorableText(fields.nickname) || !survivesGbk(fields.ip) || !isStorableText(fields.account) ||
        fields.password.find('\0') != std::string::npos || !survivesGbk(fields.password)) {
        return HostStatus::InvalidCharacter;
    }
    return HostStatus::Ok;
}

HostList::HostList(MonitorProfile& profile) : m_profile(profile) {}

bool HostList::load() {
    m_rows.clear();
    // The profile's result is returned, but the rows are rebuilt from whatever hosts it holds
    // afterward.
    const bool readable = m_profile.load();
    for (HostEntry& entry : m_profile.hosts()) {
        HostRow row;
        row.nickname = std::move(entry.nickname);
        row.address = std::move(entry.address);
        // The stored account and password are joined back into one credential text, which saveRow
        // splits again.
        row.credentials = joinCredentials(entry.account, entry.password);
        // Every loaded host starts checked; the header toggle flag keeps its previous value.
        row.checked = true;
        m_rows.push_back(std::move(row));
    }
    m_autoRecord = m_profile.autoRecord();
    return readable;
}

void HostList::clear() {
    m_rows.clear();
}

const HostRow* HostList::row(size_t row) const {
    return row < m_rows.size() ? &m_rows[row] : nullptr;
}

bool HostList::setColumnText(size_t row, HostColumn column, std::string_view text) {
    if (row >= m_rows.size()) {
        return false;
    }
    // Status text lives only in memory and is never passed to the profile.
    m_rows[row].statusColumns[columnIndex(column)] = text;
    return true;
}

bool HostList::setChecked(size_t row, bool checked) {
    if (row >= m_rows.size()) {
        return false;
    }
    m_rows[row].checked = checked;
    return true;
}

void HostList::checkAll() {
    for (HostRow& row : m_rows) {
        row.checked = true;
    }
}

void HostList::invertChecks() {
    for (HostRow& row : m_rows) {
        row.checked = !row.checked;
    }
}

bool HostList::toggleAllFromHeader() {
    // The header flag changes only here, so it does not follow checkAll, invertChecks or
    // setChecked; each click sets every row to the flipped flag, whatever the rows held before.
    m_headerChecked = !m_headerChecked;
    for (HostRow& row : m_rows) {
        row.checked = m_headerChecked;
    }
    return m_headerChecked;
}

size_t HostList::checkedCount() const {
    return checkedRows().size();
}

std::vector<size_t> HostList::checkedRows() const {
    std::vector<size_t> checked;
    // Stops after kMaxCheckedHosts indices, so later checked rows are left out and checkedCount
    // never exceeds that limit.
    for (size_t i = 0; i < m_rows.size() && checked.size() < kMaxCheckedHosts; ++i) {
        if (m_rows[i].checked) {
            checked.push_back(i);
        }
    }
    return checked;
}

HostStatus HostList::canAddHost() const {
    return m_rows.size() >= kMaxHosts ? HostStatus::TooManyHosts : HostStatus::Ok;
}

HostFields HostList::newHostFields() const {
    HostFields fields;
    // Only the nickname is filled; the other fields keep HostFields' defaults.
    fields.nickname = defaultNickname(m_rows.size() + 1);
    return fields;
}

std::optional<HostFields> HostList::fieldsOf(size_t row) const {
    if (row >= m_rows.size()) {
        return std::nullopt;
    }
    const HostRow& source = m_rows[row];
    HostAddressParts address = splitHostAddress(source.address);
    HostFields fields;
    fields.nickname = source.nickname;
    fields.ip = std::move(address.ip);
    fields.port = address.port;
    fields.account = source.account();
    fields.password = source.password();
    return fields;
}

HostStatus HostList::addHost(const HostFields& fields) {
    // Room is checked before validation, so a full list reports TooManyHosts whatever the fields
    // hold.
    if (const HostStatus room = canAddHost(); room != HostStatus::Ok) {
        return room;
    }
    if (const HostStatus valid = validateHostFields(fields); valid != HostStatus::Ok) {
        return valid;
    }
    HostRow row;
    row.nickname = fields.nickname;
    row.address = formatHostAddress(fields.ip, fields.port);
    if (isDuplicate(row.address, std::nullopt)) {
        return HostStatus::Duplicate;
    }
    row.credentials = joinCredentials(fields.account, fields.password);
    row.checked = true;
    // The row is appended before saving and stays in the list when the write fails; the caller
    // then sees NotSaved.
    m_rows.push_back(std::move(row));
    return saveRow(m_rows.size() - 1) ? HostStatus::Ok : HostStatus::NotSaved;
}

HostEditResult HostList::editHost(std::optional<size_t> row, const HostFields& fields) {
    if (!row || *row >= m_rows.size()) {
        return {HostStatus::NotSelected, false};
    }
    if (const HostStatus valid = validateHostFields(fields); valid != HostStatus::Ok) {
        return {valid, false};
    }
    std::string address = formatHostAddress(fields.ip, fields.port);
    // The edited row is skipped, so keeping its own address does not count as a duplicate.
    if (isDuplicate(address, row)) {
        return {HostStatus::Duplicate, false};
    }
    HostRow& target = m_rows[*row];
    const bool addressChanged = address != target.address;
    target.nickname = fields.nickname;
    target.address = std::move(address);
    target.credentials = joinCredentials(fields.account, fields.password);
    // The Online and Connection texts describe the old settings and are cleared; addressChanged
    // tells the caller whether the address itself moved.
    target.statusColumns[columnIndex(HostColumn::Online)].clear();
    target.statusColumns[columnIndex(HostColumn::Connection)].clear();
    return {saveRow(*row) ? HostStatus::Ok : HostStatus::NotSaved, addressChanged};
}

HostStatus HostList::renameHost(size_t row, std::string_view nickname) {
    if (row >= m_rows.size()) {
        return HostStatus::NotSelected;
    }
    // An empty name counts as no change and is caught before validation would report it as
    // missing.
    if (nickname.empty()) {
        return HostStatus::Ignored;
    }
    if (const HostStatus valid = validateNickname(nickname); valid != HostStatus::Ok) {
        return valid;
    }
    m_rows[row].nickname = nickname;
    return saveRow(row) ? HostStatus::Ok : HostStatus::NotSaved;
}

HostStatus HostList::deleteHost(std::optional<size_t> row) {
    if (!row || *row >= m_rows.size()) {
        return HostStatus::NotSelected;
    }
    // The stored entry is removed first; the row leaves the list even when that fails, and later
    // rows move up one index.
    const bool saved = m_profile.removeHost(*row);
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(*row));
    return saved ? HostStatus::Ok : HostStatus::NotSaved;
}

HostStatus HostList::setAutoRecord(bool on) {
    m_autoRecord = on;
    // The in-memory flag changes even when storing it fails.
    return m_profile.setAutoRecord(on) ? HostStatus::Ok : HostStatus::NotSaved;
}

bool HostList::isDuplicate(std::string_view address, std::optional<size_t> skipRow) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // Comparing the index with the optional matches only when skipRow holds that index, so
        // nullopt skips no row.
        if (i != skipRow && m_rows[i].address == address) {
            return true;
        }
    }
    return false;
}

bool HostList::saveRow(size_t row) {
    const HostRow& source = m_rows[row];
    // Credentials are split again at the first '_'; joinCredentials always inserts one, so this
    // fails only for text that lacks it.
    const auto credentials = splitCredentials(source.credentials);
    if (!credentials) {
        return false;
    }
    // The write goes to the row's index, the same position deleteHost passes to removeHost.
    return m_profile.writeHost(
        row, HostEntry{source.nickname, source.address, credentials->account, credentials->password});
}

} // namespace zv
