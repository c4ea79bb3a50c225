// Builders and parsers of the packet set: round trips, exact layouts, refusal of short payloads.
#include "protocol/Packet.h"

#include <functional>
#include <gtest/gtest.h>

namespace zv {
namespace {

// The span aliases the string's characters without copying and is valid only while that storage
// lives.
std::span<const uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

PacketView viewOf(const PacketBytes& bytes) {
    auto view = parsePacket(bytes);
    EXPECT_TRUE(view.has_value());
    // A failed envelope parse is recorded, and a default view is returned so the test can go on to
    // report further mismatches.
    return view.value_or(PacketView{});
}

// ---- Round trips ----------------------------------------------------------------------------

struct RoundTrip {
    const char* name;
    uint8_t command;
    std::function<PacketBytes()> build;
    std::function<void(const PacketView&)> check;
};

// The zeros and the 255 in the middle make sure binary payloads are carried through whole and not
// cut at a zero.
const std::vector<uint8_t> kBlob = {1, 2, 3, 0, 255, 7, 0, 9};

AudioFormat mp3Format() {
    AudioFormat a;
    a.formatTag = 0x55;
    a.channels = 1;
    a.samplesPerSecond = 11025;
    a.averageBytesPerSecond = 3000;
    a.blockAlign = 1;
    a.bitsPerSample = 0;
    // These 12 extra bytes make the audio block 18 + 12 bytes long, which is the size the
    // StreamInfo audio cases expect.
    a.extra = {1, 0, 2, 0, 0, 0, 104, 0, 1, 0, 0x71, 0x05};
    return a;
}

StreamInfo sampleStreamInfo(bool audio) {
    // Every field gets a distinct value, so a field written at the wrong offset shows up in the
    // equality check after parsing.
    StreamInfo info;
    info.streamParameter = 0x01020304;
    info.width = 1920;
    info.height = 1080;
    info.settingsWord16 = 0x00070020;
    info.settingsWord20 = 22;
    info.encoderValue = 99;
    info.flags = 25;
    info.settingsWord36 = 0xAABBCCDD;
    info.settingsWord40 = 5;
    info.publisherId = 4242;
    if (audio) {
        info.audio = mp3Format();
        // Adding an audio format also sets the presence flag; `audioPresent` and the layout test
        // read that flag back.
        info.flags |= kStreamAudioPresent;
    }
    return info;
}

const RoundTrip kRoundTrips[] = {
    {"Login", kCmdLogin, [] { return buildLogin(kLoginModeRecording, "bob_0123\tabcd"); },
     [](const PacketView& p) {
         auto l = parseLogin(p);
         ASSERT_TRUE(l);
         EXPECT_EQ(l->mode, kLoginModeRecording);
         EXPECT_EQ(l->text, "bob_0123\tabcd");
     }},
    {"UploadLogin", kCmdUploadLogin, [] { return buildLogin(kLoginModeLive, "up", kCmdUploadLogin); },
     [](const PacketView& p) {
         auto l = parseLogin(p);
         ASSERT_TRUE(l);
         EXPECT_EQ(l->mode, kLoginModeLive);
         EXPECT_EQ(l->text, "up");
     }},
    {"LoginAccepted", kCmdLogin, [] { return buildLoginAccepted(0xDEADBEEF, "bob"); },
     [](const PacketView& p) {
         auto a = parseLoginAccepted(p);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->sessionId, 0xDEADBEEFu);
         EXPECT_EQ(a->name, "bob");
     }},
    {"StreamInfo", kCmdStreamInfo, [] { return *buildStreamInfo(sampleStreamInfo(false)); },
     [](const PacketView& p) {
         // Without audio the payload is exactly the fixed `kStreamInfoSize`.
         EXPECT_EQ(p.payload.size(), kStreamInfoSize);
         auto s = parseStreamInfo(p);
         ASSERT_TRUE(s && s->picture);
         EXPECT_EQ(*s->picture, sampleStreamInfo(false));
         EXPECT_EQ(s->picture->codecKind(), kCodecKindBlock);
         EXPECT_EQ(s->picture->decoderParameter(), 7);
         EXPECT_EQ(s->picture->framesPerSecond(), 25);
     }},
    {"StreamInfoWithAudio", kCmdStreamInfo, [] { return *buildStreamInfo(sampleStreamInfo(true)); },
     [](const PacketView& p) {
         // The audio block adds an 18-byte format record plus its 12 extra bytes.
         EXPECT_EQ(p.payload.size(), kStreamInfoSize + 18 + 12);
         auto s = parseStreamInfo(p);
         ASSERT_TRUE(s && s->picture);
         EXPECT_TRUE(s->picture->audioPresent());
         EXPECT_EQ(*s->picture, sampleStreamInfo(true));
     }},
    {"StreamInfoNoPicture", kCmdStreamInfo, [] { return buildStreamInfoNoPicture(); },
     [](const PacketView& p) {
         auto s = parseStreamInfo(p);
         ASSERT_TRUE(s);
         EXPECT_FALSE(s->picture);
     }},
    {"FramePart", kCmdFramePart,
     [] {
         return *buildFramePart(kCmdFramePart, {3, 2, kFrameKindDelta, 1}, kBlob);
     },
     [](const PacketView& p) {
         auto f = parseFramePart(p);
         ASSERT_TRUE(f);
         EXPECT_EQ(f->header, (FrameHeader{3, 2, kFrameKindDelta, 1}));
         EXPECT_TRUE(std::ranges::equal(f->data, kBlob));
         // `isFrameEnd` inspects the whole packet bytes rather than the parsed payload.
         EXPECT_TRUE(isFrameEnd(p.bytes));
     }},
    {"KeyFrameRects", kCmdKeyFrameRects,
     [] {
         // The second rectangle mixes a negative left with a right of 40000, which does not fit a
         // 16-bit signed field.
         const Rect rects[] = {{0, 0, 1919, 1079}, {-5, 3, 40000, 7}};
         return buildRectList(true, rects);
     },
     [](const PacketView& p) {
         auto r = parseRectList(p);
         ASSERT_TRUE(r);
         ASSERT_EQ(r->size(), 2u);
         EXPECT_EQ((*r)[0].right, 1919);
         EXPECT_EQ((*r)[0].bottom, 1079);
         EXPECT_EQ((*r)[1].left, -5);
         // 40000 exceeds 32767, so the builder stores 32767.
         EXPECT_EQ((*r)[1].right, 32767); // clamped to the wire's i16
         EXPECT_FALSE(isFrameEnd(p.bytes));
     }},
    {"Cursor", kCmdCursor, [] { return *buildCursor(640, 480, kBlob); },
     [](const PacketView& p) {
         auto c = parseCursor(p);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->x, 640);
         EXPECT_EQ(c->y, 480);
         EXPECT_TRUE(std::ranges::equal(c->image, kBlob));
     }},
    {"Audio", kCmdAudio, [] { return *buildAudio(1120, kBlob); },
     [](const PacketView& p) {
         auto a = parseAudio(p);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->blockValue, 1120u);
         EXPECT_TRUE(std::ranges::equal(a->data, kBlob));
     }},
    {"HeaderTables", kCmdHeaderTables, [] { return *buildHeaderTables(kBlob); },
     [](const PacketView& p) {
         auto h = parseHeaderTables(p);
         ASSERT_TRUE(h);
         EXPECT_TRUE(std::ranges::equal(*h, kBlob));
     }},
    {"TooManyViewers", kCmdText, [] { return buildTooManyViewers(50); },
     [](const PacketView& p) {
         auto t = parseSharerText(p);
         ASSERT_TRUE(t);
         EXPECT_EQ(t->kind, SharerTextKind::TooManyViewers);
         EXPECT_EQ(t->number, 50);
     }},
    {"VisitsExhausted", kCmdText, [] { return buildVisitsLeft(-1); },
     [](const PacketView& p) {
         auto t = parseSharerText(p);
         ASSERT_TRUE(t);
         EXPECT_EQ(t->kind, SharerTextKind::VisitsLeft);
         EXPECT_EQ(t->number, -1);
     }},
    {"OldViewer", kCmdText, [] { return buildOldViewer(); },
     [](const PacketView& p) {
         auto t = parseSharerText(p);
         ASSERT_TRUE(t);
         EXPECT_EQ(t->kind, SharerTextKind::OldViewer);
         EXPECT_EQ(t->number, 206);
     }},
    {"Title", kCmdText, [] { return buildTitle("Desk 7"); },
     [](const PacketView& p) {
         auto t = parseSharerText(p);
         ASSERT_TRUE(t);
         EXPECT_EQ(t->kind, SharerTextKind::Title);
         EXPECT_EQ(t->text, "Desk 7");
     }},
    {"OperatorChat", kCmdText, [] { return buildOperatorChat("hello"); },
     [](const PacketView& p) {
         auto t = parseSharerText(p);
         ASSERT_TRUE(t);
         EXPECT_EQ(t->kind, SharerTextKind::OperatorChat);
         EXPECT_EQ(t->text, "hello");
     }},
    // The sharer's GBK line leaves as UTF-8, cut at 900 bytes of GBK between characters.
    {"OperatorChatIsUtf8AndCut", kCmdText,
     [] {
         std::string gbk = "x";
         for (int i = 0; i < 500; ++i) {
             gbk += "\xD6\xD0"; // 中
         }
         return buildOperatorChat(gbk);
     },
     [](const PacketView& p) {
         auto t = parseSharerText(p);
         ASSERT_TRUE(t);
         EXPECT_EQ(t->kind, SharerTextKind::OperatorChat);
         std::string expected = "x";
         // The leading "x" is 1 byte and each GBK character 2, so 449 characters use 1 + 898 = 899
         // bytes. A 450th would reach 901 and cross the 900-byte cut, so exactly 449 characters
         // survive, each re-encoded as UTF-8.
         for (int i = 0; i < 449; ++i) {
             expected += "中";
         }
         EXPECT_EQ(t->text, expected);
     }},
    {"MissingRightRefusal", kCmdText, [] { return buildMissingRightRefusal(); },
     [](const PacketView& p) {
         // This packet is built under the relay marker. Its expected text is written as raw bytes.
         EXPECT_TRUE(p.relayed());
         auto t = parseSharerText(p);
         ASSERT_TRUE(t);
         EXPECT_EQ(t->kind, SharerTextKind::Refusal);
         EXPECT_EQ(t->text, "\xCE\xDE\xC9\xCF\xB4\xAB\xCE\xC4\xBC\xFE\xC8\xA8\xCF\xDE!");
     }},
    {"UploadLoginOk", kCmdText, [] { return buildUploadLoginOk(); },
     [](const PacketView& p) {
         auto t = parseSharerText(p);
         ASSERT_TRUE(t);
         EXPECT_EQ(t->kind, SharerTextKind::UploadLoginOk);
     }},
    {"WrongPassword", kCmdText, [] { return buildWrongPassword(); },
     [](const PacketView& p) { EXPECT_EQ(parseSharerText(p)->kind, SharerTextKind::WrongPassword); }},
    {"WrongHost", kCmdText, [] { return buildWrongHost(); },
     [](const PacketView& p) { EXPECT_EQ(parseSharerText(p)->kind, SharerTextKind::WrongHost); }},
    {"OtherStatus", kCmdText, [] { return buildSharerText("epic"); },
     [](const PacketView& p) {
         auto t = parseSharerText(p);
         EXPECT_EQ(t->kind, SharerTextKind::Other);
         EXPECT_EQ(t->text, "epic");
     }},
    {"ViewerChat", kCmdText, [] { return buildViewerChat("hi all"); },
     [](const PacketView& p) {
         // A 4-byte prefix, the 6 characters of "hi all" and one terminating zero make 11 payload
         // bytes.
         EXPECT_EQ(p.payload.size(), 4u + 6 + 1);
         EXPECT_EQ(parseViewerChat(p), "hi all");
     }},
    {"InputEvent", kCmdInputEvent,
     [] {
         // `mousePosition` packs both coordinates into one value. `mouseX` must give back the
         // negative x intact.
         return buildInputEvent({kInputLeftDown, 0, InputEvent::mousePosition(-3, 700)});
     },
     [](const PacketView& p) {
         auto e = parseInputEvent(p);
         ASSERT_TRUE(e);
         EXPECT_EQ(e->message, kInputLeftDown);
         EXPECT_EQ(e->mouseX(), -3);
         EXPECT_EQ(e->mouseY(), 700);
     }},
    {"FlowCredit", kCmdFlowControl, [] { return buildFlowCredit(20); },
     [](const PacketView& p) {
         auto f = parseFlowControl(p);
         ASSERT_TRUE(f);
         EXPECT_EQ(f->credit, 20);
     }},
    {"RecordingStopped", kCmdFlowControl, [] { return buildRecordingStopped(); },
     [](const PacketView& p) {
         auto f = parseFlowControl(p);
         ASSERT_TRUE(f);
         // The stop packet has an empty payload (length 0 in the layout test), which parses as a
         // flow packet with no credit.
         EXPECT_FALSE(f->credit);
     }},
    {"ControlRequest", kCmdControlRequest, [] { return buildControlRequest(77); },
     [](const PacketView& p) {
         // Without a name the request is just the 4-byte requester and parses with an empty name.
         EXPECT_EQ(p.payload.size(), 4u);
         auto c = parseControlRequest(p);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->requester, 77u);
         EXPECT_EQ(c->name, "");
     }},
    {"ControlRequestNamed", kCmdControlRequest, [] { return buildControlRequest(78, "ann"); },
     [](const PacketView& p) {
         auto c = parseControlRequest(p);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->requester, 78u);
         EXPECT_EQ(c->name, "ann");
     }},
    {"ControlRelease", kCmdControlRequest, [] { return buildControlRelease(); },
     [](const PacketView& p) {
         auto c = parseControlRequest(p);
         ASSERT_TRUE(c);
         // The release parses successfully but carries no requester.
         EXPECT_FALSE(c->requester);
     }},
    {"ControlGranted", kCmdControlReply, [] { return buildControlGranted(77); },
     [](const PacketView& p) { EXPECT_EQ(parseControlReply(p)->holder, 77u); }},
    {"ControlRefused", kCmdControlReply, [] { return buildControlRefused(); },
     [](const PacketView& p) {
         auto c = parseControlReply(p);
         ASSERT_TRUE(c);
         EXPECT_FALSE(c->holder);
     }},
    {"Echo", kCmdEcho, [] { return *buildEcho(kBlob); },
     [](const PacketView& p) { EXPECT_TRUE(std::ranges::equal(*parseEcho(p), kBlob)); }},
    {"PublisherLogin", kCmdPublisherLogin, [] { return buildPublisherLogin(9001, "User", kMarkerRelay); },
     [](const PacketView& p) {
         // Built with `kMarkerRelay`, so `relayed()` must report it.
         EXPECT_TRUE(p.relayed());
         auto l = parsePublisherLogin(p);
         ASSERT_TRUE(l);
         EXPECT_EQ(l->publisherId, 9001u);
         EXPECT_EQ(l->name, "User");
     }},
    {"PublisherAddress", kCmdPublisherAddress, [] { return buildPublisherAddress("10.0.0.8"); },
     [](const PacketView& p) { EXPECT_EQ(parsePublisherAddress(p), "10.0.0.8"); }},
    {"RelayNotice", kCmdRelayNotice, [] { return buildRelayNotice("left"); },
     [](const PacketView& p) { EXPECT_EQ(parseRelayNotice(p), "left"); }},
    {"ChatRightCheck", kCmdChatRightCheck, [] { return buildRightCheck(CheckedRight::Chat); },
     [](const PacketView& p) { EXPECT_EQ(parseRightCheck(p), CheckedRight::Chat); }},
    {"UploadRightCheck", kCmdUploadRightCheck, [] { return buildRightCheck(CheckedRight::Upload); },
     [](const PacketView& p) { EXPECT_EQ(parseRightCheck(p), CheckedRight::Upload); }},
    {"Overlay", kCmdOverlay, [] { return buildOverlay(1); },
     [](const PacketView& p) { EXPECT_EQ(parseOverlay(p), 1); }},
    {"HostText", kCmdHostText, [] { return buildHostText("notice"); },
     [](const PacketView& p) { EXPECT_EQ(parseHostText(p), "notice"); }},
    {"EmbeddingEmpty", kCmdEmbeddingNotice, [] { return buildEmbeddingNotice(); },
     [](const PacketView& p) { EXPECT_EQ(parseEmbeddingNotice(p)->form, EmbeddingNotice::Form::Empty); }},
    {"EmbeddingFlag", kCmdEmbeddingNotice, [] { return buildEmbeddingFlag(3); },
     [](const PacketView& p) {
         auto e = parseEmbeddingNotice(p);
         ASSERT_TRUE(e);
         EXPECT_EQ(e->form, EmbeddingNotice::Form::Flag);
         EXPECT_EQ(e->flag, 3);
     }},
    {"EmbeddingOneCharText", kCmdEmbeddingNotice, [] { return buildEmbeddingText("x"); },
     [](const PacketView& p) {
         auto e = parseEmbeddingNotice(p);
         ASSERT_TRUE(e);
         EXPECT_EQ(e->form, EmbeddingNotice::Form::Text);
         EXPECT_EQ(e->text, "x");
     }},
};

class PacketRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PacketRoundTrip, BuiltPacketParsesBack) {
    const RoundTrip& c = GetParam();
    const PacketBytes bytes = c.build();
    const auto view = parsePacket(bytes);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->bytes.size(), bytes.size());
    EXPECT_EQ(view->command, c.command);
    // The envelope length in bytes 2 and 3 is little-endian and must equal the payload size. For
    // the "a_b" login below, 8, 0 gives 8 = 12 − 4.
    EXPECT_EQ(bytes[2] | (bytes[3] << 8), static_cast<int>(bytes.size() - kEnvelopeSize));
    c.check(*view);
}

INSTANTIATE_TEST_SUITE_P(AllCommands, PacketRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Exact layouts --------------------------------------------------------------------------

TEST(PacketLayout, Login) {
    // Marker 28, command 'c' and length 8 come first. The mode follows as 4 little-endian bytes,
    // then "a_b" and a terminating zero.
    const PacketBytes expected = {28, 'c', 8, 0, 0xFE, 0xFF, 0xFF, 0xFF, 'a', '_', 'b', 0};
    EXPECT_EQ(buildLogin(kLoginModeRecording, "a_b"), expected);
}

TEST(PacketLayout, FlowControl) {
    // The credit is sent as two little-endian bytes. The stop signal is the same command with a
    // zero-length payload.
    EXPECT_EQ(buildFlowCredit(20), (PacketBytes{28, 0x7F, 2, 0, 20, 0}));
    EXPECT_EQ(buildRecordingStopped(), (PacketBytes{28, 0x7F, 0, 0}));
}

TEST(PacketLayout, InputEvent) {
    const InputEvent e{kInputKeyDown, 0x41, 0x001E0001};
    // Three little-endian 32-bit fields follow the envelope: the message, the key value 0x41 and
    // 0x001E0001. `scanCode` reads bits 16 to 23 of the last field, giving 0x1E.
    const PacketBytes expected = {28, 0x10, 12, 0, 0x00, 0x01, 0, 0, 0x41, 0, 0, 0, 0x01, 0x00, 0x1E, 0x00};
    EXPECT_EQ(buildInputEvent(e), expected);
    EXPECT_EQ(e.scanCode(), 0x1E);
}

TEST(PacketLayout, RectList) {
    const Rect rects[] = {{1, 2, 300, 0x1234}};
    // The payload holds a count of 1, a kind word 'm' and one rectangle of four 16-bit fields. 300
    // = 0x012C is stored as 0x2C, 0x01, and 0x1234 as 0x34, 0x12. A key-frame flag of false gives
    // command 'z'.
    const PacketBytes expected = {28, 'z', 12, 0, 1, 0, 'm', 0, 1, 0, 2, 0, 0x2C, 0x01, 0x34, 0x12};
    EXPECT_EQ(buildRectList(false, rects), expected);
}

TEST(PacketLayout, RectListMergesEntriesBeyondThirty) {
    std::vector<Rect> rects;
    for (int i = 0; i < 33; ++i) {
        rects.push_back({i * 10, i, i * 10 + 5, i + 1});
    }
    const PacketBytes bytes = buildRectList(true, rects);
    EXPECT_EQ(bytes[1], kCmdKeyFrameRects);
    const auto parsed = parseRectList(viewOf(bytes));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), kMaxRectListEntries);
    // Rectangles 29 to 32 are merged into the 30th entry as their bounding box. Left and top come
    // from i = 29 (290 and 29), right and bottom from i = 32 (325 and 33).
    EXPECT_EQ(parsed->back().left, 290);
    EXPECT_EQ(parsed->back().top, 29);
    EXPECT_EQ(parsed->back().right, 325);
    EXPECT_EQ(parsed->back().bottom, 33);
}

