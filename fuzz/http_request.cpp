// Feeds arbitrary bytes in pieces through the HTTP session (headers, ranges, cookies, login, uploads).
#include "web/HttpRequest.h"
#include "web/HttpSession.h"
#include "web/MultipartUpload.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

using namespace zv;

// True for any name holding "..", '/', '\\' or a NUL byte. The explicit length 3 puts the NUL into
// the set, because a plain C string would end at it.
bool unsafe(std::string_view name) {
    return name.find("..") != std::string_view::npos ||
           name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// Counts the uploaded bytes; write turns false once the total reaches 1,000,000. For example,
// 999,999 bytes still pass, and one more byte refuses the upload.
class CountingSink : public UploadSink {
  public:
    bool write(std::span<const uint8_t> data) override {
        m_bytes += data.size();
        return m_bytes < 1'000'000;
    }
    void finish(bool) override {}

  private:
    size_t m_bytes = 0;
};

// Answers every callback with fixed values. The file lookup and the upload creation abort on an
// unsafe name, so the fuzzer reports any route that passes one through.
class FuzzContext : public WebContext {
  public:
    std::string viewerPage(bool, std::optional<std::string_view> user) override {
        return user ? std::string(*user) : std::string("page");
    }
    std::optional<std::string_view> builtinResource(BuiltinResource) override { return "x"; }
    std::string_view playerScriptName() const override { return "p.js"; }
    std::string_view flashViewerName() const override { return "f.swf"; }
    int loggedInViewerCount() const override { return 1; }
    std::time_t programFileTime() const override { return 1000; }
    std::string_view boundHostName() const override { return {}; }
    bool downloadsAllowed() const override { return true; }
    std::optional<SharedFileInfo> findSharedFile(std::string_view name) override {
        if (unsafe(name)) {
            std::abort(); // the routes must never ask for a path outside the shared directory
        }
        // The size grows with the name length, so different names give the ranges different file
        // sizes to work on.
        return SharedFileInfo{"/s/file", name.size() * 37, 1000};
    }
    bool accountMode() const override { return false; }
    bool mayUpload(std::string_view) override { return true; }
    bool checkWebLogin(std::string_view user, std::string_view) override {
        // Any user name up to kMaxWebUserName logs in, whatever the password.
        return user.size() <= kMaxWebUserName;
    }
    bool isAudioListener(uint32_t id, std::string_view) override { return id == 5; }
    std::unique_ptr<UploadSink> createUploadFile(std::string_view name, std::string_view) override {
        if (!isSafeUploadName(name) || unsafe(name)) {
            std::abort();
        }
        return std::make_unique<CountingSink>();
    }
};

// For each size, the resolved range must lie inside the file and a Partial range must not be
// empty. The sizes 0 and 1 << 40 test both ends.
void checkRanges(std::string_view text) {
    const RangeHeader header = parseRangeHeader(text);
    for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{1} << 40}) {
        const ByteRange range = resolveByteRange(header, size);
        if (range.first > size || range.length > size - range.first ||
            (range.kind == ByteRange::Kind::Partial && range.length == 0)) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) {
        return 0;
    }
    // The first byte picks the piece size: value % 16 from 1 to 15 feeds that many bytes per call,
    // and 0 feeds everything at once. For example, 0x23 gives 3-byte pieces.
    const size_t piece = data[0] % 16 == 0 ? size : data[0] % 16;
    const std::span<const uint8_t> all(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(all.data()), all.size());

    checkRanges(text);
    (void)formField(text, "uf");
    (void)multipartBoundary(text, text);
    // A file name that isSafeUploadName accepts must never hold "..", a separator or a NUL.
    if (auto name = partFileName(text); name && isSafeUploadName(*name) && unsafe(*name)) {
        std::abort();
    }

    FuzzContext context;
    LoginTokenStore tokens;
    HttpSession session(context, tokens);
    RequestEnvironment environment{"10.0.0.1", 2000, 3000};
    std::string out;
    size_t pos = 0;
    while (pos < all.size()) {
        std::span<const uint8_t> input = all.subspan(pos, std::min(piece, all.size() - pos));
        const size_t before = input.size();
        // feed shrinks `input` by what it consumed, so the difference in size moves pos forward.
        HttpSession::Event event = session.feed(input, environment, out);
        pos += before - input.size();
        // After a file is sent, the session keeps taking the rest of the stream.
        if (event == HttpSession::Event::SendFile) {
            continue;
        }
        // Any event other than NeedMore or SendFile ends the request stream.
        if (event != HttpSession::Event::NeedMore) {
            break;
        }
        if (input.empty() && before == 0) {
            break;
        }
    }
    return 0;
}
