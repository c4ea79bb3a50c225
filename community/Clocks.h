// Injectable clocks of the community code: the local calendar day and a millisecond tick count.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace zv {

struct CalendarDate {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;   // 1..31

    friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

// Which local day it is; visit allowances start over when it changes.
class DayClock {
  public:
    virtual ~DayClock() = default;
    virtual CalendarDate today() const = 0;
};

class SystemDayClock final : public DayClock {
  public:
    CalendarDate today() const override {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    }
};

// A monotonic millisecond count; only differences and 1024 ms buckets of it matter.
class MillisecondClock {
  public:
    virtual ~MillisecondClock() = default;
    virtual uint64_t nowMs() const = 0;
};

class SystemMillisecondClock final : public MillisecondClock {
  public:
    uint64_t nowMs() const override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

} // namespace zv
