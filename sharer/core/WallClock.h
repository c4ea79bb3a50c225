// Calendar time for the sharer's files, injectable so tests can fix it.
#pragma once

#include <cstdint>
#include <ctime>

namespace zv {

class WallClock {
  public:
    virtual ~WallClock() = default;
    virtual std::tm localTime() const = 0;
    // Seconds since 1970.
    virtual int64_t unixSeconds() const = 0;
};

class SystemWallClock final : public WallClock {
  public:
    std::tm localTime() const override {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    }
    int64_t unixSeconds() const override { return static_cast<int64_t>(std::time(nullptr)); }
};

} // namespace zv
