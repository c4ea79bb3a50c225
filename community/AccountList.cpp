// Account text parsing, rights of an account value and the local account check.
#include "community/AccountList.h"

#include "common/AccountKey.h"

#include <climits>

namespace zv {

namespace {

// Only space and tab count as blank; a trailing '\r' is removed separately in parse.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool isMark(char c) {
    return c == kUploadMark || c == kRemoteControlMark || c == kNoScreenMark;
}

// Counts every byte that is not a continuation byte (10xxxxxx), so the three bytes of one CJK
// character count as 1; the input is not validated.
std::size_t utf8CharCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

} // namespace

// Only the leading digits form the number, capped at INT_MAX after each step so a long run cannot
// overflow; "50+" gives 50 with upload, "abc" gives 0, and a mark anywhere in the value still
// counts.
AccountRights parseRights(std::string_view value) {
    AccountRights rights;
    long long visits = 0;
    for (std::size_t i = 0; i < value.size() && isDigit(value[i]); ++i) {
        visits = visits * 10 + (value[i] - '0');
        if (visits > INT_MAX) {
            visits = INT_MAX;
        }
    }
    rights.visitsPerDay = static_cast<int>(visits);
    rights.upload = value.find(kUploadMark) != std::string_view::npos;
    rights.remoteControl = value.find(kRemoteControlMark) != std::string_view::npos;
    rights.noScreen = value.find(kNoScreenMark) != std::string_view::npos;
    return rights;
}

// lineNumber counts blank lines too, so reported numbers match the lines of the text as the user
// sees it.
AccountMap AccountMap::parse(std::string_view accountText, std::vector<AccountLineProblem>* problems) {
    AccountMap map;
    auto report = [&](std::size_t lineNumber, AccountLineError error) {
        if (problems != nullptr) {
            problems->push_back({lineNumber, error});
        }
    };

    std::size_t lineNumber = 0;
    while (!accountText.empty()) {
        ++lineNumber;
        const std::size_t end = accountText.find('\n');
        std::string_view line = accountText.substr(0, end);
        // A last line without '\n' empties the remaining text, which ends the loop after this
        // line.
        accountText = end == std::string_view::npos ? std::string_view{} : accountText.substr(end + 1);
        // Only one trailing '\r' is removed, so "\r\n" and a lone "\n" end lines alike.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (trimBlanks(line).empty()) {
            continue;
        }

        // Splitting at the last '=' lets a password contain '=': "bob_a=b=5" gives left "bob_a=b"
        // and value "5".
        const std::size_t equals = line.rfind('=');
        if (equals == std::string_view::npos) {
            report(lineNumber, AccountLineError::MissingEquals);
            continue;
        }
        const std::string_view left = trimBlanks(line.substr(0, equals));
        const std::string_view value = trimBlanks(line.substr(equals + 1));

        // Splitting at the first '_' means "a_b_c=1" gives name "a" and password "b_c"; with no
        // '_' the password is empty.
        const std::size_t underscore = left.find('_');
        const std::string_view name = left.substr(0, underscore);
        const std::string_view password =
            underscore == std::string_view::npos ? std::string_view{} : left.substr(underscore + 1);
        if (name.empty()) {
            report(lineNumber, AccountLineError::EmptyName);
            continue;
        }
        if (value.empty() || !isDigit(value.front())) {
            report(lineNumber, AccountLineError::MissingVisits);
            continue;
        }
        std::size_t pos = 0;
        while (pos < value.size() && isDigit(value[pos])) {
            ++pos;
        }
        bool marksValid = true;
        // After the digits, only marks and blanks may follow; "5+x" is reported as UnknownMark and
        // left out.
        for (; pos < value.size(); ++pos) {
            if (!isMark(value[pos]) && !isBlank(value[pos])) {
                marksValid = false;
                break;
            }
        }
        if (!marksValid) {
            report(lineNumber, AccountLineError::UnknownMark);
            continue;
        }

        // emplace never overwrites, so the first line with a given key wins and each later one is
        // reported.
        if (!map.m_values.emplace(accountKey(name, password), std::string(value)).second) {
            report(lineNumber, AccountLineError::DuplicateKey);
        }
    }
    return map;
}

std::optional<std::string> AccountMap::lookup(std::string_view accountKey) const {
    const auto it = m_values.find(accountKey);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The stored value is parsed again on every call, not cached.
std::optional<AccountRights> AccountMap::rights(std::string_view accountKey) const {
    const auto it = m_values.find(accountKey);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return parseRights(it->second);
}

bool localAccountCheckRequired(bool onlyMyUsers, bool localGuard) {
    return onlyMyUsers && localGuard;
}

// The checks run in order: empty name, then field lengths, then the lookup. A 33-character name is
// refused without looking anything up, and an account with 0 visits is refused even though it
// exists.
LocalCheckResult checkLocalAccount(const AccountMap& accounts, std::string_view name,
                                   std::string_view password) {
    if (name.empty()) {
        return LocalCheckResult::NothingEntered;
    }
    // The dialog cannot hold longer texts; anything longer did not come from it.
    if (utf8CharCount(name) > kLocalCheckFieldMaxChars ||
        utf8CharCount(password) > kLocalCheckFieldMaxChars) {
        return LocalCheckResult::Refused;
    }
    const auto rights = accounts.rights(accountKey(name, password));
    if (!rights || rights->visitsPerDay == 0) {
        return LocalCheckResult::Refused;
    }
    return LocalCheckResult::Accepted;
}

} // namespace zv
