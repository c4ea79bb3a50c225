// Packet envelope and message set of the viewer protocol: command bytes, builders and parsers.
#pragma once

#include "common/Frame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// ---- Envelope -------------------------------------------------------------------------------

// Marker of packets between a viewer and the sharer it is connected to.
inline constexpr uint8_t kMarkerDirect = 28;
// Marker of packets that a relaying sharer and its source exchange on behalf of a viewer.
inline constexpr uint8_t kMarkerRelay = 29;

// marker, command, u16 little-endian payload length.
inline constexpr size_t kEnvelopeSize = 4;
inline constexpr size_t kMaxPayloadSize = 0xFFFF;
inline constexpr size_t kMaxPacketSize = kEnvelopeSize + kMaxPayloadSize; // 65,539
// Room for the largest packet plus the NUL that the receiver writes behind a text.
inline constexpr size_t kReceiveBufferSize = 65544;
inline constexpr size_t kSendBufferSize = 65536;
// Packets that pass through the frame log leave 4 bytes of a 65,536-byte send buffer for the
// WebSocket frame header.
inline constexpr size_t kMaxLoggedPacketSize = 65532;

// ---- Command bytes --------------------------------------------------------------------------

inline constexpr uint8_t kCmdCursor = 5;              // S->V
inline constexpr uint8_t kCmdInputEvent = 0x10;       // V->S
inline constexpr uint8_t kCmdHeaderTables = 'b';      // S->V, deflated JPEG header tables
inline constexpr uint8_t kCmdLogin = 'c';             // V->S login, S->V login accepted
inline constexpr uint8_t kCmdPublisherLogin = 'd';    // both, relay links only
inline constexpr uint8_t kCmdText = 'f';              // both
inline constexpr uint8_t kCmdAudio = 'g';             // S->V
inline constexpr uint8_t kCmdOverlay = 'm';           // V->S
inline constexpr uint8_t kCmdChatRightCheck = 's';    // V->S
inline constexpr uint8_t kCmdUploadRightCheck = 'u';  // V->S
inline constexpr uint8_t kCmdUploadLogin = 'w';       // V->S
inline constexpr uint8_t kCmdStreamInfo = 'y';        // S->V
inline constexpr uint8_t kCmdFramePart = 'z';         // S->V
inline constexpr uint8_t kCmdFlowControl = 0x7F;      // V->S
inline constexpr uint8_t kCmdControlRequest = 0x80;   // V->S
inline constexpr uint8_t kCmdControlReply = 0x81;     // S->V
inline constexpr uint8_t kCmdPublisherAddress = 0x97; // publisher -> relay
inline constexpr uint8_t kCmdHostText = 0x9F;         // V->S
inline constexpr uint8_t kCmdRelayNotice = 0xA6;      // both, relay links only
inline constexpr uint8_t kCmdKeyFrameRects = 0xAC;    // S->V, first packet of a key frame
inline constexpr uint8_t kCmdEmbeddingNotice = 0xAD;  // V->S
inline constexpr uint8_t kCmdEcho = 0xB1;             // V->S, sent back unchanged

// ---- Envelope access ------------------------------------------------------------------------

using SessionId = uint32_t;
using PacketBytes = std::vector<uint8_t>;

// A complete packet somewhere in memory. Does not own the bytes.
struct PacketView {
    uint8_t marker = kMarkerDirect;
    uint8_t command = 0;
    std::span<const uint8_t> payload;
    std::span<const uint8_t> bytes; // envelope and payload

    bool relayed() const { return marker == kMarkerRelay; }
};

// Writes the 4 envelope bytes. The caller guarantees length <= kMaxPayloadSize.
void writeEnvelope(uint8_t* out, uint8_t marker, uint8_t command, size_t length);

// Reads the packet at the start of bytes: the marker must be 28 or 29 and the payload complete.
// Bytes behind the packet are ignored.
std::optional<PacketView> parsePacket(std::span<const uint8_t> bytes);

