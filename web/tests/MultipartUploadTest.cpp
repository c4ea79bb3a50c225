// Multipart upload parsing in one piece and byte by byte, boundaries, and file-name safety.
#include "web/MultipartUpload.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// Records what the sink received; finishCalls lets tests check that finish ran exactly once.
struct MemoryFile {
    std::string name;
    std::string data;
    int finishCalls = 0;
    bool complete = false;
};

class MemorySink : public UploadSink {
  public:
    explicit MemorySink(MemoryFile& file) : m_file(file) {}
    bool write(std::span<const uint8_t> data) override {
        m_file.data.append(reinterpret_cast<const char*>(data.data()), data.size());
        return true;
    }
    void finish(bool complete) override {
        ++m_file.finishCalls;
        m_file.complete = complete;
    }

  private:
    MemoryFile& m_file;
};

constexpr std::string_view kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

// One part named "uf"; the CRLF before the closing delimiter belongs to the delimiter, not to the
// file data.
std::string body(std::string_view fileData, std::string_view fileName = "C:\\Users\\x\\report.txt") {
    std::string text = "--" + std::string(kBoundary) + "\r\n";
    text += "Content-Disposition: form-data; name=\"uf\"; filename=\"" + std::string(fileName) + "\"\r\n";
    text += "Content-Type: application/octet-stream\r\n\r\n";
    text += fileData;
    text += "\r\n--" + std::string(kBoundary) + "--\r\n";
    return text;
}

// File data that holds near-misses of the delimiter and a bare CRLF at the end.
std::string trickyData() {
    // Each piece is a partial delimiter match, two dashes with the first 10 boundary characters, a
    // lone dash, and the boundary short one character then X, that the parser must give back as
    // data.
    std::string data = "line one\r\n--";
    data += std::string(kBoundary.substr(0, 10));
    data += "\r\n-\r\n--" + std::string(kBoundary.substr(0, kBoundary.size() - 1)) + "X";
    // 3000 filler bytes carry the partial matches across many piece edges.
    data += std::string(3000, '\x7f');
    // The explicit length keeps the NUL, and the trailing CRLF sits right before the delimiter's
    // own CRLF.
    data += std::string("\0\r\n", 3);
    return data;
}

struct Outcome {
    MultipartUpload::Status status;
    MemoryFile file;
    std::string left; // input the upload did not take
};

// Feeds stream in pieces until the first status other than NeedMore; left is whatever the upload
// did not consume.
Outcome run(const std::string& bodyText, uint64_t contentLength, const std::string& after, size_t piece) {
    Outcome outcome{MultipartUpload::Status::NeedMore, {}, {}};
    // The factory gets the cleaned file name and returns a sink writing into outcome.file.
    MultipartUpload upload(kBoundary, contentLength, [&](std::string_view name) {
        outcome.file.name = name;
        return std::make_unique<MemorySink>(outcome.file);
    });
    const std::string stream = bodyText + after;
    size_t pos = 0;
    while (pos < stream.size()) {
        const size_t size = std::min(piece, stream.size() - pos);
        std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(stream.data()) + pos, size);
        outcome.status = upload.feed(input);
        // Only consumed bytes advance pos, so bytes the upload gave back show up in left.
        pos += size - input.size();
        if (outcome.status != MultipartUpload::Status::NeedMore) {
            break;
        }
    }
    outcome.left = stream.substr(pos);
    return outcome;
}

class MultipartPieces : public testing::TestWithParam<size_t> {};

TEST_P(MultipartPieces, FileEndsBeforeClosingBoundary) {
    const std::string data = trickyData();
    const std::string text = body(data);
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    // Content-Length equals the body, so the upload stops there and the following request is
    // untouched.
    const Outcome outcome = run(text, text.size(), next, GetParam());
    EXPECT_EQ(outcome.status, MultipartUpload::Status::Done);
    // The Windows path in the header is cut to the part after the last separator.
    EXPECT_EQ(outcome.file.name, "report.txt");
    EXPECT_EQ(outcome.file.data, data);
    EXPECT_EQ(outcome.file.finishCalls, 1);
    EXPECT_TRUE(outcome.file.complete);
    // The bytes behind the body start the next request.
    EXPECT_EQ(outcome.left, next);
}

