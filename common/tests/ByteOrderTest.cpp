// Tests of the little-endian loads, stores and appends against fixed byte patterns.
#include "common/ByteOrder.h"

#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace zv {
namespace {

using Bytes = std::vector<uint8_t>;

// One row of the table: width picks the 16- or 32-bit functions, and bytes is the expected wire
// form. For width 2 only the low 16 bits of value are stored, so the width-2 rows keep value at or
// below 0xFFFF so that the round trip can match.
struct ByteOrderCase {
    int width; // 2 or 4 bytes
    uint32_t value;
    Bytes bytes; // the value's wire form, lowest byte first
};

// Dispatches on the row's width, so each TEST_P below runs unchanged for both the 16- and 32-bit
// functions.
class ByteOrderTable : public ::testing::TestWithParam<ByteOrderCase> {
  protected:
    // Both loads return into uint32_t, so a width-2 result (top half zero) compares directly with
    // value.
    uint32_t load(const uint8_t* p) const { return GetParam().width == 2 ? loadLe16(p) : loadLe32(p); }
    void store(uint8_t* p) const {
        if (GetParam().width == 2) {
            storeLe16(p, static_cast<uint16_t>(GetParam().value));
        } else {
            storeLe32(p, GetParam().value);
        }
    }
    void append(Bytes& out) const {
        if (GetParam().width == 2) {
            appendLe16(out, static_cast<uint16_t>(GetParam().value));
        } else {
            appendLe32(out, GetParam().value);
        }
    }
};

TEST_P(ByteOrderTable, StoreWritesLowestByteFirstAndTouchesNothingElse) {
    const auto& c = GetParam();
    // One 0xAA guard byte on each side of the written area, e.g. six bytes for width 4 with bytes
    // 1 to 4 written.
    Bytes buffer(std::size_t(c.width) + 2, 0xAA);
    store(buffer.data() + 1); // odd offset: no alignment is assumed
    EXPECT_EQ(buffer.front(), 0xAA);
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end() - 1), c.bytes);
    EXPECT_EQ(buffer.back(), 0xAA);
}

TEST_P(ByteOrderTable, LoadReadsTheFixedPattern) {
    const auto& c = GetParam();
    // The 0x55 in front puts the pattern at an odd offset, as in the store test.
    Bytes buffer{0x55};
    buffer.insert(buffer.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(load(buffer.data() + 1), c.value);
}

TEST_P(ByteOrderTable, AppendAddsThePatternBehindExistingBytes) {
    const auto& c = GetParam();
    // Two bytes already present must stay at the front with the pattern after them.
    Bytes out{0x01, 0x02};
    append(out);
    Bytes expected{0x01, 0x02};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(out, expected);
}

TEST_P(ByteOrderTable, StoreThenLoadRoundTrips) {
    // Four zero bytes fit either width; width 2 uses only the first two.
    std::array<uint8_t, 4> buffer{};
    store(buffer.data());
    EXPECT_EQ(load(buffer.data()), GetParam().value);
}

// Values with the top bit of their width set catch sign extension of the promoted bytes.
INSTANTIATE_TEST_SUITE_P(Patterns, ByteOrderTable,
                         ::testing::Values(ByteOrderCase{2, 0x0000, {0x00, 0x00}},
                                           ByteOrderCase{2, 0x1234, {0x34, 0x12}},
                                           ByteOrderCase{2, 0x00FF, {0xFF, 0x00}},
                                           ByteOrderCase{2, 0x8001, {0x01, 0x80}},
                                           ByteOrderCase{2, 0xFFFF, {0xFF, 0xFF}},
                                           ByteOrderCase{4, 0x00000000, {0x00, 0x00, 0x00, 0x00}},
                                           ByteOrderCase{4, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
                                           ByteOrderCase{4, 0x0000FF80, {0x80, 0xFF, 0x00, 0x00}},
                                           ByteOrderCase{4, 0x80000001, {0x01, 0x00, 0x00, 0x80}},
                                           ByteOrderCase{4, 0xFEDCBA98, {0x98, 0xBA, 0xDC, 0xFE}},
                                           ByteOrderCase{4, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}}));

// The byte-by-byte path (constant expressions, big-endian hosts) against the same patterns.
constexpr bool byteWisePathMatches() {
    std::array<uint8_t, 6> b{};
    // The two stores are back to back, so the expected six bytes are the 0x8001 and 0xFEDCBA98
    // table patterns joined together.
    storeLe16(b.data(), 0x8001);
    storeLe32(b.data() + 2, 0xFEDCBA98u);
    return b == std::array<uint8_t, 6>{0x01, 0x80, 0x98, 0xBA, 0xDC, 0xFE} && loadLe16(b.data()) == 0x8001 &&
           loadLe32(b.data() + 2) == 0xFEDCBA98u;
}
// Being a static_assert, this also fails to compile if any of these functions cannot be evaluated
// in a constant expression.
static_assert(byteWisePathMatches());

// The WebSocket length goes most significant byte first.
constexpr bool bigEndianPairMatches() {
    std::array<uint8_t, 2> b{};
    storeBe16(b.data(), 0x8001);
    // 0x8001 big-endian is {0x80, 0x01}, the reverse of its little-endian row.
    return b == std::array<uint8_t, 2>{0x80, 0x01} && loadBe16(b.data()) == 0x8001;
}
static_assert(bigEndianPairMatches());

} // namespace
} // namespace zv
