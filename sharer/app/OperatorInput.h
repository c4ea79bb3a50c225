// Lines typed on the headless sharer's terminal (or piped into it), read without a thread.
#pragma once

#include <asio.hpp>

#include <array>
#include <functional>
#include <string>

namespace zv {

class OperatorInput {
  public:
    // Longer lines are handed on in pieces of this size.
    static constexpr size_t kMaxLineBytes = 4096;

    // Called on the io_context's thread with each line, its line break removed.
    using LineHandler = std::function<void(std::string line)>;

    OperatorInput(asio::io_context& io, LineHandler handler);
    ~OperatorInput();
    OperatorInput(const OperatorInput&) = delete;
    OperatorInput& operator=(const OperatorInput&) = delete;

    // Starts reading a copy of fd (a terminal, a pipe; a file or /dev/null simply ends). False
    // when the descriptor is closed or cannot be watched; nothing is read then.
    bool start(int fd);
    void stop();

  private:
    void readMore();
    void deliverLines(bool atEnd);

    asio::posix::stream_descriptor m_input;
    LineHandler m_handler;
    std::array<char, 4096> m_chunk{};
    std::string m_pending;
};

} // namespace zv