TEST_P(MultipartPieces, BodyCutBeforeBoundaryFails) {
    const std::string text = body("payload");
    // Cutting at the closing delimiter with a matching Content-Length ends the body mid-file.
    const size_t cut = text.find("\r\n--" + std::string(kBoundary) + "--");
    const Outcome outcome = run(text.substr(0, cut), cut, "", GetParam());
    EXPECT_EQ(outcome.status, MultipartUpload::Status::Malformed);
    EXPECT_EQ(outcome.file.finishCalls, 1);
    // The sink is still finished exactly once, reporting incomplete.
    EXPECT_FALSE(outcome.file.complete);
}

TEST_P(MultipartPieces, EmptyFile) {
    const std::string text = body("");
    const Outcome outcome = run(text, text.size(), "", GetParam());
    EXPECT_EQ(outcome.status, MultipartUpload::Status::Done);
    EXPECT_EQ(outcome.file.data, "");
}

INSTANTIATE_TEST_SUITE_P(Pieces, MultipartPieces, testing::Values(size_t{1}, size_t{7}, size_t{1} << 20));

TEST(MultipartUpload, ContentLengthLongerThanBodyTakesTheFollowingBytes) {
    // The client said more than it sent: what follows is body, never a request.
    const std::string text = body("abc");
    // Content-Length is 5 bytes longer than the body, so the upload takes "GET /" from the next
    // request and leaves the rest.
    const Outcome outcome = run(text, text.size() + 5, "GET /x HTTP/1.1\r\n\r\n", 1 << 20);
    EXPECT_EQ(outcome.status, MultipartUpload::Status::Done);
    EXPECT_EQ(outcome.file.data, "abc");
    EXPECT_EQ(outcome.left, "x HTTP/1.1\r\n\r\n");
}

TEST(MultipartUpload, MissingOpeningBoundaryIsMalformed) {
    const std::string text =
        "--other\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\nx\r\n--other--\r\n";
    const Outcome outcome = run(text, text.size(), "", 1 << 20);
    EXPECT_EQ(outcome.status, MultipartUpload::Status::Malformed);
    EXPECT_EQ(outcome.file.finishCalls, 0);
}

TEST(MultipartUpload, PartWithoutFileNameIsMalformed) {
    std::string text = "--" + std::string(kBoundary) +
                       "\r\nContent-Disposition: form-data; name=\"uf\"\r\n\r\nx\r\n--" +
                       std::string(kBoundary) + "--\r\n";
    EXPECT_EQ(run(text, text.size(), "", 1 << 20).status, MultipartUpload::Status::Malformed);
}

TEST(MultipartUpload, FailingSinkStops) {
    const std::string text = body(std::string(100, 'x'));
    // A factory that returns nullptr makes the upload report SinkFailed instead of writing.
    MultipartUpload upload(kBoundary, text.size(), [](std::string_view) { return nullptr; });
    std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(upload.feed(input), MultipartUpload::Status::SinkFailed);
}

TEST(MultipartBoundary, FromContentTypeOrHeaders) {
    // Quoted values are unquoted, a value ends at ';', and the parameter name matches in any case.
    EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=abc"), "abc");
    EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=\"a b\"; x=1"), "a b");
    EXPECT_EQ(multipartBoundary("multipart/form-data; BOUNDARY=abc;charset=x"), "abc");
    // With an empty content type the second argument, raw header lines, is searched instead.
    EXPECT_EQ(multipartBoundary("", "X: 1\r\nY: boundary=zz\r\n"), "zz");
    EXPECT_FALSE(multipartBoundary("multipart/form-data"));
    EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary="));
    // A missing or empty boundary, or one of 71 characters, gives no boundary.
    EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'b')));
}

TEST(PartFileName, AfterLastSeparator) {
    EXPECT_EQ(partFileName("Content-Disposition: form-data; name=\"uf\"; filename=\"C:\\a\\b.doc\""),
              "b.doc");
    // filename* is passed over for the plain filename, and a value with no closing quote yields
    // nothing.
    EXPECT_EQ(partFileName("Content-Disposition: form-data; filename=\"dir/sub/c.txt\""), "c.txt");
    EXPECT_EQ(partFileName("Content-Disposition: form-data; filename*=\"x\"; filename=\"y\""), "y");
    EXPECT_FALSE(partFileName("Content-Disposition: form-data; filename=\"open"));
}

// ---- Traversal corpus ------------------------------------------------------------------------

