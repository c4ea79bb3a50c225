// Lines from the operator's terminal: asynchronous reads on a duplicate of the descriptor.
#include "sharer/app/OperatorInput.h"

#include <unistd.h>

namespace zv {

OperatorInput::OperatorInput(asio::io_context& io, LineHandler handler)
    : m_input(io), m_handler(std::move(handler)) {}

OperatorInput::~OperatorInput() {
    stop();
}

bool OperatorInput::start(int fd) {
    // Reading a duplicate means stop() closes only the copy, and the caller's descriptor (such as
    // stdin) stays open.
    const int copy = ::dup(fd);
    if (copy < 0) {
        return false;
    }
    std::error_code error;
    m_input.assign(copy, error);
    // The copy is closed here because m_input did not take ownership of it.
    if (error) {
        ::close(copy);
        return false;
    }
    readMore();
    return true;
}

void OperatorInput::stop() {
    std::error_code ignored;
    m_input.close(ignored);
}

void OperatorInput::readMore() {
    // The handler captures this, so the object must stay alive while a read is pending.
    m_input.async_read_some(asio::buffer(m_chunk), [this](const std::error_code& error, size_t count) {
        if (error) {
            // End of input, a terminal we may not read from (a background job), or stop().
            if (error != asio::error::operation_aborted) {
                // At end of input, the last line is delivered even without a line break. After
                // stop(), no lines are delivered, because closing aborts the read.
                deliverLines(true);
                stop();
            }
            return;
        }
        m_pending.append(m_chunk.data(), count);
        deliverLines(false);
        // Each completed read starts the next one, so reading goes on until an error.
        readMore();
    });
}

void OperatorInput::deliverLines(bool atEnd) {
    for (;;) {
        const size_t lineBreak = m_pending.find('\n');
        size_t take = lineBreak;
        size_t skip = 1;
        // A line longer than kMaxLineBytes is split. For example, 5000 bytes with no break produce
        // a 4096-byte piece, and the remaining 904 bytes wait for their break or for the end of
        // input.
        if (lineBreak == std::string::npos || lineBreak > kMaxLineBytes) {
            if (m_pending.size() >= kMaxLineBytes) {
                take = kMaxLineBytes;
                skip = 0;
            } else if (atEnd && !m_pending.empty()) {
                take = m_pending.size();
                skip = 0;
            } else {
                return;
            }
        }
        std::string line = m_pending.substr(0, take);
        // skip is 1 only when a line break is dropped. Split pieces and the final unterminated
        // line remove just their own bytes.
        m_pending.erase(0, take + skip);
        // A "\r\n" ending loses both characters, so "ab\r\ncd" hands on "ab" and keeps "cd"
        // pending.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        m_handler(std::move(line));
    }
}

} // namespace zv
