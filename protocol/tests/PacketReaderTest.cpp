// Reassembly of packets from a byte stream cut into arbitrary pieces.
#include "protocol/PacketReader.h"

#include <gtest/gtest.h>
#include <random>

namespace zv {
namespace {

// Snapshot of one packet, copied while its view is still valid, so results from different readers
// and chunkings can be compared with the defaulted equality.
struct Received {
    uint8_t marker;
    uint8_t command;
    std::vector<uint8_t> payload;
    uint8_t byteBehindPayload; // what the reader left right behind the payload

    bool operator==(const Received&) const = default;
};

// Feeds the chunks one after another and collects every packet.
std::vector<Received> readAll(PacketReader& reader, const std::vector<std::span<const uint8_t>>& chunks) {
    std::vector<Received> out;
    for (auto chunk : chunks) {
        // `next` is called again and again on the same chunk until it yields nothing, so it must
        // narrow `chunk` past the bytes it took. Each packet is copied at once because its view
        // points into the reader's own buffer, as the terminator test below shows.
        while (auto p = reader.next(chunk)) {
            out.push_back({p->marker,
                           p->command,
                           {p->payload.begin(), p->payload.end()},
                           p->bytes.data()[p->bytes.size()]});
        }
        // A failed reader yields nothing more until `reset`, so the remaining chunks are skipped.
        if (reader.failed()) {
            break;
        }
    }
    return out;
}

std::vector<uint8_t> concat(const std::vector<PacketBytes>& packets) {
    std::vector<uint8_t> all;
    for (const auto& p : packets) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

std::vector<PacketBytes> samplePackets() {
    // The mix covers a 3000-byte audio payload that spans several random chunks of at most 699
    // bytes, an echo with an empty payload, and a final packet under the relay marker.
    return {buildLogin(kLoginModeLive, "alice"),
            buildFlowCredit(25),
            buildRecordingStopped(),
            *buildAudio(1120, std::vector<uint8_t>(3000, 0x5A)),
            buildTitle("t"),
            buildEcho({}).value(),
            buildControlGranted(3, kMarkerRelay)};
}

TEST(PacketReader, PacketSplitByteByByte) {
    const auto packets = samplePackets();
    const auto all = concat(packets);
    // One-byte chunks split every header and every payload, so the reader must keep partial data
    // across calls to `next`.
    std::vector<std::span<const uint8_t>> chunks;
    for (size_t i = 0; i < all.size(); ++i) {
        chunks.push_back(std::span(all).subspan(i, 1));
    }
    PacketReader reader;
    const auto got = readAll(reader, chunks);
    ASSERT_EQ(got.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        // Byte 1 of each built packet is its command, and the payload is everything after the
        // `kEnvelopeSize` header bytes.
        EXPECT_EQ(got[i].command, packets[i][1]);
        EXPECT_TRUE(std::ranges::equal(got[i].payload, std::span(packets[i]).subspan(kEnvelopeSize)));
    }
    EXPECT_EQ(got.back().marker, kMarkerRelay);
    // A zero buffered count means nothing is left behind after the last packet.
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(PacketReader, TenPacketsInOneWrite) {
    std::vector<PacketBytes> packets;
    for (uint16_t i = 0; i < 10; ++i) {
        packets.push_back(buildFlowCredit(i));
    }
    const auto all = concat(packets);
    PacketReader reader;
    std::vector<uint16_t> credits;
    // `feed` calls the handler once per complete packet and returns how many input bytes it
    // consumed. Returning true asks for the next packet.
    const size_t taken = reader.feed(all, [&](const PacketView& p) {
        credits.push_back(parseFlowControl(p)->credit.value());
        return true;
    });
    EXPECT_EQ(taken, all.size());
    EXPECT_EQ(credits, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(PacketReader, RandomChunkingGivesTheSamePackets) {
    const auto packets = samplePackets();
    const auto all = concat(packets);
    PacketReader whole;
    const auto expected = readAll(whole, {all});
    ASSERT_EQ(expected.size(), packets.size());
    // The fixed seed makes every round repeat the same chunk sizes on each run.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::span<const uint8_t>> chunks;
        for (size_t at = 0; at < all.size();) {
            // `rng() % 700` can be 0, so empty chunks are fed as well. The `min` keeps the last
            // chunk inside the buffer.
            const size_t n = std::min<size_t>(all.size() - at, rng() % 700);
            chunks.push_back(std::span(all).subspan(at, n));
            at += n;
        }
        PacketReader reader;
        EXPECT_EQ(readAll(reader, chunks), expected) << "round " << round;
    }
}

TEST(PacketReader, HandlerStopLeavesTheRestUntouched) {
    const auto all = concat({buildFlowCredit(1), buildFlowCredit(2), buildFlowCredit(3)});
    PacketReader reader;
    int seen = 0;
    // `++seen < 2` is true for the first packet and false for the second. Each flow-credit packet
    // is 6 bytes (4 of envelope and 2 of credit), so `taken` is 12: the packet whose handler said
    // stop still counts as taken, and the third is left untouched.
    const size_t taken = reader.feed(all, [&](const PacketView&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(taken, 12u);
}

TEST(PacketReader, BadMarkerFailsAndStaysFailed) {
    auto all = concat({buildFlowCredit(1)});
    const std::vector<uint8_t> junk = {'G', 'E', 'T', ' ', 0, 0};
    // The junk starts with 'G' (0x47) where a marker is expected. The valid flow-credit packet
    // appended after it is therefore never reached.
    all.insert(all.end(), junk.begin(), junk.end());
    all.insert(all.end(), {28, 0x7F, 2, 0, 9, 0});
    PacketReader reader;
    const auto got = readAll(reader, {all});
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(reader.status(), PacketReader::Status::BadMarker);
    EXPECT_EQ(reader.errorText(), "bad packet marker 0x47");
    std::span<const uint8_t> more = all;
    // Even fresh input that starts with a good packet yields nothing while the reader is failed.
    EXPECT_FALSE(reader.next(more));
    reader.reset();
    EXPECT_FALSE(reader.failed());
    // After `reset` the reader starts clean, returns the first packet again, and then fails again
    // on the same junk.
    EXPECT_EQ(readAll(reader, {all}).size(), 1u);
}

TEST(PacketReader, RelayMarkerCanBeRefused) {
    PacketReader reader({.acceptRelayMarker = false});
    // With the option off, a packet under `kMarkerRelay` is a bad marker, so nothing is returned.
    EXPECT_TRUE(readAll(reader, {buildFlowCredit(1, kMarkerRelay)}).empty());
    EXPECT_EQ(reader.status(), PacketReader::Status::BadMarker);
}

TEST(PacketReader, LengthBeyondTheLimitFailsBeforeThePayload) {
    PacketReader reader({.maxPayload = 1024});
    const std::vector<uint8_t> header = {28, 'g', 0x01, 0x04}; // 1025 bytes announced
    // The length bytes 0x01, 0x04 are read little-endian as 0x0401 = 1025. The error is raised
    // from the header alone, before any payload arrives.
    EXPECT_TRUE(readAll(reader, {header}).empty());
    EXPECT_EQ(reader.status(), PacketReader::Status::TooLong);
    EXPECT_EQ(reader.errorText(), "packet length 1025 over the limit of 1024");

    PacketReader atLimit({.maxPayload = 1024});
    // A payload exactly at the limit of 1024 is still accepted.
    const auto packet = buildPacket(kCmdEcho, std::vector<uint8_t>(1024, 1)).value();
    EXPECT_EQ(readAll(atLimit, {packet}).size(), 1u);
}

TEST(PacketReader, TextWithoutTerminatorIsTerminatedInTheBuffer) {
    // "tmTitle" without its NUL, followed by a packet whose bytes would otherwise continue it.
    const std::vector<uint8_t> stream = {28,  'f', 7,   0,  't', 'm', 'T', 'i',
                                         't', 'l', 'e', 28, 'f', 1,   0,   'X'};
    PacketReader reader;
    std::span<const uint8_t> input = stream;
    const auto first = reader.next(input);
    ASSERT_TRUE(first);
    // The reader's copy holds a zero after the 7-byte payload, while the stream has the next
    // marker (28) at that position. The view therefore points into the reader's buffer, not the
    // input.
    EXPECT_EQ(first->bytes.data()[kEnvelopeSize + 7], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(first->payload.data()), "tmTitle");
    EXPECT_EQ(parseSharerText(*first)->text, "Title");
    // The second packet still starts at that 28 in the input, so writing the terminator into the
    // copy did not disturb the following packet.
    const auto second = reader.next(input);
    ASSERT_TRUE(second);
    EXPECT_STREQ(reinterpret_cast<const char*>(second->payload.data()), "X");
}

TEST(PacketReader, LargestPacketFitsWithItsTerminator) {
    const auto packet = buildPacket(kCmdText, std::vector<uint8_t>(kMaxPayloadSize, 'a')).value();
    PacketReader reader;
    const auto got = readAll(reader, {packet});
    ASSERT_EQ(got.size(), 1u);
    // Even a payload of `kMaxPayloadSize` gets a zero behind it, so the reader's buffer holds at
    // least one byte more than the largest packet.
    EXPECT_EQ(got[0].payload.size(), kMaxPayloadSize);
    EXPECT_EQ(got[0].byteBehindPayload, 0);
}

TEST(PacketReader, WantedTellsABlockingReaderWhatToRead) {
    const auto packet = buildLogin(kLoginModeLive, "abc");
    PacketReader reader;
    // `wanted` is the envelope size before a header starts, then whatever is missing of the
    // header. Once the header is complete it is the announced payload length, here 4 mode bytes +
    // "abc" + NUL = 8, and after a complete packet it is back to the envelope size.
    EXPECT_EQ(reader.wanted(), kEnvelopeSize);
    std::span<const uint8_t> input = std::span(packet).first(2);
    EXPECT_FALSE(reader.next(input));
    EXPECT_EQ(reader.wanted(), 2u);
    input = std::span(packet).subspan(2, 2);
    EXPECT_FALSE(reader.next(input));
    EXPECT_EQ(reader.wanted(), packet.size() - kEnvelopeSize);
    input = std::span(packet).subspan(4);
    EXPECT_TRUE(reader.next(input));
    EXPECT_EQ(reader.wanted(), kEnvelopeSize);
}

} // namespace
} // namespace zv
