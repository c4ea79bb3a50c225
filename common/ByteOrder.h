// Little-endian loads, stores and appends of the binary integers in packets, payloads and files
// (and the one big-endian length of WebSocket frames).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace zv {

// Any host, any alignment; usable in constant expressions. On little-endian hosts the run-time path
// is a plain copy, which compilers keep as one load or store even inside pixel loops, where the
// byte-by-byte form is not always merged. The caller has checked the bounds.

constexpr uint16_t loadLe16(const uint8_t* p) {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr uint32_t loadLe32(const uint8_t* p) {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

constexpr void storeLe16(uint8_t* p, uint16_t value) {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        std::memcpy(p, &value, 2);
        return;
    }
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

constexpr void storeLe32(uint8_t* p, uint32_t value) {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        std::memcpy(p, &value, 4);
        return;
    }
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Network byte order, for the WebSocket frame length.
constexpr uint16_t loadBe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

constexpr void storeBe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

inline void appendLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void appendLe32(std::vector<uint8_t>& out, uint32_t value) {
    appendLe16(out, static_cast<uint16_t>(value));
    appendLe16(out, static_cast<uint16_t>(value >> 16));
}

} // namespace zv