// Envelope around an arbitrary payload; nullopt when the payload is over kMaxPayloadSize.
std::optional<PacketBytes> buildPacket(uint8_t command, std::span<const uint8_t> payload,
                                       uint8_t marker = kMarkerDirect);

// The text of a payload from byteOffset (counted from the start of the payload): up to the first
// NUL or the end of the payload, whichever comes first. Never reads outside the payload.
std::string_view payloadText(std::span<const uint8_t> payload, size_t byteOffset);

// ---- Login ('c' / 'w') ----------------------------------------------------------------------

// Login modes of the monitor.
inline constexpr int32_t kLoginModeRecording = -2; // the monitor records every host it shows
inline constexpr int32_t kLoginModeLive = -3;
// Modes of older viewers that the sharer turns away with "im206".
inline constexpr int32_t kOldViewerModeFirst = 101;
inline constexpr int32_t kOldViewerModeLast = 205;
inline constexpr int kProtocolVersion = 206;

struct LoginRequest {
    int32_t mode = kLoginModeLive;
    std::string_view text; // account key, TAB, host digest (see ReceivedText.h for the name)
};

// command is kCmdLogin or kCmdUploadLogin. Texts too long for a packet are cut.
PacketBytes buildLogin(int32_t mode, std::string_view text, uint8_t command = kCmdLogin,
                       uint8_t marker = kMarkerDirect);
// 'c' or 'w' with more than 4 payload bytes; a shorter login is refused with "mn" by the sharer.
std::optional<LoginRequest> parseLogin(const PacketView& packet);

struct LoginAccepted {
    SessionId sessionId = 0;
    std::string_view name;
};

PacketBytes buildLoginAccepted(SessionId sessionId, std::string_view name, uint8_t marker = kMarkerDirect);
// 'c' with at least 4 payload bytes.
std::optional<LoginAccepted> parseLoginAccepted(const PacketView& packet);

// ---- Stream info ('y') ----------------------------------------------------------------------

inline constexpr size_t kStreamInfoSize = 44;
inline constexpr uint16_t kCodecKindBlock = 22;
inline constexpr uint32_t kStreamAudioPresent = 1u << 24;
// Size the sharer announces to a viewer that it sends no picture to.
inline constexpr uint32_t kPlaceholderPictureSize = 32;

// Wave-format record: 16 bytes of fields, a u16 count of extra bytes, then the extra bytes.
struct AudioFormat {
    static constexpr size_t kBaseSize = 18;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> extra;

    bool operator==(const AudioFormat&) const = default;
};

// The record as it travels in stream info and is stored in recordings.
std::vector<uint8_t> serialiseAudioFormat(const AudioFormat& format);

// The eleven u32 fields from offset 4; the first ten have the capture's image-header layout.
struct StreamInfo {
    uint32_t streamParameter = 0; // encoder settings block
    uint32_t width = 0;           // pixels
    uint32_t height = 0;          // pixels
    uint32_t settingsWord16 = 0;  // upper u16: the decoder's parameter
    uint32_t settingsWord20 = 0;  // lower u16: codec kind
    uint32_t encoderValue = 0;    // 0 when no picture is sent
    uint32_t flags = 0;           // bit 24 audio present, low byte frames per second
    uint32_t reserved = 0;
    uint32_t settingsWord36 = 0;
    uint32_t settingsWord40 = 0;
    uint32_t publisherId = 0; // when publishing to a relay
    // Present exactly when flags has kStreamAudioPresent (the builder sets the bit from it).
    std::optional<AudioFormat> audio;

    uint16_t decoderParameter() const { return static_cast<uint16_t>(settingsWord16 >> 16); }
    uint16_t codecKind() const { return static_cast<uint16_t>(settingsWord20 & 0xFFFF); }
    bool audioPresent() const { return (flags & kStreamAudioPresent) != 0; }
    uint8_t framesPerSecond() const { return static_cast<uint8_t>(flags & 0xFF); }

    bool operator==(const StreamInfo&) const = default;
};