// What an accepted name must never be or contain, judged independently of the code under test.
bool leavesDirectory(const std::string& name) {
    // Up to four rounds of percent-decoding, each checked before and after, catch forms encoded up
    // to three times, such as %25252e.
    std::string decoded = name;
    for (int round = 0; round < 4; ++round) {
        std::string next;
        for (size_t i = 0; i < decoded.size(); ++i) {
            // An escape counts only when two hex digits follow; otherwise the '%' is copied as is.
            if (decoded[i] == '%' && i + 2 < decoded.size() &&
                isxdigit(static_cast<unsigned char>(decoded[i + 1])) &&
                isxdigit(static_cast<unsigned char>(decoded[i + 2]))) {
                next += static_cast<char>(std::stoi(decoded.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                next += decoded[i];
            }
        }
        for (const std::string& text : {decoded, next}) {
            // Empty, ".", any "..", or any slash, backslash, colon or NUL counts as leaving the
            // directory.
            if (text.empty() || text == "." || text.find("..") != std::string::npos ||
                text.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) {
                return true;
            }
        }
        decoded = next;
    }
    return false;
}

std::vector<std::string> traversalCorpus() {
    // Plain, mixed-separator, percent-encoded, double- and triple-encoded, NUL, drive-letter,
    // line-break and control-byte forms, plus a 300-byte name.
    std::vector<std::string> corpus = {
        "..",
        ".",
        "../x",
        "..\\x",
        "../../etc/passwd",
        "..\\..\\windows\\win.ini",
        "a/../../b",
        "%2e%2e",
        "%2E%2E",
        "%2e%2e%2fx",
        "%2e%2e/x",
        "..%2fx",
        "..%2Fx",
        "..%5cx",
        "..%5Cx",
        "%2e%2e%5cx",
        "%2e.",
        ".%2e",
        "%252e%252e",
        "%252e%252e%252fx",
        "..%252fx",
        "%25252e%25252e",
        "....//x",
        "...",
        "....",
        "x..",
        "..x",
        "a..b",
        "%00",
        "a%00.txt",
        std::string("a\0.txt", 6),
        std::string("\0", 1),
        "x%2f..",
        "%2f",
        "%5c",
        "%2fetc%2fpasswd",
        "%5cwindows",
        "c:",
        "C:x",
        "c%3a",
        "C%3Awin.ini",
        "x\r\ny",
        "x%0d%0ay",
        "%0a",
        "\t",
        "x\x7f",
        "%c0%ae%c0%ae",
        "..;x",
        "%2e%2e;",
        "foo/..",
        "foo\\..",
        "..%00",
        "%%32%65%%32%65",
        "..\\",
        "../",
        "%2e%2e%2f%2e%2e%2f",
        std::string(300, 'a'),
    };
    return corpus;
}

TEST(UploadNameSafety, TraversalCorpusNeverAccepted) {
    const auto corpus = traversalCorpus();
    // The lower bound keeps the corpus from shrinking unnoticed.
    ASSERT_GE(corpus.size(), 50u);
    for (const std::string& form : corpus) {
        // As a bare name.
        if (isSafeUploadName(form)) {
            EXPECT_FALSE(leavesDirectory(form)) << "accepted: " << form;
            EXPECT_LE(form.size(), 255u);
        }
        // And as it arrives through a part header (the separator strip comes first).
        const std::string header = "Content-Disposition: form-data; name=\"uf\"; filename=\"" + form + "\"";
        // partFileName cuts at the last separator first, so a form like "a/../../b" arrives as "b"
        // and may rightly be accepted.
        const auto name = partFileName(header);
        if (name && isSafeUploadName(*name)) {
            EXPECT_FALSE(leavesDirectory(*name)) << "accepted from header: " << form << " as " << *name;
        }
    }
    // The forms that are nothing but a way out are refused outright.
    for (const char* form : {"..", "%2e%2e", "..%5cx", "..%2fx", "%252e%252e", "%00", "C:x", "a/.."}) {
        EXPECT_FALSE(isSafeUploadName(form)) << form;
    }
}

TEST(UploadNameSafety, OrdinaryNamesAccepted) {
    // A leading dot, spaces, high bytes and a percent escape of a plain letter are all ordinary
    // names.
    for (const char* name : {"report.txt", "a b.doc", "\xe4\xb8\xad\xe6\x96\x87.png", ".profile", "x%41"}) {
        EXPECT_TRUE(isSafeUploadName(name)) << name;
    }
}

} // namespace
} // namespace zv
