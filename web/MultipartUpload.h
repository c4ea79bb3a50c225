// Streaming reader of a multipart/form-data upload body: one file part, written as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv {

// Where the file's bytes go. Created once the part header has named an acceptable file.
class UploadSink {
  public:
    virtual ~UploadSink() = default;
    // Called with the file data in order; false stops the upload (disk full, write error).
    virtual bool write(std::span<const uint8_t> data) = 0;
    // Called once at the end: complete is false when the upload failed and the file should go.
    virtual void finish(bool complete) = 0;
};

// Makes the sink for an accepted file name; nullptr when the file cannot be created.
using UploadSinkFactory = std::function<std::unique_ptr<UploadSink>(std::string_view fileName)>;

// The boundary value of a request: "boundary=" in its Content-Type (or, failing that, anywhere
// in the header block) up to the line end, a ";" or a blank, without quotes. nullopt when it is
// missing, empty or longer than the 70 characters multipart allows.
std::optional<std::string> multipartBoundary(std::string_view contentType, std::string_view headerBlock = {});

// The file name of a part header: the quoted text after filename=, then only what follows the
// last "\" or "/". nullopt when there is no such text.
std::optional<std::string> partFileName(std::string_view partHeader);

// A name that may be created in the shared directory: not empty, at most 255 bytes, no "..",
// no "/", "\" or ":", no control characters and NUL, and none of these hidden behind
// percent-escapes either. "." alone is refused too.
bool isSafeUploadName(std::string_view name);

// Reads exactly contentLength body bytes and never more, so a following request stays in the
// input. The file data is what lies between the first part's empty line and the first
// "\r\n--boundary" after it; nothing of the closing boundary reaches the sink, and whatever
// follows it in the body is read and dropped.
//
//     std::span<const uint8_t> input = received;
//     auto status = upload.feed(input);  // input now starts behind what the body took
class MultipartUpload {
  public:
    enum class Status {
        NeedMore,   // more body bytes are due
        Done,       // the body is complete and the file was written and finished
        Malformed,  // no opening boundary, no file name, a part header over the limit, or the
                    // body ended before the closing boundary
        BadName,    // the file name was refused by isSafeUploadName()
        SinkFailed, // the factory or a write failed
    };

    static constexpr size_t kMaxPartHeader = 8 * 1024;

    MultipartUpload(std::string_view boundary, uint64_t contentLength, UploadSinkFactory factory);
    ~MultipartUpload();
    MultipartUpload(const MultipartUpload&) = delete;
    MultipartUpload& operator=(const MultipartUpload&) = delete;

    Status feed(std::span<const uint8_t>& input);

    Status status() const { return m_status; }
    // The file name as sent (after the last separator); empty until the part header is read.
    const std::string& fileName() const { return m_fileName; }
    uint64_t remaining() const { return m_remaining; }
    uint64_t contentLength() const { return m_contentLength; }
    uint64_t fileBytes() const { return m_fileBytes; }

  private:
    enum class Stage { Opening, PartHeader, Data, Epilogue, Finished };

    void consume(std::span<const uint8_t> bytes);
    void fail(Status status);
    bool emit(size_t count);

    std::string m_opening;   // "--boundary"
    std::string m_delimiter; // "\r\n--boundary"
    uint64_t m_contentLength = 0;
    uint64_t m_remaining = 0;
    uint64_t m_fileBytes = 0;
    UploadSinkFactory m_factory;
    std::unique_ptr<UploadSink> m_sink;
    std::string m_fileName;
    std::string m_window; // bytes not yet known to be file data or part of a delimiter
    Stage m_stage = Stage::Opening;
    Status m_status = Status::NeedMore;
};

} // namespace zv