// The audio bit of flags follows info.audio; nullopt when the audio extra bytes are too many.
std::optional<PacketBytes> buildStreamInfo(const StreamInfo& info, uint8_t marker = kMarkerDirect);
// Length 0: the sharer sends no picture.
PacketBytes buildStreamInfoNoPicture(uint8_t marker = kMarkerDirect);

struct StreamInfoMessage {
    std::optional<StreamInfo> picture; // empty for the length-0 form
};
// nullopt for lengths 1..43 and for an audio bit whose format block is cut short.
std::optional<StreamInfoMessage> parseStreamInfo(const PacketView& packet);

// ---- Frame parts ('z', 0xAC) ----------------------------------------------------------------

inline constexpr uint8_t kFrameKindFull = 'l';  // slice of a full picture: the decoder starts afresh
inline constexpr uint8_t kFrameKindDelta = 'd'; // changes against the current canvas
inline constexpr uint8_t kFrameKindRects = 'm'; // rectangle list
inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr size_t kMaxRectListEntries = 30;
inline constexpr size_t kRectEntrySize = 8;

struct FrameHeader {
    uint8_t firstRow = 0; // 16-pixel block row; the entry count in a rectangle list
    uint8_t rowCount = 0;
    uint8_t kind = kFrameKindDelta;
    uint8_t end = 0; // non-zero in the last packet of a frame

    bool operator==(const FrameHeader&) const = default;
};

struct FramePart {
    uint8_t command = kCmdFramePart;
    FrameHeader header;
    std::span<const uint8_t> data; // codec data, or the rectangle entries
};

// command is kCmdFramePart or kCmdKeyFrameRects; nullopt when the data does not fit a packet.
std::optional<PacketBytes> buildFramePart(uint8_t command, const FrameHeader& header,
                                          std::span<const uint8_t> codecData, uint8_t marker = kMarkerDirect);
// 'z' or 0xAC with at least the 4 header bytes.
std::optional<FramePart> parseFramePart(const PacketView& packet);
// True for a 'z' or 0xAC packet whose end byte is non-zero.
bool isFrameEnd(std::span<const uint8_t> packetBytes);

// A rectangle list ('z', or 0xAC when the frame is a key frame). Rectangles are clamped to the
// i16 range; beyond 30 entries the rest are merged into the 30th as their bounding box, so a
// receiver never repaints less than changed.
PacketBytes buildRectList(bool keyFrame, std::span<const Rect> rects, uint8_t marker = kMarkerDirect);
// Kind 'm', at most 30 entries, all entries present.
std::optional<std::vector<Rect>> parseRectList(const PacketView& packet);

// ---- Cursor (5), audio ('g'), header tables ('b') -------------------------------------------

struct CursorMessage {
    uint16_t x = 0;
    uint16_t y = 0;
    std::span<const uint8_t> image; // compressed cursor image, empty when the shape is unchanged
};

std::optional<PacketBytes> buildCursor(uint16_t x, uint16_t y, std::span<const uint8_t> image,
                                       uint8_t marker = kMarkerDirect);
std::optional<CursorMessage> parseCursor(const PacketView& packet);

struct AudioMessage {
    // Samples in the captured buffer; on a link to a relay, the chunk's duration in ms.
    uint32_t blockValue = 0;
    std::span<const uint8_t> data; // MP3 bytes
};

std::optional<PacketBytes> buildAudio(uint32_t blockValue, std::span<const uint8_t> mp3,
                                      uint8_t marker = kMarkerDirect);
std::optional<AudioMessage> parseAudio(const PacketView& packet);

std::optional<PacketBytes> buildHeaderTables(std::span<const uint8_t> deflated,
                                             uint8_t marker = kMarkerDirect);
std::optional<std::span<const uint8_t>> parseHeaderTables(const PacketView& packet);

// ---- Texts ('f') ----------------------------------------------------------------------------

