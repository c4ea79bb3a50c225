// The "tesk hosts list|add|delete" command: the host list of tesk.ini from a terminal.
#include "monitor/core/HostsCommand.h"

#include "monitor/core/HostList.h"
#include "monitor/core/MonitorProfile.h"

#include <optional>
#include <string_view>

namespace zv {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage = "usage: tesk hosts list\n"
                                    "       tesk hosts add IP [PORT] [--nickname TEXT] [--account TEXT] "
                                    "[--password TEXT]\n"
                                    "       tesk hosts delete NUMBER\n";

// Decimal digits only; nullopt for anything else or a value beyond max.
std::optional<unsigned long> parseNumber(std::string_view text, unsigned long max) {
    // Nine digits at most keep value below 10^9, so it cannot overflow even a 32-bit unsigned
    // long; leading zeros are accepted, "0080" giving 80.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= max ? std::optional(value) : std::nullopt;
}

// Requires index < rowCount(), because the row pointer is dereferenced unchecked. The printed
// number is 1-based, the form that delete takes back.
void printRow(std::ostream& out, const HostList& list, size_t index) {
    const HostRow& row = *list.row(index);
    out << index + 1 << '\t' << row.nickname << '\t' << row.address << '\t' << row.account() << '\n';
}

int usage(std::ostream& err) {
    err << kUsage;
    return kExitUsage;
}

int refused(std::ostream& err, HostStatus status, std::string_view address = {}) {
    err << hostStatusText(status, address) << '\n';
    return kExitRefused;
}

int listHosts(const HostList& list, std::ostream& out) {
    for (size_t i = 0; i < list.rowCount(); ++i) {
        printRow(out, list, i);
    }
    return kExitOk;
}

int addHost(HostList& list, std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    // Checked before parsing, so a full list refuses even a malformed add.
    if (const HostStatus room = list.canAddHost(); room != HostStatus::Ok) {
        return refused(err, room);
    }
    // Starts from the add dialog's defaults, so every option left out keeps the value the dialog
    // would show.
    HostFields fields = list.newHostFields();
    bool haveIp = false;
    bool havePort = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Options may come anywhere among the words. A repeated one overwrites the earlier value,
        // and the following word is taken verbatim even if it starts with "--".
        if (arg == "--nickname" || arg == "--account" || arg == "--password") {
            if (i + 1 >= args.size()) {
                return usage(err);
            }
            std::string& target = arg == "--nickname"  ? fields.nickname
                                  : arg == "--account" ? fields.account
                                                       : fields.password;
            target = args[++i];
        } else if (arg.starts_with("--")) {
            return usage(err);
        } else if (!haveIp) {
            fields.ip = arg;
            haveIp = true;
        } else if (!havePort) {
            // Non-decimal text and values above kMaxHostPort are both reported as PortOutOfRange.
            // A value below 80 passes here and addHost refuses it.
            const auto port = parseNumber(arg, kMaxHostPort);
            if (!port) {
                return refused(err, HostStatus::PortOutOfRange);
            }
            fields.port = static_cast<unsigned>(*port);
            havePort = true;
        } else {
            return usage(err);
        }
    }
    if (!haveIp) {
        return usage(err);
    }
    // NotSaved also exits 1 here, although the row was appended in memory. The formatted address
    // feeds the Duplicate message.
    const HostStatus status = list.addHost(fields);
    if (status != HostStatus::Ok) {
        return refused(err, status, formatHostAddress(fields.ip, fields.port));
    }
    printRow(out, list, list.rowCount() - 1);
    return kExitOk;
}

int deleteHost(HostList& list, std::span<const std::string> args, std::ostream& err) {
    if (args.size() != 1) {
        return usage(err);
    }
    // Zero, non-digits or a number above kMaxHosts leave row empty, which deleteHost reports as
    // NotSelected.
    const auto number = parseNumber(args[0], kMaxHosts);
    std::optional<size_t> row;
    if (number && *number >= 1) {
        row = static_cast<size_t>(*number - 1);
    }
    const HostStatus status = list.deleteHost(row);
    return status == HostStatus::Ok ? kExitOk : refused(err, status);
}

} // namespace

int runHostsCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                    const std::string& iniPath) {
    if (args.empty()) {
        return usage(err);
    }
    const std::string_view verb = args[0];
    // The verb is checked before tesk.ini is read, so a usage error never reads the file.
    if (verb != "list" && verb != "add" && verb != "delete") {
        return usage(err);
    }
    MonitorProfile profile(iniPath);
    HostList list(profile);
    // A missing file loads as an empty list, so add works on a new path; only an existing file
    // that cannot be read fails.
    if (!list.load()) {
        err << "cannot read " << iniPath << '\n';
        return kExitRefused;
    }
    const std::span<const std::string> rest = args.subspan(1);
    if (verb == "list") {
        return rest.empty() ? listHosts(list, out) : usage(err);
    }
    if (verb == "add") {
        return addHost(list, rest, out, err);
    }
    // After the verb check, only delete remains.
    return deleteHost(list, rest, err);
}

} // namespace zv
