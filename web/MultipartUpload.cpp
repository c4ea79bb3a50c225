// Streaming reader of a multipart/form-data upload body: one file part, written as it arrives.
#include "web/MultipartUpload.h"

#include "web/HttpRequest.h"

#include <algorithm>

namespace zv {

namespace {

// Parses a multipart/form-data body piece by piece for a single file part. Opening finds the first
// boundary, PartHeader reads the part headers and checks the file name, Data writes content to a
// sink from the factory while holding back bytes that might begin the closing delimiter, and
// Epilogue ignores the rest. feed never reads past the declared Content-Length, so a following
// request stays in the input. m_window keeps unparsed bytes between calls; success needs Epilogue
// to be reached exactly when the declared length is used up.
constexpr size_t kMaxBoundary = 70;
constexpr size_t kMaxFileName = 255;
constexpr size_t kWindowReserve = 65536;

// Finds "boundary=" case-insensitively; a quoted value ends at the next quote, a plain one at CR,
// LF, ';', space or tab, so `multipart/form-data; boundary="abc"` yields "abc". Empty values and
// values longer than kMaxBoundary give nullopt.
std::optional<std::string> boundaryIn(std::string_view text) {
    constexpr std::string_view kKey = "boundary=";
    size_t at = std::string_view::npos;
    for (size_t i = 0; i + kKey.size() <= text.size(); ++i) {
        if (equalsIgnoreCase(text.substr(i, kKey.size()), kKey)) {
            at = i;
            break;
        }
    }
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view value = text.substr(at + kKey.size());
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        value = value.substr(0, value.find('"'));
    } else {
        value = value.substr(0, value.find_first_of("\r\n; \t"));
    }
    if (value.empty() || value.size() > kMaxBoundary) {
        return std::nullopt;
    }
    return std::string(value);
}

bool hasForbiddenPiece(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) {
        return true;
    }
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
            return true;
        }
    }
    return false;
}

} // namespace

// The Content-Type value is searched first; only without a boundary there is the whole raw header
// block searched.
std::optional<std::string> multipartBoundary(std::string_view contentType, std::string_view headerBlock) {
    if (auto boundary = boundaryIn(contentType)) {
        return boundary;
    }
    return boundaryIn(headerBlock);
}

std::optional<std::string> partFileName(std::string_view partHeader) {
    constexpr std::string_view kKey = "filename=\"";
    size_t at = 0;
    // "filename*=" is another parameter; only the plain one counts.
    while ((at = partHeader.find(kKey, at)) != std::string_view::npos) {
        if (at == 0 || partHeader[at - 1] == ' ' || partHeader[at - 1] == ';' || partHeader[at - 1] == '\t') {
            break;
        }
        ++at;
    }
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view name = partHeader.substr(at + kKey.size());
    const size_t close = name.find('"');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    name = name.substr(0, close);
    // Only the last path segment is kept: a name sent as "C:\docs\a.txt" becomes "a.txt".
    const size_t separator = name.find_last_of("\\/");
    if (separator != std::string_view::npos) {
        name.remove_prefix(separator + 1);
    }
    return std::string(name);
}

bool isSafeUploadName(std::string_view name) {
    if (name.size() > kMaxFileName) {
        return false;
    }
    // A name is checked as sent and after each round of percent-decoding, so that neither a
    // later decode nor a double-encoded form can turn it into a path.
    std::string text(name);
    // Example: "%252e%252e" decodes to "%2e%2e", then to "..", which is refused in the third
    // round; a name still changing after four decodes is refused as well.
    for (int round = 0; round < 4; ++round) {
        if (hasForbiddenPiece(text)) {
            return false;
        }
        std::string decoded = urlDecode(text);
        if (decoded == text) {
            return true;
        }
        text = std::move(decoded);
    }
    return false;
}

// m_opening is the first boundary line, which has no leading CRLF; m_delimiter includes it, so in
// "--B\r\nheaders\r\n\r\ndata\r\n--B--" the data ends just before "\r\n--B". An empty boundary or
// zero length fails at once.
MultipartUpload::MultipartUpload(std::string_view boundary, uint64_t contentLength, UploadSinkFactory factory)
    : m_opening("--" + std::string(boundary)), m_delimiter("\r\n--" + std::string(boundary)),
      m_contentLength(contentLength), m_remaining(contentLength), m_factory(std::move(factory)) {
    m_window.reserve(kWindowReserve + 2 * m_delimiter.size());
    if (boundary.empty() || contentLength == 0) {
        m_status = Status::Malformed;
        m_stage = Stage::Finished;
    }
}

