// Operator lines from a pipe: split at line breaks, CR dropped, overlong lines in pieces, the last
// unfinished line delivered at the end.
#include "sharer/app/OperatorInput.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zv {
namespace {

// Owns both ends of a pipe. The test writes into one end and OperatorInput reads the other, and
// closing the write end gives the reader end-of-file.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(::pipe(m_fds), 0); }
    ~Pipe() {
        // The write end may already be closed by the test, and the -1 guard in closeWriteEnd keeps
        // it from being closed twice.
        closeWriteEnd();
        ::close(m_fds[0]);
    }
    int readEnd() const { return m_fds[0]; }
    // One write call must take every byte, so each call reaches the reader as a single burst.
    void write(const std::string& bytes) { ASSERT_EQ(::write(m_fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void closeWriteEnd() {
        if (m_fds[1] >= 0) {
            ::close(m_fds[1]);
            m_fds[1] = -1;
        }
    }

  private:
    int m_fds[2] = {-1, -1};
};

TEST(OperatorInput, LinesArriveWholeInOrder) {
    asio::io_context io;
    std::vector<std::string> lines;
    OperatorInput input(io, [&](std::string line) { lines.push_back(std::move(line)); });
    Pipe pipe;
    ASSERT_TRUE(input.start(pipe.readEnd()));
    // Ten bytes longer than the limit, so it must come out as one kMaxLineBytes piece followed by
    // a 10-byte piece.
    const std::string longLine(OperatorInput::kMaxLineBytes + 10, 'x');
    // "sec" is split across two writes to show that the line is joined again, and the CR before
    // the LF is dropped.
    pipe.write("你好 everyone\r\nsec");
    pipe.write("ond\n\n" + longLine + "\nlast without a break");
    // End-of-file lets io.run return once the input is drained, and it is what makes the final
    // line without a break get delivered.
    pipe.closeWriteEnd();
    io.run();
    const std::vector<std::string> expected = {"你好 everyone",
                                               "second",
                                               "",
                                               std::string(OperatorInput::kMaxLineBytes, 'x'),
                                               std::string(10, 'x'),
                                               "last without a break"};
    EXPECT_EQ(lines, expected);
}

TEST(OperatorInput, StopEndsReadingAndNothingMoreArrives) {
    asio::io_context io;
    std::vector<std::string> lines;
    OperatorInput input(io, [&](std::string line) { lines.push_back(std::move(line)); });
    Pipe pipe;
    ASSERT_TRUE(input.start(pipe.readEnd()));
    pipe.write("one\n");
    // A single handler run here is enough for "one" to arrive, as the expectation at the end
    // shows.
    io.run_one();
    input.stop();
    pipe.write("two\n");
    // restart clears the stopped state left if the context ran out of work, so run can execute
    // whatever stop left queued.
    io.restart();
    io.run();
    // "two" was written after stop and must never reach the callback.
    EXPECT_EQ(lines, std::vector<std::string>{"one"});
}

TEST(OperatorInput, ClosedDescriptorIsRefused) {
    asio::io_context io;
    OperatorInput input(io, [](std::string) {});
    // A negative descriptor makes start return false rather than begin reading.
    EXPECT_FALSE(input.start(-1));
}

} // namespace
} // namespace zv
