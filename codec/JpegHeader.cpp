// JFIF headers for whole-image decoding of a JPEG section, the section trailer (padding MCUs and
// count) and the deflated header-tables message sent to browser viewers and stored in recordings.
#include "codec/JpegCoder.h"
#include "codec/jpeg/JpegTables.h"
#include "common/ByteOrder.h"

#include <array>
#include <cstring>
#include <zlib.h>

namespace zv::jpeg {

namespace {

// The first two bytes of the header-tables packet, ahead of its u16 little-endian payload length.
constexpr uint8_t kPacketMarker = 28;
constexpr uint8_t kHeaderTablesCommand = 'b';

// Writes forward into a buffer the caller has already sized for everything it will write, such as
// kHeaderBytes for buildHeader(); written() counts bytes from the construction pointer.
class ByteWriter {
  public:
    explicit ByteWriter(uint8_t* out) : m_start(out), m_out(out) {}
    void u8(int v) { *m_out++ = uint8_t(v); }
    void u16be(int v) {
        u8(v >> 8);
        u8(v);
    }
    void bytes(const uint8_t* data, std::size_t n) {
        std::memcpy(m_out, data, n);
        m_out += n;
    }
    std::size_t written() const { return std::size_t(m_out - m_start); }

  private:
    uint8_t* m_start;
    uint8_t* m_out;
};

// DQT (T.81 B.2.4.1): 8-bit entries in zig-zag order.
void writeQuantTable(ByteWriter& w, int id, const uint16_t* natural) {
    w.u16be(0xFFDB);
    // The segment length counts itself (2), the Pq/Tq byte and 64 one-byte entries, which makes
    // 67; with id 0 or 1, Pq is 0, which declares 8-bit precision.
    w.u16be(2 + 1 + 64);
    w.u8(id);
    for (int k = 0; k < 64; ++k) {
        w.u8(natural[kZigzagToNatural[k]]);
    }
}

// DHT (T.81 B.2.4.2).
void writeHuffmanTable(ByteWriter& w, int tableClass, int id, const HuffmanDefinition& definition) {
    w.u16be(0xFFC4);
    // The length counts itself, the class/id byte, the 16 code-length counts and then the symbol
    // values.
    w.u16be(2 + 1 + 16 + definition.valueCount);
    w.u8(tableClass << 4 | id);
    w.bytes(definition.counts, 16);
    w.bytes(definition.values, std::size_t(definition.valueCount));
}

// Owns a deflate stream for the one-shot compression below.
class Deflater {
  public:
    Deflater() {
        // windowBits 15 selects a zlib-wrapped stream. If initialisation fails, m_ok stays false
        // and finish() returns an empty vector.
        m_ok = deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (m_ok) {
            deflateEnd(&m_stream);
        }
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses all of input with one Z_FINISH call; empty on failure.
    std::vector<uint8_t> finish(const uint8_t* input, std::size_t length) {
        std::vector<uint8_t> out;
        if (!m_ok) {
            return out;
        }
        // deflateBound makes the output large enough for one Z_FINISH call to end the stream. The
        // resize below trims the unused tail.
        out.resize(deflateBound(&m_stream, uLong(length)));
        m_stream.next_in = const_cast<Bytef*>(input);
        m_stream.avail_in = uInt(length);
        m_stream.next_out = out.data();
        m_stream.avail_out = uInt(out.size());
        if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END) {
            out.clear();
            return out;
        }
        out.resize(out.size() - m_stream.avail_out);
        return out;
    }