MultipartUpload::~MultipartUpload() {
    // An unfinished upload closes its sink as failed; after success or fail the sink is already
    // reset, so finish runs only once.
    if (m_sink) {
        m_sink->finish(false);
    }
}

void MultipartUpload::fail(Status status) {
    m_status = status;
    m_stage = Stage::Finished;
    m_window.clear();
    if (m_sink) {
        m_sink->finish(false);
        m_sink.reset();
    }
}

// Writes the first count bytes of m_window and drops them only after a successful write; a sink
// failure fails the whole upload.
bool MultipartUpload::emit(size_t count) {
    if (count == 0) {
        return true;
    }
    if (!m_sink->write(std::span(reinterpret_cast<const uint8_t*>(m_window.data()), count))) {
        fail(Status::SinkFailed);
        return false;
    }
    m_fileBytes += count;
    m_window.erase(0, count);
    return true;
}

MultipartUpload::Status MultipartUpload::feed(std::span<const uint8_t>& input) {
    if (m_stage == Stage::Finished) {
        return m_status;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(input.size(), m_remaining));
    const std::span<const uint8_t> bytes = input.first(take);
    input = input.subspan(take);
    m_remaining -= take;
    consume(bytes);
    if (m_stage == Stage::Finished) {
        return m_status;
    }
    // Once the declared length is used up, the upload is Done only if the closing delimiter was
    // seen; otherwise it is Malformed.
    if (m_remaining == 0) {
        if (m_stage == Stage::Epilogue) {
            m_sink->finish(true);
            m_sink.reset();
            m_stage = Stage::Finished;
            m_status = Status::Done;
        } else {
            fail(Status::Malformed);
        }
    }
    return m_status;
}

void MultipartUpload::consume(std::span<const uint8_t> bytes) {
    // After the delimiter, further bytes (the "--" and any epilogue) are counted against the
    // length but not stored.
    if (m_stage == Stage::Epilogue) {
        return;
    }
    m_window.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    if (m_stage == Stage::Opening) {
        const std::string opening = m_opening + "\r\n";
        // Waits for a full opening line, so a short first chunk cannot fail the starts_with test.
        if (m_window.size() < opening.size()) {
            return;
        }
        size_t after = std::string::npos;
        if (m_window.starts_with(opening)) {
            after = opening.size();
        } else {
            // A preamble before the first boundary is allowed; it ends with CRLF.
            const size_t at = m_window.find(m_delimiter + "\r\n");
            if (at != std::string::npos) {
                after = at + m_delimiter.size() + 2;
            }
        }
        if (after == std::string::npos) {
            // With no boundary within kMaxPartHeader bytes the body counts as malformed, which
            // keeps m_window from growing without bound.
            if (m_window.size() > kMaxPartHeader) {
                fail(Status::Malformed);
            }
            return;
        }
        m_window.erase(0, after);
        m_stage = Stage::PartHeader;
    }

    if (m_stage == Stage::PartHeader) {
        const size_t end = m_window.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (m_window.size() > kMaxPartHeader) {
                fail(Status::Malformed);
            }
            return;
        }
        if (end > kMaxPartHeader) {
            fail(Status::Malformed);
            return;
        }
        auto name = partFileName(std::string_view(m_window).substr(0, end));
        if (!name) {
            fail(Status::Malformed);
            return;
        }
        if (!isSafeUploadName(*name)) {
            // A refused name is still kept in m_fileName so that it can be read after the failure.
            m_fileName = std::move(*name);
            fail(Status::BadName);
            return;
        }
        m_fileName = std::move(*name);
        // A missing factory and a null sink both count as SinkFailed.
        m_sink = m_factory ? m_factory(m_fileName) : nullptr;
        if (!m_sink) {
            fail(Status::SinkFailed);
            return;
        }
        m_window.erase(0, end + 4);
        m_stage = Stage::Data;
    }

    if (m_stage == Stage::Data) {
        const size_t at = m_window.find(m_delimiter);
        if (at != std::string::npos) {
            // Everything before the delimiter is file content; the delimiter and what follows are
            // dropped. If emit fails, fail has already finished the upload.
            if (emit(at)) {
                m_window.clear();
                m_stage = Stage::Epilogue;
            }
            return;
        }
        // Only the last delimiter-length-minus-one bytes can still turn out to start it.
        const size_t keep = std::min(m_window.size(), m_delimiter.size() - 1);
        // Example: boundary "B" gives the 5-byte delimiter "\r\n--B", so 4 trailing bytes are held
        // back and the rest is written.
        emit(m_window.size() - keep);
    }
}

} // namespace zv
