// Fuzz target: arbitrary bytes as the account text of the user-management page.
#include "common/AccountKey.h"
#include "community/AccountList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::size_t kMaxInput = 1 << 14;
    if (size > kMaxInput) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<zv::AccountLineProblem> problems;
    const zv::AccountMap accounts = zv::AccountMap::parse(text, &problems);
    for (const auto& [key, value] : accounts.values()) {
        // Every kept line has a name, starts its value with a number and reads back by its key.
        if (key.empty() || value.empty() || value.front() < '0' || value.front() > '9' ||
            accounts.lookup(key) != value) {
            std::abort();
        }
        const zv::AccountRights rights = zv::parseRights(value);
        if (rights.visitsPerDay < 0) {
            std::abort();
        }
    }
    for (const auto& problem : problems) {
        if (problem.lineNumber == 0) {
            std::abort();
        }
    }
    // The local check with the text's first line split at a TAB as name and password.
    const std::string_view firstLine = text.substr(0, text.find('\n'));
    const std::size_t tab = firstLine.find('\t');
    const std::string_view name = firstLine.substr(0, tab);
    const std::string_view password =
        tab == std::string_view::npos ? std::string_view{} : firstLine.substr(tab + 1);
    (void)zv::checkLocalAccount(accounts, name, password);
    return 0;
}