// What a text from the sharer means to the viewer.
enum class SharerTextKind {
    TooManyViewers, // "mn" + the sharer's maximum
    WrongPassword,  // "ep"
    WrongHost,      // "hr"
    VisitsLeft,     // "cn" + remaining daily visits; negative: none left
    Title,          // "tm" + title
    OldViewer,      // "im" + the version needed
    UploadLoginOk,  // "loginok"
    OperatorChat,   // "tx" + chat line
    Refusal,        // "dr" + reason, on relay links
    Other,          // status during login, chat afterwards
};

struct SharerText {
    SharerTextKind kind = SharerTextKind::Other;
    int32_t number = 0;    // for TooManyViewers, VisitsLeft, OldViewer
    std::string_view text; // after the two-letter code; the whole text for Other
};

PacketBytes buildTooManyViewers(int maximum, uint8_t marker = kMarkerDirect);
PacketBytes buildWrongPassword(uint8_t marker = kMarkerDirect);
PacketBytes buildWrongHost(uint8_t marker = kMarkerDirect);
PacketBytes buildVisitsLeft(int visits, uint8_t marker = kMarkerDirect);
PacketBytes buildTitle(std::string_view title, uint8_t marker = kMarkerDirect);
PacketBytes buildOldViewer(uint8_t marker = kMarkerDirect);
PacketBytes buildUploadLoginOk(uint8_t marker = kMarkerDirect);
// A chat line travels as UTF-8. gbkLine is the whole line as shown, operator prefix included, in
// the sharer's own GBK; it is cut at kMaxChatLineBytes (whole characters) before conversion.
inline constexpr size_t kMaxChatLineBytes = 900;
PacketBytes buildOperatorChat(std::string_view gbkLine, uint8_t marker = kMarkerDirect);
PacketBytes buildRefusal(std::string_view reason, uint8_t marker = kMarkerDirect);
// The answer to a right check on a relay link when the right is missing.
PacketBytes buildMissingRightRefusal(uint8_t marker = kMarkerRelay);
// Any other status text.
PacketBytes buildSharerText(std::string_view text, uint8_t marker = kMarkerDirect);

std::optional<SharerText> parseSharerText(const PacketView& packet);

// Viewer to sharer: 4 reserved bytes, then the chat text.
PacketBytes buildViewerChat(std::string_view text, uint8_t marker = kMarkerDirect);
std::optional<std::string_view> parseViewerChat(const PacketView& packet);

// ---- Input event (0x10) ---------------------------------------------------------------------

inline constexpr uint32_t kInputKeyDown = 256;
inline constexpr uint32_t kInputKeyUp = 257;
inline constexpr uint32_t kInputChar = 258;
inline constexpr uint32_t kInputMouseMove = 512;
inline constexpr uint32_t kInputLeftDown = 513;
inline constexpr uint32_t kInputLeftUp = 514;
inline constexpr uint32_t kInputLeftDoubleClick = 515;
inline constexpr uint32_t kInputRightDown = 516;
inline constexpr uint32_t kInputRightUp = 517;
inline constexpr uint32_t kInputWheel = 522;
inline constexpr size_t kInputEventSize = 12;

struct InputEvent {
    uint32_t message = 0; // one of kInput*
    uint32_t key = 0;     // virtual-key code (low byte used), or the character
    uint32_t data = 0;    // position, key flags, Ctrl-held flag or wheel direction

    static uint32_t mousePosition(int x, int y) {
        return (static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF);
    }
    // Mouse positions are signed 16-bit numbers.
    int16_t mouseX() const { return static_cast<int16_t>(data & 0xFFFF); }
    int16_t mouseY() const { return static_cast<int16_t>(data >> 16); }
    uint8_t scanCode() const { return static_cast<uint8_t>(data >> 16); }

    bool operator==(const InputEvent&) const = default;
};

PacketBytes buildInputEvent(const InputEvent& event, uint8_t marker = kMarkerDirect);
// At least 12 payload bytes.
std::optional<InputEvent> parseInputEvent(const PacketView& packet);

// ---- Flow control (0x7F) --------------------------------------------------------------------

