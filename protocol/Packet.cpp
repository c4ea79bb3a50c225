// Builders and parsers of the viewer protocol's packets.
#include "protocol/Packet.h"

#include "common/ByteOrder.h"
#include "common/Text.h"

#include <algorithm>
#include <climits>

namespace zv {

namespace {

// Saturates any int into the signed 16-bit range, so 40000 becomes 32767 and -40000 becomes -32768
// instead of wrapping when cast.
int16_t clampI16(int value) {
    return static_cast<int16_t>(std::clamp(value, INT16_MIN, INT16_MAX));
}

// Collects one packet's payload behind a reserved envelope. Text and byte fields are cut where
// the payload would pass kMaxPayloadSize, so a builder of texts never fails.
class PacketWriter {
  public:
    // The first kEnvelopeSize bytes are reserved so the payload starts at offset 4; finish() fills
    // them in once the payload length is known.
    PacketWriter(uint8_t command, uint8_t marker) : m_command(command), m_marker(marker) {
        m_bytes.resize(kEnvelopeSize);
    }

    // The buffer starts at 4 bytes, so an empty writer has room() == kMaxPayloadSize (65,535).
    // Only bytes(), chars() and text() cut against it.
    size_t room() const { return kMaxPacketSize - m_bytes.size(); }

    void u8(uint8_t v) { m_bytes.push_back(v); }
    void u16(uint16_t v) { appendLe16(m_bytes, v); }
    void u32(uint32_t v) { appendLe32(m_bytes, v); }
    void bytes(std::span<const uint8_t> data) {
        // Writes as much of data as still fits and drops the rest without reporting it. Callers
        // that need a tail to arrive whole check the size first, as buildWithTail does.
        const size_t n = std::min(data.size(), room());
        m_bytes.insert(m_bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void chars(std::string_view text) { bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); }
    // The text up to its first NUL, then the terminator; both cut to the room left.
    void text(std::string_view text) {
        // Anything from the first NUL on is dropped, so an embedded NUL cannot end the text early
        // on the receiving side.
        text = text.substr(0, text.find('\0'));
        // With no room left, nothing is written, not even the terminator.
        if (room() == 0) {
            return;
        }
        // Leaves one byte for the terminator, so the NUL always fits. Example: with room() == 5,
        // "abcdefg" becomes "abcd" followed by NUL.
        chars(text.substr(0, room() - 1));
        u8(0);
    }

    PacketBytes finish() {
        // The length field is the payload size only, counted without the 4 envelope bytes.
        writeEnvelope(m_bytes.data(), m_marker, m_command, m_bytes.size() - kEnvelopeSize);
        // The buffer is moved out, so finish() is the last call made on a writer.
        return std::move(m_bytes);
    }

  private:
    uint8_t m_command;
    uint8_t m_marker;
    PacketBytes m_bytes;
};

// A packet of a fixed prefix and a binary tail that must arrive whole.
std::optional<PacketBytes> buildWithTail(uint8_t command, uint8_t marker, std::span<const uint8_t> prefix,
                                         std::span<const uint8_t> tail) {
    // Checks the combined size before anything is written, because PacketWriter::bytes would
    // otherwise cut the tail silently. Example: a 4-byte prefix and a 65,532-byte tail make 65,536
    // bytes, which gives nullopt.
    if (prefix.size() + tail.size() > kMaxPayloadSize) {
        return std::nullopt;
    }
    PacketWriter w(command, marker);
    w.bytes(prefix);
    w.bytes(tail);
    return w.finish();
}

// The code is written raw with no terminator, and the text follows with its NUL. Example: code
// "mn" and text "5" give the 4-byte payload 'm','n','5',0.
PacketBytes textPacket(uint8_t command, uint8_t marker, std::string_view code, std::string_view text) {
    PacketWriter w(command, marker);
    w.chars(code);
    w.text(text);
    return w.finish();
}

// Leading decimal number as the C library's atoi reads it (0 without digits), clamped to i32.
int32_t leadingNumber(std::string_view text) {
    // Skips only spaces and tabs, then one optional sign, then reads digits until the first
    // non-digit. Example: "  -12abc" gives -12, and "" or "abc" gives 0.
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Saturates at INT32_MAX + 1, so an endless digit string cannot overflow int64. That one
        // extra keeps "-2147483648" exact after negation.
        value = std::min<int64_t>(value * 10 + (text[pos] - '0'), int64_t{INT32_MAX} + 1);
        ++pos;
    }
    if (negative) {
        value = -value;
    }
    // The clamp turns the saturated positive value 2147483648 into INT32_MAX. Negative values
    // reach at most -2147483648, which fits exactly.
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

std::string decimal(int value) {
    // Example: -1 becomes "-1". It appears after a two-letter code in the status texts.
    return std::to_string(value);
}

// Gives nullopt only for the wrong command. Otherwise it returns the payload up to its first NUL,
// or the whole payload when it has no NUL.
std::optional<std::string_view> textOf(const PacketView& packet, uint8_t command) {
    if (packet.command != command) {
        return std::nullopt;
    }
    return payloadText(packet.payload, 0);
}

} // namespace

// ---- Envelope -------------------------------------------------------------------------------

void writeEnvelope(uint8_t* out, uint8_t marker, uint8_t command, size_t length) {
    out[0] = marker;
    out[1] = command;
    // The length is truncated to 16 bits, so a caller passing more than kMaxPayloadSize would get
    // a wrong length field.
    storeLe16(out + 2, static_cast<uint16_t>(length));
}

std::optional<PacketView> parsePacket(std::span<const uint8_t> bytes) {
    // Rejects buffers shorter than an envelope and any first byte other than the two markers,
    // before the length is read.
    if (bytes.size() < kEnvelopeSize || (bytes[0] != kMarkerDirect && bytes[0] != kMarkerRelay)) {
        return std::nullopt;
    }
    const size_t length = loadLe16(bytes.data() + 2);
    // Gives nullopt while the payload declared in bytes 2–3 is not yet complete in bytes.
    if (bytes.size() < kEnvelopeSize + length) {
        return std::nullopt;
    }
    PacketView view;
    view.marker = bytes[0];
    view.command = bytes[1];
    // The view covers exactly the envelope plus the declared payload, so bytes past it are not
    // part of the packet. Both spans point into the caller's buffer and are valid only while that
    // buffer is.
    view.bytes = bytes.first(kEnvelopeSize + length);
    view.payload = view.bytes.subspan(kEnvelopeSize);
    return view;
}

std::optional<PacketBytes> buildPacket(uint8_t command, std::span<const uint8_t> payload, uint8_t marker) {
    // The whole payload is treated as a tail that must fit, so it is never cut: more than 65,535
    // bytes gives nullopt.
    return buildWithTail(command, marker, {}, payload);
}

std::string_view payloadText(std::span<const uint8_t> payload, size_t byteOffset) {
    // An offset at or past the end gives an empty view instead of reading outside the payload.
    if (byteOffset >= payload.size()) {
        return {};
    }
    const auto rest = payload.subspan(byteOffset);
    const auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
    // The result points into payload and leaves out the NUL. Example: for the payload "ab\0cd",
    // offset 0 gives "ab" and offset 3 gives "cd".
    return {reinterpret_cast<const char*>(rest.data()), static_cast<size_t>(nul - rest.begin())};
}

// ---- Login ----------------------------------------------------------------------------------

PacketBytes buildLogin(int32_t mode, std::string_view text, uint8_t command, uint8_t marker) {
    PacketWriter w(command, marker);
    // The signed mode is sent as its two's-complement bit pattern. kLoginModeLive (-3) goes out as
    // FD FF FF FF, and parseLogin casts it back to -3.
    w.u32(static_cast<uint32_t>(mode));
    w.text(text);
    return w.finish();
}

std::optional<LoginRequest> parseLogin(const PacketView& packet) {
    // Requires more than 4 bytes, so at least one byte follows the mode. 'c' is also the command
    // of the login-accepted reply, which parseLoginAccepted reads with the same 4-byte id layout.
    if ((packet.command != kCmdLogin && packet.command != kCmdUploadLogin) || packet.payload.size() <= 4) {
        return std::nullopt;
    }
    return LoginRequest{static_cast<int32_t>(loadLe32(packet.payload.data())),
                        payloadText(packet.payload, 4)};
}

PacketBytes buildLoginAccepted(SessionId sessionId, std::string_view name, uint8_t marker) {
    // Same layout as a login request, a u32 followed by a NUL-terminated text, but the u32 is the
    // session id assigned by the sharer.
    PacketWriter w(kCmdLogin, marker);
    w.u32(sessionId);
    w.text(name);
    return w.finish();
}

std::optional<LoginAccepted> parseLoginAccepted(const PacketView& packet) {
    // Unlike parseLogin, exactly 4 bytes is accepted here, and it gives an empty name.
    if (packet.command != kCmdLogin || packet.payload.size() < 4) {
        return std::nullopt;
    }
    return LoginAccepted{loadLe32(packet.payload.data()), payloadText(packet.payload, 4)};
}

// ---- Stream info ----------------------------------------------------------------------------

std::optional<PacketBytes> buildStreamInfo(const StreamInfo& info, uint8_t marker) {
    // Checked up front so w.bytes never cuts the audio record. It also keeps the extra count
    // within u16, since 65,535 - 44 - 18 leaves at most 65,473 extra bytes.
    if (info.audio && kStreamInfoSize + AudioFormat::kBaseSize + info.audio->extra.size() > kMaxPayloadSize) {
        return std::nullopt;
    }
    PacketWriter w(kCmdStreamInfo, marker);
    // The audio bit is forced to match info.audio, whatever info.flags holds. parseStreamInfo
    // decides from this bit alone whether an audio record follows.
    const uint32_t flags =
        info.audio ? (info.flags | kStreamAudioPresent) : (info.flags & ~kStreamAudioPresent);
    // The order fixes the wire offsets 0, 4, …, 40 (44 bytes). It must match the fields array in
    // parseStreamInfo.
    for (uint32_t field : {info.streamParameter, info.width, info.height, info.settingsWord16,
                           info.settingsWord20, info.encoderValue, flags, info.reserved, info.settingsWord36,
                           info.settingsWord40, info.publisherId}) {
        w.u32(field);
    }
    if (info.audio) {
        w.bytes(serialiseAudioFormat(*info.audio));
    }
    return w.finish();
}

// The field offsets are 0 tag, 2 channels, 4 samples per second, 8 average bytes per second, 12
// block align, 14 bits per sample, and 16 the extra count. parseStreamInfo reads the same offsets.
std::vector<uint8_t> serialiseAudioFormat(const AudioFormat& format) {
    std::vector<uint8_t> out;
    out.reserve(AudioFormat::kBaseSize + format.extra.size());
    appendLe16(out, format.formatTag);
    appendLe16(out, format.channels);
    appendLe32(out, format.samplesPerSecond);
    appendLe32(out, format.averageBytesPerSecond);
    appendLe16(out, format.blockAlign);
    appendLe16(out, format.bitsPerSample);
    // The extra size is narrowed to u16. buildStreamInfo's size check keeps it in range on that
    // path.
    appendLe16(out, static_cast<uint16_t>(format.extra.size()));
    out.insert(out.end(), format.extra.begin(), format.extra.end());
    return out;
}

PacketBytes buildStreamInfoNoPicture(uint8_t marker) {
    // An empty payload; parseStreamInfo maps it to a message whose picture is empty.
    return PacketWriter(kCmdStreamInfo, marker).finish();
}

std::optional<StreamInfoMessage> parseStreamInfo(const PacketView& packet) {
    const auto p = packet.payload;
    if (packet.command != kCmdStreamInfo) {
        return std::nullopt;
    }
    // A zero-length payload is valid and means no picture. Lengths 1 through 43 are rejected
    // below.
    if (p.empty()) {
        return StreamInfoMessage{};
    }
    if (p.size() < kStreamInfoSize) {
        return std::nullopt;
    }
    StreamInfo info;
    uint32_t* fields[] = {&info.streamParameter, &info.width,          &info.height,     &info.settingsWord16,
                          &info.settingsWord20,  &info.encoderValue,   &info.flags,      &info.reserved,
                          &info.settingsWord36,  &info.settingsWord40, &info.publisherId};
    // Field i is read from payload offset i * 4, mirroring the order written by buildStreamInfo.
    for (size_t i = 0; i < std::size(fields); ++i) {
        *fields[i] = loadLe32(p.data() + i * 4);
    }
    // Without the audio bit, any bytes after the first 44 are ignored.
    if (info.audioPresent()) {
        const size_t at = kStreamInfoSize;
        if (p.size() < at + AudioFormat::kBaseSize) {
            return std::nullopt;
        }
        // The extra count sits at offset 16 of the audio record. Its bytes must also be present;
        // for example, a count of 2 needs a payload of at least 44 + 18 + 2 = 64 bytes.
        const size_t extraSize = loadLe16(p.data() + at + 16);
        if (p.size() < at + AudioFormat::kBaseSize + extraSize) {
            return std::nullopt;
        }
        AudioFormat a;
        a.formatTag = loadLe16(p.data() + at);
        a.channels = loadLe16(p.data() + at + 2);
        a.samplesPerSecond = loadLe32(p.data() + at + 4);
        a.averageBytesPerSecond = loadLe32(p.data() + at + 8);
        a.blockAlign = loadLe16(p.data() + at + 12);
        a.bitsPerSample = loadLe16(p.data() + at + 14);
        const auto extra = p.subspan(at + AudioFormat::kBaseSize, extraSize);
        // The extra bytes are copied, so the returned AudioFormat owns them, unlike the spans
        // other parsers return.
        a.extra.assign(extra.begin(), extra.end());
        info.audio = std::move(a);
    }
    return StreamInfoMessage{std::move(info)};
}

// ---- Frame parts ----------------------------------------------------------------------------

std::optional<PacketBytes> buildFramePart(uint8_t command, const FrameHeader& header,
                                          std::span<const uint8_t> codecData, uint8_t marker) {
    // The header order firstRow, rowCount, kind, end is what parseFramePart reads as p[0..3].
    // isFrameEnd reads end at packet byte kEnvelopeSize + 3.
    const uint8_t head[kFrameHeaderSize] = {header.firstRow, header.rowCount, header.kind, header.end};
    // The command is not checked here, and codec data that would not fit whole gives nullopt.
    return buildWithTail(command, marker, head, codecData);
}

std::optional<FramePart> parseFramePart(const PacketView& packet) {
    if ((packet.command != kCmdFramePart && packet.command != kCmdKeyFrameRects) ||
        packet.payload.size() < kFrameHeaderSize) {
        return std::nullopt;
    }
    const auto p = packet.payload;
    // data is the rest of the payload and points into the packet's buffer.
    return FramePart{packet.command, FrameHeader{p[0], p[1], p[2], p[3]}, p.subspan(kFrameHeaderSize)};
}

bool isFrameEnd(std::span<const uint8_t> packetBytes) {
    // Works on raw packet bytes without parsePacket. It needs at least the 8 bytes up to the end
    // flag and checks the command at byte 1; the marker and the length field are not checked.
    return packetBytes.size() >= kEnvelopeSize + kFrameHeaderSize &&
           (packetBytes[1] == kCmdFramePart || packetBytes[1] == kCmdKeyFrameRects) &&
           packetBytes[kEnvelopeSize + 3] != 0;
}

PacketBytes buildRectList(bool keyFrame, std::span<const Rect> rects, uint8_t marker) {
    // At most 30 entries are written. The count goes in the firstRow slot, where parseRectList
    // reads it back.
    const size_t count = std::min(rects.size(), kMaxRectListEntries);
    PacketWriter w(keyFrame ? kCmdKeyFrameRects : kCmdFramePart, marker);
    w.u8(static_cast<uint8_t>(count));
    // rowCount and end are 0, so isFrameEnd never reports a rectangle list as the end of a frame.
    w.u8(0);
    w.u8(kFrameKindRects);
    w.u8(0);
    for (size_t i = 0; i < count; ++i) {
        Rect r = rects[i];
        // Only the 30th entry (index 29) absorbs the rectangles beyond it. With exactly 30
        // rectangles, subspan(30) is empty and nothing is merged. Example: with 32 rectangles, the
        // last entry becomes the bounding box of input rectangles 29, 30 and 31.
        if (i + 1 == kMaxRectListEntries) {
            for (const Rect& more : rects.subspan(i + 1)) {
                r.left = std::min(r.left, more.left);
                r.top = std::min(r.top, more.top);
                r.right = std::max(r.right, more.right);
                r.bottom = std::max(r.bottom, more.bottom);
            }
        }
        for (int v : {r.left, r.top, r.right, r.bottom}) {
            // The clamped signed value is sent as its 16-bit pattern, and parseRectList restores
            // the sign with an int16_t cast.
            w.u16(static_cast<uint16_t>(clampI16(v)));
        }
    }
    return w.finish();
}

std::optional<std::vector<Rect>> parseRectList(const PacketView& packet) {
    const auto part = parseFramePart(packet);
    if (!part || part->header.kind != kFrameKindRects) {
        return std::nullopt;
    }
    // In a rectangle list, the firstRow byte carries the entry count.
    const size_t count = part->header.firstRow;
    // Entries must all be present at 8 bytes each; any data past count * 8 is ignored.
    if (count > kMaxRectListEntries || part->data.size() < count * kRectEntrySize) {
        return std::nullopt;
    }
    std::vector<Rect> rects(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i * kRectEntrySize;
        // Each coordinate is cast to int16_t so negative values written by buildRectList come back
        // negative.
        rects[i].left = static_cast<int16_t>(loadLe16(part->data.data() + at));
        rects[i].top = static_cast<int16_t>(loadLe16(part->data.data() + at + 2));
        rects[i].right = static_cast<int16_t>(loadLe16(part->data.data() + at + 4));
        rects[i].bottom = static_cast<int16_t>(loadLe16(part->data.data() + at + 6));
    }
    return rects;
}

// ---- Cursor, audio, header tables -----------------------------------------------------------

std::optional<PacketBytes> buildCursor(uint16_t x, uint16_t y, std::span<const uint8_t> image,
                                       uint8_t marker) {
    uint8_t head[4];
    // x and y take the first 4 bytes, and the image follows. An image longer than 65,531 bytes
    // gives nullopt instead of a cut image.
    storeLe16(head, x);
    storeLe16(head + 2, y);
    return buildWithTail(kCmdCursor, marker, head, image);
}

std::optional<CursorMessage> parseCursor(const PacketView& packet) {
    if (packet.command != kCmdCursor || packet.payload.size() < 4) {
        return std::nullopt;
    }
    // The image span may be empty and points into the packet.
    return CursorMessage{loadLe16(packet.payload.data()), loadLe16(packet.payload.data() + 2),
                         packet.payload.subspan(4)};
}

std::optional<PacketBytes> buildAudio(uint32_t blockValue, std::span<const uint8_t> mp3, uint8_t marker) {
    uint8_t head[4];
    // The block value takes the first 4 bytes, and the MP3 data must fit whole in the 65,531 bytes
    // left.
    storeLe32(head, blockValue);
    return buildWithTail(kCmdAudio, marker, head, mp3);
}

std::optional<AudioMessage> parseAudio(const PacketView& packet) {
    if (packet.command != kCmdAudio || packet.payload.size() < 4) {
        return std::nullopt;
    }
    return AudioMessage{loadLe32(packet.payload.data()), packet.payload.subspan(4)};
}

std::optional<PacketBytes> buildHeaderTables(std::span<const uint8_t> deflated, uint8_t marker) {
    // The payload is the deflated data alone, with no header of its own.
    return buildPacket(kCmdHeaderTables, deflated, marker);
}

std::optional<std::span<const uint8_t>> parseHeaderTables(const PacketView& packet) {
    if (packet.command != kCmdHeaderTables) {
        return std::nullopt;
    }
    // The payload is returned unchecked; inflating and validating it is up to the receiver.
    return packet.payload;
}

// ---- Texts ----------------------------------------------------------------------------------

PacketBytes buildTooManyViewers(int maximum, uint8_t marker) {
    // Example: a maximum of 10 gives the payload "mn10" and a NUL.
    return textPacket(kCmdText, marker, "mn", decimal(maximum));
}
PacketBytes buildWrongPassword(uint8_t marker) {
    return textPacket(kCmdText, marker, "ep", {});
}
PacketBytes buildWrongHost(uint8_t marker) {
    return textPacket(kCmdText, marker, "hr", {});
}
PacketBytes buildVisitsLeft(int visits, uint8_t marker) {
    return textPacket(kCmdText, marker, "cn", decimal(visits));
}
PacketBytes buildTitle(std::string_view title, uint8_t marker) {
    return textPacket(kCmdText, marker, "tm", title);
}
PacketBytes buildOldViewer(uint8_t marker) {
    // Always announces kProtocolVersion, giving "im206".
    return textPacket(kCmdText, marker, "im", decimal(kProtocolVersion));
}
PacketBytes buildUploadLoginOk(uint8_t marker) {
    return textPacket(kCmdText, marker, "loginok", {});
}
PacketBytes buildOperatorChat(std::string_view gbkLine, uint8_t marker) {
    // The line is cut in GBK before conversion, so the cut falls on a whole character. The
    // converted UTF-8 is still subject to the packet-size cut in PacketWriter::text.
    return textPacket(kCmdText, marker, "tx", gbkToUtf8(cutGbkText(gbkLine, kMaxChatLineBytes)));
}
PacketBytes buildRefusal(std::string_view reason, uint8_t marker) {
    return textPacket(kCmdText, marker, "dr", reason);
}
PacketBytes buildMissingRightRefusal(uint8_t marker) {
    // "无上传文件权限!" in GBK; the sharer's own texts travel in its ANSI code page.
    return buildRefusal("\xCE\xDE\xC9\xCF\xB4\xAB\xCE\xC4\xBC\xFE\xC8\xA8\xCF\xDE!", marker);
}
PacketBytes buildSharerText(std::string_view text, uint8_t marker) {
    // With no code, the text travels exactly as given up to its first NUL, and parseSharerText
    // classifies it as Other unless it begins with a known code.
    return textPacket(kCmdText, marker, {}, text);
}

std::optional<SharerText> parseSharerText(const PacketView& packet) {
    const auto whole = textOf(packet, kCmdText);
    if (!whole) {
        return std::nullopt;
    }
    const std::string_view text = *whole;
    // Texts shorter than 2 bytes have no remainder after a code.
    const std::string_view rest = text.size() >= 2 ? text.substr(2) : std::string_view{};
    SharerText result{SharerTextKind::Other, 0, text};
    auto coded = [&](SharerTextKind kind) {
        result.kind = kind;
        result.text = rest;
    };
    auto numbered = [&](SharerTextKind kind) {
        coded(kind);
        result.number = leadingNumber(rest);
    };
    // "loginok", "ep" and "hr" must match exactly, so "epx" falls through to Other. The other
    // codes match as prefixes and keep what follows as text.
    if (text == "loginok") {
        result.kind = SharerTextKind::UploadLoginOk;
        result.text = {};
    } else if (text == "ep") {
        coded(SharerTextKind::WrongPassword);
    } else if (text == "hr") {
        coded(SharerTextKind::WrongHost);
    } else if (text.starts_with("mn")) {
        // numbered also reads the remainder as a number. Example: "cn-1" gives VisitsLeft with
        // number -1 and text "-1", and "mnabc" gives number 0.
        numbered(SharerTextKind::TooManyViewers);
    } else if (text.starts_with("cn")) {
        numbered(SharerTextKind::VisitsLeft);
    } else if (text.starts_with("im")) {
        numbered(SharerTextKind::OldViewer);
    } else if (text.starts_with("tm")) {
        coded(SharerTextKind::Title);
    } else if (text.starts_with("tx")) {
        coded(SharerTextKind::OperatorChat);
    } else if (text.starts_with("dr")) {
        coded(SharerTextKind::Refusal);
    }
    return result;
}

PacketBytes buildViewerChat(std::string_view text, uint8_t marker) {
    PacketWriter w(kCmdText, marker);
    // The 4 reserved zero bytes set this 'f' layout apart from the sharer's texts. The receiving
    // side chooses between parseViewerChat and parseSharerText.
    w.u32(0);
    w.text(text);
    return w.finish();
}

std::optional<std::string_view> parseViewerChat(const PacketView& packet) {
    if (packet.command != kCmdText || packet.payload.size() < 4) {
        return std::nullopt;
    }
    // The 4 reserved bytes are skipped without being checked.
    return payloadText(packet.payload, 4);
}

// ---- Input event ----------------------------------------------------------------------------

PacketBytes buildInputEvent(const InputEvent& event, uint8_t marker) {
    PacketWriter w(kCmdInputEvent, marker);
    // The three u32 values sit at offsets 0, 4 and 8, as parseInputEvent reads them; bytes past 12
    // are ignored there.
    w.u32(event.message);
    w.u32(event.key);
    w.u32(event.data);
    return w.finish();
}

std::optional<InputEvent> parseInputEvent(const PacketView& packet) {
    if (packet.command != kCmdInputEvent || packet.payload.size() < kInputEventSize) {
        return std::nullopt;
    }
    return InputEvent{loadLe32(packet.payload.data()), loadLe32(packet.payload.data() + 4),
                      loadLe32(packet.payload.data() + 8)};
}

// ---- Flow control ---------------------------------------------------------------------------

PacketBytes buildFlowCredit(uint16_t credit, uint8_t marker) {
    PacketWriter w(kCmdFlowControl, marker);
    // A 2-byte payload is the only length parseFlowControl reads as a credit.
    w.u16(credit);
    return w.finish();
}

PacketBytes buildRecordingStopped(uint8_t marker) {
    return PacketWriter(kCmdFlowControl, marker).finish();
}

std::optional<FlowControl> parseFlowControl(const PacketView& packet) {
    if (packet.command != kCmdFlowControl) {
        return std::nullopt;
    }
    if (packet.payload.empty()) {
        // Empty payload: credit stays empty, meaning the viewer stopped recording.
        return FlowControl{};
    }
    if (packet.payload.size() == 2) {
        return FlowControl{loadLe16(packet.payload.data())};
    }
    // Lengths 1 and 3 or more are rejected.
    return std::nullopt;
}

// ---- Remote control -------------------------------------------------------------------------

PacketBytes buildControlRequest(SessionId requester, std::string_view name, uint8_t marker) {
    PacketWriter w(kCmdControlRequest, marker);
    w.u32(requester);
    // With no name, the payload is exactly the 4-byte id. With a name, the NUL-terminated text
    // follows the id.
    if (!name.empty()) {
        w.text(name);
    }
    return w.finish();
}

PacketBytes buildControlRelease(uint8_t marker) {
    return PacketWriter(kCmdControlRequest, marker).finish();
}

std::optional<ControlRequest> parseControlRequest(const PacketView& packet) {
    if (packet.command != kCmdControlRequest) {
        return std::nullopt;
    }
    ControlRequest request;
    // A payload of 0 to 3 bytes leaves requester empty, which is a release. Exactly 4 bytes gives
    // an id with an empty name.
    if (packet.payload.size() >= 4) {
        request.requester = loadLe32(packet.payload.data());
        request.name = payloadText(packet.payload, 4);
    }
    return request;
}

PacketBytes buildControlGranted(SessionId holder, uint8_t marker) {
    PacketWriter w(kCmdControlReply, marker);
    w.u32(holder);
    return w.finish();
}

PacketBytes buildControlRefused(uint8_t marker) {
    return PacketWriter(kCmdControlReply, marker).finish();
}

std::optional<ControlReply> parseControlReply(const PacketView& packet) {
    if (packet.command != kCmdControlReply) {
        return std::nullopt;
    }
    if (packet.payload.empty()) {
        return ControlReply{};
    }
    // Lengths 1 to 3 give nullopt, and bytes after the first 4 are ignored.
    if (packet.payload.size() >= 4) {
        return ControlReply{loadLe32(packet.payload.data())};
    }
    return std::nullopt;
}

// ---- Echo -----------------------------------------------------------------------------------

std::optional<PacketBytes> buildEcho(std::span<const uint8_t> payload, uint8_t marker) {
    // The payload is copied unchanged, and a payload over 65,535 bytes gives nullopt.
    return buildPacket(kCmdEcho, payload, marker);
}

std::optional<std::span<const uint8_t>> parseEcho(const PacketView& packet) {
    if (packet.command != kCmdEcho) {
        return std::nullopt;
    }
    return packet.payload;
}

// ---- Relay links ----------------------------------------------------------------------------

PacketBytes buildPublisherLogin(uint32_t publisherId, std::string_view name, uint8_t marker) {
    PacketWriter w(kCmdPublisherLogin, marker);
    // The id takes the first 4 bytes, followed by the name and its NUL; parsePublisherLogin
    // accepts exactly 4 bytes as an empty name.
    w.u32(publisherId);
    w.text(name);
    return w.finish();
}

std::optional<PublisherLogin> parsePublisherLogin(const PacketView& packet) {
    if (packet.command != kCmdPublisherLogin || packet.payload.size() < 4) {
        return std::nullopt;
    }
    return PublisherLogin{loadLe32(packet.payload.data()), payloadText(packet.payload, 4)};
}

PacketBytes buildPublisherAddress(std::string_view address, uint8_t marker) {
    // No code prefix: the payload is the address and its NUL.
    return textPacket(kCmdPublisherAddress, marker, {}, address);
}
std::optional<std::string_view> parsePublisherAddress(const PacketView& packet) {
    return textOf(packet, kCmdPublisherAddress);
}

PacketBytes buildRelayNotice(std::string_view text, uint8_t marker) {
    return textPacket(kCmdRelayNotice, marker, {}, text);
}
std::optional<std::string_view> parseRelayNotice(const PacketView& packet) {
    return textOf(packet, kCmdRelayNotice);
}

// ---- Viewer requests ------------------------------------------------------------------------

PacketBytes buildRightCheck(CheckedRight right, uint8_t marker) {
    // The right is carried only by the command byte; the payload is empty.
    return PacketWriter(right == CheckedRight::Chat ? kCmdChatRightCheck : kCmdUploadRightCheck, marker)
        .finish();
}

std::optional<CheckedRight> parseRightCheck(const PacketView& packet) {
    // Any payload is ignored; only the command selects the right.
    if (packet.command == kCmdChatRightCheck) {
        return CheckedRight::Chat;
    }
    if (packet.command == kCmdUploadRightCheck) {
        return CheckedRight::Upload;
    }
    return std::nullopt;
}

PacketBytes buildOverlay(uint8_t on, uint8_t marker) {
    PacketWriter w(kCmdOverlay, marker);
    // A single byte; parseOverlay reads the first byte and ignores the rest.
    w.u8(on);
    return w.finish();
}

std::optional<uint8_t> parseOverlay(const PacketView& packet) {
    if (packet.command != kCmdOverlay || packet.payload.empty()) {
        return std::nullopt;
    }
    return packet.payload[0];
}

PacketBytes buildHostText(std::string_view text, uint8_t marker) {
    return textPacket(kCmdHostText, marker, {}, text);
}
std::optional<std::string_view> parseHostText(const PacketView& packet) {
    return textOf(packet, kCmdHostText);
}

PacketBytes buildEmbeddingNotice(uint8_t marker) {
    return PacketWriter(kCmdEmbeddingNotice, marker).finish();
}

PacketBytes buildEmbeddingFlag(uint8_t flag, uint8_t marker) {
    PacketWriter w(kCmdEmbeddingNotice, marker);
    w.u8(flag);
    return w.finish();
}

PacketBytes buildEmbeddingText(std::string_view text, uint8_t marker) {
    // Cutting at the first NUL before the empty test means a text such as "\0abc" goes out as the
    // empty form.
    text = text.substr(0, text.find('\0'));
    if (text.empty()) {
        return buildEmbeddingNotice(marker);
    }
    // textPacket adds the NUL, so a one-byte text such as "A" becomes the 2-byte payload 'A',0,
    // which parses as Text.
    return textPacket(kCmdEmbeddingNotice, marker, {}, text);
}

std::optional<EmbeddingNotice> parseEmbeddingNotice(const PacketView& packet) {
    if (packet.command != kCmdEmbeddingNotice) {
        return std::nullopt;
    }
    EmbeddingNotice notice;
    // The form follows from the length alone: 0 bytes is Empty, 1 byte is Flag, and 2 or more is
    // Text, read up to the first NUL.
    if (packet.payload.size() == 1) {
        notice.form = EmbeddingNotice::Form::Flag;
        notice.flag = packet.payload[0];
    } else if (packet.payload.size() >= 2) {
        notice.form = EmbeddingNotice::Form::Text;
        notice.text = payloadText(packet.payload, 0);
    }
    return notice;
}

} // namespace zv