TEST(PacketLayout, StreamInfoAudioBlockFollowsOffset48) {
    const PacketBytes bytes = *buildStreamInfo(sampleStreamInfo(true));
    // These indexes are into the whole packet, envelope included: total size 48 + 30 against a
    // payload of `kStreamInfoSize` + 30 puts the fixed part's end at packet byte 48.
    EXPECT_EQ(bytes[28 + 3] & 1, 1); // bit 24 of offset 28
    EXPECT_EQ(bytes[48], 0x55);      // format tag of the wave-format record
    EXPECT_EQ(bytes[48 + 16], 12);   // its count of extra bytes
    EXPECT_EQ(bytes.size(), 48u + 18 + 12);
}

TEST(PacketLayout, LongTextIsCutToFitAndStaysTerminated) {
    const std::string huge(70000, 'x');
    const PacketBytes bytes = buildHostText(huge);
    // The 70000 characters are cut so the packet is exactly `kMaxPacketSize`. The last payload
    // byte is kept for the terminator, leaving `kMaxPayloadSize` − 1 characters of text.
    ASSERT_EQ(bytes.size(), kMaxPacketSize);
    EXPECT_EQ(bytes.back(), 0);
    EXPECT_EQ(parseHostText(viewOf(bytes))->size(), kMaxPayloadSize - 1);
}