inline constexpr uint16_t kCreditAtSessionStart = 25;
inline constexpr uint16_t kCreditRefill = 20;
inline constexpr uint32_t kFramesPerRefill = 16;

struct FlowControl {
    std::optional<uint16_t> credit; // empty: the viewer stopped recording
};

// Replaces the viewer's remaining credit.
PacketBytes buildFlowCredit(uint16_t credit, uint8_t marker = kMarkerDirect);
PacketBytes buildRecordingStopped(uint8_t marker = kMarkerDirect);
// Length 2 or 0 only.
std::optional<FlowControl> parseFlowControl(const PacketView& packet);

// ---- Remote control (0x80, 0x81) ------------------------------------------------------------

struct ControlRequest {
    std::optional<SessionId> requester; // empty: release control
    std::string_view name;              // display name, may be empty
};

PacketBytes buildControlRequest(SessionId requester, std::string_view name = {},
                                uint8_t marker = kMarkerDirect);
PacketBytes buildControlRelease(uint8_t marker = kMarkerDirect);
// Every length is meaningful: below 4 releases, from 5 on a name follows the id.
std::optional<ControlRequest> parseControlRequest(const PacketView& packet);

struct ControlReply {
    std::optional<SessionId> holder; // empty: refused or revoked
};

PacketBytes buildControlGranted(SessionId holder, uint8_t marker = kMarkerDirect);
PacketBytes buildControlRefused(uint8_t marker = kMarkerDirect);
// Length 0 or at least 4.
std::optional<ControlReply> parseControlReply(const PacketView& packet);

// ---- Echo (0xB1) ----------------------------------------------------------------------------

std::optional<PacketBytes> buildEcho(std::span<const uint8_t> payload, uint8_t marker = kMarkerDirect);
std::optional<std::span<const uint8_t>> parseEcho(const PacketView& packet);

// ---- Relay links ('d', 0x97, 0xA6) ----------------------------------------------------------

struct PublisherLogin {
    uint32_t publisherId = 0;
    std::string_view name;
};

PacketBytes buildPublisherLogin(uint32_t publisherId, std::string_view name, uint8_t marker = kMarkerDirect);
std::optional<PublisherLogin> parsePublisherLogin(const PacketView& packet);

PacketBytes buildPublisherAddress(std::string_view address, uint8_t marker = kMarkerDirect);
std::optional<std::string_view> parsePublisherAddress(const PacketView& packet);

PacketBytes buildRelayNotice(std::string_view text, uint8_t marker = kMarkerDirect);
std::optional<std::string_view> parseRelayNotice(const PacketView& packet);

// ---- Viewer requests ('s', 'u', 'm', 0x9F, 0xAD) --------------------------------------------

enum class CheckedRight { Chat, Upload };

PacketBytes buildRightCheck(CheckedRight right, uint8_t marker = kMarkerDirect);
std::optional<CheckedRight> parseRightCheck(const PacketView& packet);

// 0 closes the sharer's overlay window, any other value opens it.
PacketBytes buildOverlay(uint8_t on, uint8_t marker = kMarkerDirect);
std::optional<uint8_t> parseOverlay(const PacketView& packet);

PacketBytes buildHostText(std::string_view text, uint8_t marker = kMarkerDirect);
std::optional<std::string_view> parseHostText(const PacketView& packet);

struct EmbeddingNotice {
    enum class Form { Empty, Flag, Text };
    Form form = Form::Empty;
    uint8_t flag = 0;
    std::string_view text;
};

PacketBytes buildEmbeddingNotice(uint8_t marker = kMarkerDirect);
PacketBytes buildEmbeddingFlag(uint8_t flag, uint8_t marker = kMarkerDirect);
// Sent with its NUL, so a text of one byte is not taken for a flag; an empty text is the empty form.
PacketBytes buildEmbeddingText(std::string_view text, uint8_t marker = kMarkerDirect);
std::optional<EmbeddingNotice> parseEmbeddingNotice(const PacketView& packet);

} // namespace zv
