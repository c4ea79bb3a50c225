// Status-line texts of a running upload or download, at most one per 1024 ms of the tick count.
#pragma once

#include "community/Clocks.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zv {

enum class TransferDirection {
    Receive,  // a viewer uploads: "接收文件"
    Download, // a viewer downloads: "下载文件"
};

// "接收文件50%\r\n1024B", "接收文件50%\r\n1.512M" (whole MiB, then the remainder in KiB as
// three digits), "接收文件50%\r\n2.100G" (whole GiB, then the remainder in MiB).
std::string transferProgressText(TransferDirection direction, int percent, uint64_t bytes);

// One per transfer. Not synchronised: called on the window thread.
class TransferProgress {
  public:
    // The clock must outlive the object.
    TransferProgress(TransferDirection direction, const MillisecondClock& clock);

    // The text to show now, or none when one was already shown in this 1024 ms bucket of the
    // tick count; 100 % is always shown.
    std::optional<std::string> update(uint64_t bytes, int percent);

  private:
    TransferDirection m_direction;
    const MillisecondClock& m_clock;
    std::optional<uint64_t> m_lastBucket;
};

} // namespace zv