  private:
    z_stream m_stream{};
    bool m_ok = false;
};

} // namespace

int sectionRows(int mcuCount) {
    // Ceiling division: 180 MCUs give 1 row and 181 give 2.
    return mcuCount <= 0 ? 0 : (mcuCount + kMaxMcusPerSectionRow - 1) / kMaxMcusPerSectionRow;
}

int sectionPaddingMcus(int mcuCount) {
    const int rows = sectionRows(mcuCount);
    if (rows == 0) {
        return 0;
    }
    // This spreads n evenly over the rows. For n = 181 there are 2 rows, perRow = (181 + 1) / 2 =
    // 91, and the padding is 182 - 181 = 1.
    const int perRow = (mcuCount + rows - 1) / rows;
    return perRow * rows - mcuCount;
}

std::size_t sectionTrailerBytes(int mcuCount) {
    return std::size_t(sectionPaddingMcus(mcuCount)) * sizeof kPaddingMcu + 2;
}

std::size_t writeSectionTrailer(uint8_t* out, int mcuCount) {
    const int padding = sectionPaddingMcus(mcuCount);
    uint8_t* p = out;
    for (int i = 0; i < padding; ++i) {
        std::memcpy(p, kPaddingMcu, sizeof kPaddingMcu);
        p += sizeof kPaddingMcu;
    }
    // The count includes the padding, so it equals rows x perRow.
    const int total = mcuCount <= 0 ? 0 : mcuCount + padding;
    storeLe16(p, uint16_t(total));
    p += 2;
    return std::size_t(p - out);
}

std::size_t buildHeader(int width, int height, int quality, uint8_t* out) {
    ByteWriter w(out);
    w.u16be(0xFFD8); // SOI

    // APP0: JFIF 1.1, 300 x 300 dots per inch, no thumbnail.
    static const uint8_t kJfif[5] = {'J', 'F', 'I', 'F', 0};
    w.u16be(0xFFE0);
    // The length is 16: itself, "JFIF\0", version 1.1, units 1 (dots per inch), the two densities,
    // and a zero thumbnail width and height.
    w.u16be(16);
    w.bytes(kJfif, sizeof kJfif);
    w.u8(1);
    w.u8(1);
    w.u8(1);
    w.u16be(300);
    w.u16be(300);
    w.u8(0);
    w.u8(0);

    const QuantTables tables = makeQuantTables(quality);
    writeQuantTable(w, 0, tables.luma);
    writeQuantTable(w, 1, tables.chroma);

    // SOF0 (T.81 B.2.2): baseline, Y sampled 2 x 2 with table 0, Cb and Cr 1 x 1 with table 1.
    w.u16be(0xFFC0);
    // The length is 8 + 3 components x 3 bytes = 17, and precision is 8. Height is written before
    // width: 2 (SOI) + 18 (APP0) + 2 x 69 (DQT) + 4 + 1 puts height at byte 163 and width at 165,
    // which match kHeaderHeightOffset and kHeaderWidthOffset.
    w.u16be(17);
    w.u8(8);
    w.u16be(height);
    w.u16be(width);
    w.u8(3);
    // Each component is written as its id, the sampling byte H << 4 | V and its quantisation table
    // id.
    w.u8(1), w.u8(0x22), w.u8(0);
    w.u8(2), w.u8(0x11), w.u8(1);
    w.u8(3), w.u8(0x11), w.u8(1);

    writeHuffmanTable(w, 0, 0, kLumaDcHuffman);
    writeHuffmanTable(w, 1, 0, kLumaAcHuffman);
    writeHuffmanTable(w, 0, 1, kChromaDcHuffman);
    writeHuffmanTable(w, 1, 1, kChromaAcHuffman);

    // SOS (T.81 B.2.3): all three components interleaved, full spectrum, no successive approximation.
    w.u16be(0xFFDA);
    // The length is 6 + 3 components x 2 bytes = 12. Each pair gives the component id and its DC
    // << 4 | AC table ids: luma uses 0/0 and chroma uses 1/1.
    w.u16be(12);
    w.u8(3);
    w.u8(1), w.u8(0x00);
    w.u8(2), w.u8(0x11);
    w.u8(3), w.u8(0x11);
    w.u8(0);
    w.u8(63);
    w.u8(0);
    return w.written();
}

const std::vector<uint8_t>& headerTablesMessage() {
    static const std::vector<uint8_t> message = [] {
        // Every header has the same length whatever its quality, so the 15 headers fill this array
        // exactly; offset adds up the lengths actually returned.
        std::array<uint8_t, kTableHeaderCount * kHeaderBytes> headers{};
        std::size_t offset = 0;
        for (int i = 0; i < kTableHeaderCount; ++i) {
            offset +=
                buildHeader(16, 16, kTableFirstQuality + i * kTableQualityStep, headers.data() + offset);
        }
        // If deflate fails, the compressed data is empty and the packet carries length 0 with no
        // payload.
        const std::vector<uint8_t> compressed = Deflater().finish(headers.data(), offset);
        std::vector<uint8_t> packet;
        packet.reserve(4 + compressed.size());
        packet.push_back(kPacketMarker);
        packet.push_back(kHeaderTablesCommand);
        appendLe16(packet, uint16_t(compressed.size()));
        packet.insert(packet.end(), compressed.begin(), compressed.end());
        return packet;
    }();
    return message;
}

} // namespace zv::jpeg
