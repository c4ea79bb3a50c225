// The shared-files section of the index page, its size texts and the upload forms.
#include "community/PortalPage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <vector>

namespace zv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSectionHeader = "[共享文件]：<br><ol>";
constexpr std::string_view kTableStart = "<table>";
constexpr std::string_view kSectionTrailer = "</ol></table><br>";

// Visitors who may upload get a visible button that clicks the hidden file input; choosing a file
// triggers onUpload().
constexpr std::string_view kUploadFormCanUpload =
    "<br><div align=right><form id=myfm method='post' enctype='multipart/form-data' action='upload'>"
    "<input type='file' name=uf id=uf style='display:none' onchange='onUpload();'>"
    "<input id=btup type=button value='上传文件' onclick='myfm.uf.click()'>&nbsp;</div></form>";
// A logged-in visitor without the upload right gets the form with only a hidden text input and no
// button.
constexpr std::string_view kUploadFormLoggedIn =
    "<br><div align=right><form id=myfm method='post' enctype='multipart/form-data' action='upload'>"
    "<input type='input' name=uf id=uf style='display:none;'></div></form>";

// Inserted in place of each byte that starts no valid sequence.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at text[i] (no overlongs, surrogates or values above
// U+10FFFF), 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    // low and high narrow the range allowed for the second byte: after E0 it must be A0..BF (no
    // overlongs), after ED 80..9F (no surrogates), after F0 90..BF, and after F4 80..8F (nothing
    // above U+10FFFF). Leads C0, C1 and F5..FF give 0, so ED A0 80 is rejected.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off at the end
    // of the text gives 0 instead of reading past it.
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// The two decimals are truncated, not rounded: 1536 bytes gives "1.50 K Bytes", and 1025 gives
// "1.00 K Bytes".
std::string sizeWithUnit(uint64_t bytes, uint64_t unit, const char* unitName) {
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%02" PRIu64 " %s Bytes", bytes / unit,
                  (bytes % unit) * 100 / unit, unitName);
    return text;
}

// The link target is the percent-encoded name, escaped for the attribute; the visible text is the
// escaped raw name.
void appendRow(std::string& rows, std::string_view name, uint64_t bytes) {
    rows += "<tr><td><LI><a target='_blank' href='";
    rows += htmlEscape(percentEncodeName(name));
    rows += "'>";
    rows += htmlEscape(name);
    rows += "</a></td><td>";
    rows += sizeText(bytes);
    rows += "</td></tr>\r\n";
}

struct DirectoryFile {
    std::string name;
    uint64_t bytes = 0;
    bool operator<(const DirectoryFile& other) const { return name < other.name; }
};

// The first `wanted` files of the shared directory in name order; a huge directory is thinned
// as it is read, so memory stays bounded.
std::vector<DirectoryFile> firstDirectoryFiles(const SharedFileList& files, std::size_t wanted) {
    std::vector<DirectoryFile> found;
    if (wanted == 0 || files.sharedDirectory().empty()) {
        return found;
    }
    // nth_element moves the `wanted` smallest names to the front, in no order, and the rest are
    // dropped; sorting waits until the end.
    const auto keepFirst = [&] {
        if (found.size() > wanted) {
            std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(wanted), found.end());
            found.resize(wanted);
        }
    };
    std::error_code error;
    fs::directory_iterator it(files.sharedDirectory(), error);
    // An iteration error ends the loop silently, and the files gathered so far are still returned.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code statusError;
        // Links are left out: a link may lead out of the directory, and the download refuses those.
        if (!entry.is_regular_file(statusError) || entry.is_symlink(statusError)) {
            continue;
        }
        std::string name = entry.path().filename().string();
        // Skips hidden names, the index page, names isPlainSharedName rejects, and names for which
        // files.find gives a result, since those already have rows of their own.
        if (name.starts_with('.') || name == kIndexPageName || !isPlainSharedName(name) || files.find(name)) {
            continue;
        }
        // A size that cannot be read is recorded as 0, and unlike list entries such a file is
        // still shown.
        const uintmax_t bytes = entry.file_size(statusError);
        found.push_back({std::move(name), statusError ? 0 : static_cast<uint64_t>(bytes)});
        // Thinning at four times the wanted count bounds memory: with wanted 10, the vector is cut
        // back to 10 each time it reaches 40.
        if (found.size() >= 4 * wanted) {
            keepFirst();
        }
    }
    keepFirst();
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

// The limits are inclusive: 1024 gives "1024 Bytes", 1025 gives "1.00 K Bytes", and exactly
// 1048576 gives "1024.00 K Bytes".
std::string sizeText(uint64_t bytes) {
    constexpr uint64_t kKiB = 1024;
    constexpr uint64_t kMiB = 1024 * kKiB;
    constexpr uint64_t kGiB = 1024 * kMiB;
    if (bytes <= kKiB) {
        return std::to_string(bytes) + " Bytes";
    }
    if (bytes <= kMiB) {
        return sizeWithUnit(bytes, kKiB, "K");
    }
    if (bytes <= kGiB) {
        return sizeWithUnit(bytes, kMiB, "M");
    }
    return sizeWithUnit(bytes, kGiB, "G");
}

// Valid multibyte sequences are copied unchanged and each invalid byte becomes one replacement
// character; "a<" followed by 0xFF gives "a&lt;" and the replacement character.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            out += kReplacementCharacter;
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (text[i]) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += text[i];
            break;
        }
        ++i;
    }
    return out;
}

// Letters, digits and "-._~" are kept; every other byte, including each byte of a UTF-8 character,
// becomes %XX in upper-case hex, so a space becomes "%20".
std::string percentEncodeName(std::string_view name) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        }
    }
    return out;
}

// List entries come first, in list order, with zero-size ones skipped; directory files then fill
// the rows left up to kMaxPortalRows. The list rows themselves are not capped.
std::string sharedFilesSection(const SharedFileList& files) {
    std::string rows;
    std::size_t rowCount = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const uint64_t bytes = files.size(i);
        if (bytes == 0) {
            continue;
        }
        appendRow(rows, SharedFileList::entryName(files.entries()[i]), bytes);
        ++rowCount;
    }
    // When the list alone reaches the limit, room is 0 and the directory is not read at all.
    const std::size_t room = rowCount < kMaxPortalRows ? kMaxPortalRows - rowCount : 0;
    for (const DirectoryFile& file : firstDirectoryFiles(files, room)) {
        appendRow(rows, file.name, file.bytes);
        ++rowCount;
    }
    // Without any row the whole section, header included, is left out.
    if (rowCount == 0) {
        return {};
    }
    std::string section;
    section.reserve(kSectionHeader.size() + kTableStart.size() + rows.size() + kSectionTrailer.size());
    section += kSectionHeader;
    section += kTableStart;
    section += rows;
    section += kSectionTrailer;
    return section;
}

std::string_view uploadForm(VisitorLogin login) {
    switch (login) {
    case VisitorLogin::CanUpload:
        return kUploadFormCanUpload;
    case VisitorLogin::LoggedIn:
        return kUploadFormLoggedIn;
    case VisitorLogin::None:
        break;
    }
    return {};
}

// With listing off no file section is built, and CanUpload is lowered to LoggedIn, so no upload
// button appears; a visitor with no login gets nothing.
std::string portalAdditions(const SharedFileList& files, bool fileListing, VisitorLogin login) {
    if (!fileListing) {
        return std::string(
            uploadForm(login == VisitorLogin::None ? VisitorLogin::None : VisitorLogin::LoggedIn));
    }
    std::string additions = sharedFilesSection(files);
    additions += uploadForm(login);
    return additions;
}

} // namespace zv
