// What the index page gets for the current visitor: the shared-files section and the upload form.
#pragma once

#include "community/SharedFileList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// From the login cookie.
enum class VisitorLogin {
    None = 0,      // the page offers the login form instead
    LoggedIn = 1,  // a form without a usable input, so the page's script finds it
    CanUpload = 2, // the account has the "+" mark
};

inline constexpr std::size_t kMaxPortalRows = 64;
// Never listed from the shared directory.
inline constexpr std::string_view kIndexPageName = "index.htm";

// "1024 Bytes", "1.50 K Bytes", "1024.00 M Bytes", "2.00 G Bytes": the whole units, then the
// remainder in hundredths of the unit, rounded down.
std::string sizeText(uint64_t bytes);

// Text and attribute values: & < > " ' as entities, and every byte sequence that is not UTF-8
// as U+FFFD, so a strange file name cannot break the page.
std::string htmlEscape(std::string_view text);
// A name as a relative link: every byte other than A-Z a-z 0-9 - . _ ~ as %XX. The web server
// decodes it once and hands it to SharedFileList::resolveSharedName.
std::string percentEncodeName(std::string_view name);

// "[共享文件]：<br><ol><table>" + rows + "</ol></table><br>", or "" when there is no row. Rows: the
// listed files that exist and are not empty, in list order, then the regular files of the shared
// directory in name order (hidden ones, index.htm and names the list already shows left out)
// while fewer than 64 rows exist.
std::string sharedFilesSection(const SharedFileList& files);

// The upload form added after the section; empty for VisitorLogin::None.
std::string_view uploadForm(VisitorLogin login);

// Everything the page gets: with file listing on, the section and the form of the visitor's
// state; with it off, no section, and any logged-in visitor gets the LoggedIn form.
std::string portalAdditions(const SharedFileList& files, bool fileListing, VisitorLogin login);

} // namespace zv