TEST(PacketLayout, BinaryPayloadOverTheLimitIsRefused) {
    const std::vector<uint8_t> big(kMaxPayloadSize - 3, 0);
    // The refused size `kMaxPayloadSize` − 3 and the accepted size one byte smaller place the
    // audio prefix at 4 bytes: −4 + 4 fits exactly and −3 + 4 is one byte over. Unlike text,
    // binary data is refused rather than cut.
    EXPECT_FALSE(buildAudio(0, big));
    EXPECT_TRUE(buildAudio(0, std::span(big).first(big.size() - 1)));
    EXPECT_FALSE(buildEcho(std::vector<uint8_t>(kMaxPayloadSize + 1)));
}

// ---- Refusals -------------------------------------------------------------------------------

struct Refusal {
    const char* name;
    PacketBytes bytes;
    // The predicate reports whether the typed parser accepted the packet. Every row has a valid
    // envelope, so any refusal comes from the typed parser.
    std::function<bool(const PacketView&)> parses;
};

const Refusal kRefusals[] = {
    {"LoginOfFourBytes",
     {28, 'c', 4, 0, 0xFD, 0xFF, 0xFF, 0xFF},
     [](const PacketView& p) { return parseLogin(p).has_value(); }},
    {"StreamInfoShort",
     {28, 'y', 3, 0, 1, 2, 3},
     [](const PacketView& p) { return parseStreamInfo(p).has_value(); }},
    {"StreamInfoAudioCut",
     [] {
         // The last byte is dropped, and only the low length byte is rewritten. The new payload
         // length (77 − 4 = 73) stays below 256, so the high byte remains 0 and the envelope is
         // still consistent.
         PacketBytes b = *buildStreamInfo(sampleStreamInfo(true));
         b.resize(b.size() - 1);
         b[2] = static_cast<uint8_t>(b.size() - 4);
         return b;
     }(),
     [](const PacketView& p) { return parseStreamInfo(p).has_value(); }},
    {"FramePartShort",
     {28, 'z', 3, 0, 0, 1, 'd'},
     [](const PacketView& p) { return parseFramePart(p).has_value(); }},
    {"RectListTooMany",
     {28, 0xAC, 4, 0, 31, 0, 'm', 0},
     [](const PacketView& p) { return parseRectList(p).has_value(); }},
    {"RectListEntriesMissing",
     {28, 'z', 12, 0, 2, 0, 'm', 0, 1, 0, 1, 0, 1, 0, 1, 0},
     [](const PacketView& p) { return parseRectList(p).has_value(); }},
    {"RectListWrongKind",
     {28, 'z', 4, 0, 0, 0, 'd', 0},
     [](const PacketView& p) { return parseRectList(p).has_value(); }},
    {"InputEventShort",
     {28, 0x10, 11, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const PacketView& p) { return parseInputEvent(p).has_value(); }},
    {"FlowControlOdd",
     {28, 0x7F, 1, 0, 5},
     [](const PacketView& p) { return parseFlowControl(p).has_value(); }},
    {"ControlReplyOdd",
     {28, 0x81, 2, 0, 5, 0},
     [](const PacketView& p) { return parseControlReply(p).has_value(); }},
    {"AudioShort", {28, 'g', 3, 0, 1, 2, 3}, [](const PacketView& p) { return parseAudio(p).has_value(); }},
    {"CursorShort", {28, 5, 2, 0, 1, 2}, [](const PacketView& p) { return parseCursor(p).has_value(); }},
    {"OverlayEmpty", {28, 'm', 0, 0}, [](const PacketView& p) { return parseOverlay(p).has_value(); }},
    {"WrongCommand",
     {28, 'z', 2, 0, 20, 0},
     [](const PacketView& p) { return parseFlowControl(p).has_value(); }},
};

class PacketRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PacketRefusal, ParserReturnsNothing) {
    const auto view = parsePacket(GetParam().bytes);
    ASSERT_TRUE(view);
    EXPECT_FALSE(GetParam().parses(*view));
}

INSTANTIATE_TEST_SUITE_P(Malformed, PacketRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PacketEnvelope, RefusesBadMarkerAndCutPayload) {
    // The three envelopes have a marker of 27, a length of 3 with only 2 payload bytes, and a
    // header cut after 3 bytes.
    EXPECT_FALSE(parsePacket(PacketBytes{27, 'f', 0, 0}));
    EXPECT_FALSE(parsePacket(PacketBytes{28, 'f', 3, 0, 'a', 'b'}));
    EXPECT_FALSE(parsePacket(PacketBytes{28, 'f', 0}));
}

TEST(PacketText, TextWithoutTerminatorEndsAtPayloadEnd) {
    // The length of 3 keeps the trailing 'Z' bytes outside the payload, so the text stops at the
    // payload end even without a zero.
    const PacketBytes bytes = {28, 0x9F, 3, 0, 'a', 'b', 'c', 'Z', 'Z'};
    EXPECT_EQ(parseHostText(viewOf(bytes)), "abc");
    // An offset of 5 is past the end of the 2 bytes, and the result is an empty string.
    EXPECT_EQ(payloadText(asBytes("ab"), 5), "");
}

} // namespace
} // namespace zv
