// The shared frame log and the per-viewer feed: generations, cursors, loss, skipping, threads.
#include "protocol/FrameLog.h"

#include "protocol/FrameFeed.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace zv {
namespace {

// A frame packet whose codec data starts with a sequence number, padded to `extra` more bytes.
PacketBytes framePacket(uint8_t command, uint8_t kind, uint8_t end, uint32_t seq, size_t extra = 0) {
    // The payload is filled with the low byte of seq, then its first four bytes are overwritten
    // with seq, least significant byte first. For example, seq 0x0102 with extra 2 gives 02 01 00
    // 00 02 02. The threaded readers check that the padding matches the low byte. `end` is the end
    // flag that frame credit counts.
    std::vector<uint8_t> data(4 + extra, static_cast<uint8_t>(seq));
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<uint8_t>(seq >> (8 * i));
    }
    return *buildFramePart(command, {0, 1, kind, end}, data);
}

// Reads the sequence number framePacket wrote, from bytes 8 to 11, least significant byte first.
// The codec data is therefore expected to start at byte 8 of a frame-part packet.
uint32_t seqOf(const PacketBytes& p) {
    return p[8] | (p[9] << 8) | (p[10] << 16) | (static_cast<uint32_t>(p[11]) << 24);
}

// A key frame as the encoder writes it: rectangle list, the picture slice that ends the frame,
// and the empty reset slice behind it. Sequence numbers seq, seq+1, seq+2.
std::vector<uint8_t> keyFrame(uint32_t seq) {
    std::vector<uint8_t> all;
    for (const auto& p : {framePacket(kCmdKeyFrameRects, kFrameKindRects, 0, seq),
                          framePacket(kCmdFramePart, kFrameKindFull, 1, seq + 1, 40),
                          framePacket(kCmdFramePart, kFrameKindFull, 0, seq + 2)}) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Each delta ends a frame, so delivering one costs one credit.
PacketBytes delta(uint32_t seq, size_t extra = 0) {
    return framePacket(kCmdFramePart, kFrameKindDelta, 1, seq, extra);
}

// The space a packet takes in the log: the record header plus the packet. A cursor's offset
// advances by exactly this for each record read.
uint32_t recordBytes(const PacketBytes& p) {
    return static_cast<uint32_t>(FrameLog::kRecordHeaderSize + p.size());
}

// Everything the feed hands out until it has nothing more, as sequence numbers.
std::vector<uint32_t> drain(FrameFeed& feed, FrameLog& log) {
    // Calls next with its default room until it returns nothing, spending credit as it goes. The
    // log is not changed.
    std::vector<uint32_t> seqs;
    while (auto p = feed.next(log)) {
        seqs.push_back(seqOf(*p));
    }
    return seqs;
}

// ---- FrameLog -------------------------------------------------------------------------------

TEST(FrameLog, CursorCarriesGenerationInTheTopByte) {
    // A cursor's packed value is its offset, with the generation's low eight bits in the top byte.
    // After 258 resets the generation is 258, so the top byte holds 258 mod 256 = 2, and the first
    // record read is delta 100 + 257 = 357.
    FrameLog log;
    FrameLogCursor cursor;
    EXPECT_EQ(cursor.packed(), FrameLogCursor::kUnpositioned);
    const auto a = delta(1, 10);
    const auto b = delta(2);
    ASSERT_EQ(log.append(a), FrameLog::AppendResult::Appended);
    ASSERT_EQ(log.append(b), FrameLog::AppendResult::Appended);
    EXPECT_EQ(seqOf(*log.read(cursor).packet), 1u);
    EXPECT_EQ(cursor.packed(), recordBytes(a));
    EXPECT_EQ(seqOf(*log.read(cursor).packet), 2u);
    EXPECT_EQ(cursor.packed(), recordBytes(a) + recordBytes(b));
    EXPECT_FALSE(log.read(cursor).packet); // at the write offset
    EXPECT_EQ(log.writeOffset(), cursor.offset());

    for (int i = 0; i < 258; ++i) {
        log.reset();
        log.append(delta(100 + i));
    }
    FrameLogCursor late;
    EXPECT_EQ(seqOf(*log.read(late).packet), 357u);
    EXPECT_EQ(late.generation(), 258u);
    EXPECT_EQ(late.packed(), (2u << 24) | recordBytes(delta(357)));
}

TEST(FrameLog, OldTailStaysReadableUntilOverwritten) {
    // The cursor sits at offset recordBytes(big), after a record with 200 extra bytes. The new
    // generation's first record is shorter, so the old records at and beyond that offset are
    // untouched and still read as 2 and 3. At the old generation's end, the read moves on to the
    // new generation's start (10) without reporting loss.
    FrameLog log;
    const auto big = delta(1, 200);
    log.append(big);
    log.append(delta(2));
    log.append(delta(3));
    FrameLogCursor cursor;
    EXPECT_EQ(seqOf(*log.read(cursor).packet), 1u); // now at the second record of generation 0

    log.reset();
    log.append(delta(10)); // shorter than the first record: the tail is intact
    auto r = log.read(cursor);
    EXPECT_FALSE(r.lost);
    EXPECT_EQ(seqOf(*r.packet), 2u);
    EXPECT_EQ(seqOf(*log.read(cursor).packet), 3u);
    r = log.read(cursor); // read the old generation to its end: on into the new one, nothing lost
    EXPECT_FALSE(r.lost);
    EXPECT_EQ(seqOf(*r.packet), 10u);
}

// The 300-byte delta 10 reaches past the offset where old record 2 sat. The next read reports loss
// and returns the current generation's first record. Loss is reported only on that read; reading
// 11 afterwards is normal.
TEST(FrameLog, OverwrittenTailIsReportedLostOnce) {
    FrameLog log;
    log.append(delta(1));
    log.append(delta(2));
    FrameLogCursor cursor;
    log.read(cursor);
    log.reset();
    log.append(delta(10, 300)); // covers the second record of generation 0
    auto r = log.read(cursor);
    EXPECT_TRUE(r.lost);
    EXPECT_EQ(seqOf(*r.packet), 10u);
    log.append(delta(11));
    r = log.read(cursor);
    EXPECT_FALSE(r.lost);
    EXPECT_EQ(seqOf(*r.packet), 11u);
}

// The cursor had read all of generation 0, yet two resets later the read still reports loss and
// jumps to delta 3.
TEST(FrameLog, TwoGenerationsBehindIsLostEvenAtTheEnd) {
    FrameLog log;
    log.append(delta(1));
    FrameLogCursor cursor;
    log.read(cursor); // at the end of generation 0
    log.reset();
    log.append(delta(2));
    log.reset();
    log.append(delta(3));
    const auto r = log.read(cursor);
    EXPECT_TRUE(r.lost);
    EXPECT_EQ(seqOf(*r.packet), 3u);
}

// Both cursors are in generation 0 when reset(true) drops it. The one that stopped after record 1
// reports loss. The one that read both records moves on to delta 5 without loss.
TEST(FrameLog, DroppedGenerationLosesOnlyUnfinishedReaders) {
    FrameLog log;
    log.append(delta(1));
    log.append(delta(2));
    FrameLogCursor middle;
    FrameLogCursor end;
    log.read(middle);
    log.read(end);
    log.read(end);
    log.reset(true);
    EXPECT_EQ(log.previousEnd(), 0u);
    log.append(delta(5));
    EXPECT_TRUE(log.read(middle).lost);
    const auto r = log.read(end);
    EXPECT_FALSE(r.lost);
    EXPECT_EQ(seqOf(*r.packet), 5u);
}

// After 256 resets, the generation's low byte is 0 again, the same as the cursor's top byte. Each
// generation also holds a second record at the cursor's offset. Even so, the read reports loss and
// returns the first record of the current generation, 100 + 255 = 355.
TEST(FrameLog, CursorIdleFor256GenerationsIsNotMistakenForCurrent) {
    FrameLog log;
    log.append(delta(1));
    log.append(delta(2));
    FrameLogCursor cursor;
    log.read(cursor); // generation 0, at the second record
    for (uint32_t i = 0; i < 256; ++i) {
        log.reset();
        log.append(delta(100 + i));
        log.append(delta(1000 + i)); // a record at the same offset as the cursor's
    }
    EXPECT_EQ(log.generation() & 0xFF, 0u);
    const auto r = log.read(cursor);
    EXPECT_TRUE(r.lost);
    EXPECT_EQ(seqOf(*r.packet), 355u); // the start of the current generation, not its record at offset 16
}

TEST(FrameLog, FailedAppendSealsTheGenerationUntilReset) {
    // A 220-byte log holds three 66-byte records, 198 bytes in total. A fourth would need 264
    // bytes and is refused as Full. After that, even delta 2 is refused as Sealed, although at 16
    // bytes it would fit in the 22 left, until a reset starts a new generation.
    FrameLog log(220);
    const auto p = delta(1, 50); // 66 bytes as a record
    EXPECT_EQ(log.append(p), FrameLog::AppendResult::Appended);
    EXPECT_EQ(log.append(p), FrameLog::AppendResult::Appended);
    EXPECT_EQ(log.append(p), FrameLog::AppendResult::Appended);
    EXPECT_EQ(log.append(p), FrameLog::AppendResult::Full);
    EXPECT_EQ(log.append(delta(2)), FrameLog::AppendResult::Sealed); // would fit, but follows a hole
    EXPECT_TRUE(log.sealed());
    log.reset();
    EXPECT_EQ(log.append(p), FrameLog::AppendResult::Appended);
}

TEST(FrameLog, RefusesOversizedAndMalformedPackets) {
    // The size limit lies between payloads of kMaxLoggedPacketSize - 4 bytes (accepted) and - 3
    // bytes (refused). append takes exactly one packet, so two packets joined together are
    // Malformed. appendAll splits them into 2 records.
    FrameLog log;
    const auto tooLarge = *buildPacket(kCmdFramePart, std::vector<uint8_t>(kMaxLoggedPacketSize - 3));
    EXPECT_EQ(log.append(tooLarge), FrameLog::AppendResult::TooLarge);
    log.reset();
    const auto largest = *buildPacket(kCmdFramePart, std::vector<uint8_t>(kMaxLoggedPacketSize - 4));
    EXPECT_EQ(log.append(largest), FrameLog::AppendResult::Appended);
    log.reset();
    EXPECT_EQ(log.append(std::vector<uint8_t>{28, 'z', 9, 0, 1}), FrameLog::AppendResult::Malformed);
    log.reset();
    auto twoPackets = delta(1);
    const auto second = delta(2);
    twoPackets.insert(twoPackets.end(), second.begin(), second.end());
    EXPECT_EQ(log.append(twoPackets), FrameLog::AppendResult::Malformed);
    log.reset();
    EXPECT_EQ(log.appendAll(twoPackets, false), FrameLog::AppendResult::Appended);
    EXPECT_EQ(log.recordCount(), 2u);
}

TEST(FrameLog, KeyFrameStartsANewGenerationAtOffsetZero) {
    // appendAll with true discards the delta in generation 0 and starts generation 1 holding only
    // the key frame's three records. A fresh cursor lands on the rectangle list with 1 in its top
    // byte.
    FrameLog log;
    log.append(delta(1));
    EXPECT_EQ(log.appendAll(keyFrame(10), true), FrameLog::AppendResult::Appended);
    EXPECT_EQ(log.generation(), 1u);
    EXPECT_EQ(log.recordCount(), 3u);
    FrameLogCursor fresh;
    const auto r = log.read(fresh);
    EXPECT_EQ((*r.packet)[1], kCmdKeyFrameRects);
    EXPECT_EQ(fresh.packed() >> 24, 1u);
}

// ---- FrameFeed ------------------------------------------------------------------------------

TEST(FrameFeed, LiveViewerGetsOneFullPictureThenChangesOnly) {
    // The first key frame reaches both feeds whole. At key frame 6, the live feed skips the
    // rectangle list and the picture slice and starts at the reset slice 8.
    FrameLog log;
    FrameFeed live;
    FrameFeed recording;
    recording.setRecording(true);
    log.appendAll(keyFrame(1), true); // 1, 2, 3
    log.append(delta(4));
    log.append(delta(5));
    EXPECT_EQ(drain(live, log), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(drain(recording, log), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    log.appendAll(keyFrame(6), true); // 6, 7, 8
    log.append(delta(9));
    EXPECT_EQ(drain(live, log), (std::vector<uint32_t>{8, 9}));
    EXPECT_EQ(drain(recording, log), (std::vector<uint32_t>{6, 7, 8, 9}));
}

// A fresh feed ignores delta 1 because no key frame comes before it, and reports that it is
// waiting. It starts with key frame 5.
TEST(FrameFeed, WaitsForAKeyFrameBeforeSendingChanges) {
    FrameLog log;
    log.append(delta(1));
    FrameFeed feed;
    EXPECT_TRUE(drain(feed, log).empty());
    EXPECT_TRUE(feed.waitingForKeyFrame());
    log.appendAll(keyFrame(5), true);
    log.append(delta(8));
    EXPECT_EQ(drain(feed, log), (std::vector<uint32_t>{5, 6, 7, 8}));
}

// The first key frame's three packets reach the live feed whole. After a plain reset, the feed has
// finished generation 0 and moves into the new one, where it meets only the rectangle list 10. It
// stays in skipping mode through the empty read. Picture 11 is then skipped, and delivery resumes
// at reset slice 12.
TEST(FrameFeed, SkippingContinuesAfterTheLogRanDry) {
    FrameLog log;
    FrameFeed live;
    log.appendAll(keyFrame(1), true);
    EXPECT_EQ(drain(live, log).size(), 3u);
    log.reset();
    log.append(framePacket(kCmdKeyFrameRects, kFrameKindRects, 0, 10)); // the rest comes later
    EXPECT_TRUE(drain(live, log).empty());
    EXPECT_TRUE(live.skipping());
    log.append(framePacket(kCmdFramePart, kFrameKindFull, 1, 11));
    log.append(framePacket(kCmdFramePart, kFrameKindFull, 0, 12));
    log.append(delta(13));
    EXPECT_EQ(drain(live, log), (std::vector<uint32_t>{12, 13}));
    EXPECT_FALSE(live.skipping());
}

// Credit counts packets with the end flag set. Grant 2: picture slice 2 and delta 4 use it up, so
// 1, 2, 3, 4 go out. Grant 20 replaces the 0: deltas 5 to 9 leave 20 - 5 = 15.
TEST(FrameFeed, CreditCountsFramesAndIsReplacedNotAdded) {
    FrameLog log;
    FrameFeed feed;
    feed.setCredit(0);
    log.appendAll(keyFrame(1), true);
    for (uint32_t s = 4; s < 10; ++s) {
        log.append(delta(s));
    }
    EXPECT_TRUE(drain(feed, log).empty());
    feed.setCredit(2);
    EXPECT_EQ(drain(feed, log), (std::vector<uint32_t>{1, 2, 3, 4})); // key frame and one delta
    EXPECT_EQ(feed.credit(), 0u);
    feed.setCredit(20);
    EXPECT_EQ(drain(feed, log).size(), 5u);
    EXPECT_EQ(feed.credit(), 15u);
}

// One credit is spent on picture slice 2, so the feed stops before reset slice 3. Two more
// generations are added. With fresh credit, the feed has lost its place and resumes at key frame
// 20, delivered whole to this live feed.
TEST(FrameFeed, SlowViewerTwoGenerationsBehindResumesAtTheNextKeyFrame) {
    FrameLog log;
    FrameFeed slow;
    slow.setCredit(1);
    log.appendAll(keyFrame(1), true);
    log.append(delta(4));
    EXPECT_EQ(drain(slow, log), (std::vector<uint32_t>{1, 2})); // credit spent on the key frame
    log.append(delta(5));
    log.appendAll(keyFrame(10), true);
    log.append(delta(13));
    log.appendAll(keyFrame(20), true);
    log.append(delta(23));
    slow.setCredit(25);
    EXPECT_EQ(drain(slow, log), (std::vector<uint32_t>{20, 21, 22, 23}));
    EXPECT_FALSE(slow.waitingForKeyFrame());
}

// restartAtKeyFrame replaces the credit of 3 with kCreditAfterLogin. It also makes the feed pass
// over delta 5 and wait for key frame 6.
TEST(FrameFeed, StreamInfoRestartsAtTheNextKeyFrameWithCredit) {
    FrameLog log;
    FrameFeed feed;
    feed.setCredit(0);
    log.appendAll(keyFrame(1), true);
    log.append(delta(4));
    feed.setCredit(10);
    EXPECT_EQ(drain(feed, log).size(), 4u);
    feed.setCredit(3);
    feed.restartAtKeyFrame();
    EXPECT_EQ(feed.credit(), FrameFeed::kCreditAfterLogin);
    log.append(delta(5));
    EXPECT_TRUE(drain(feed, log).empty());
    log.appendAll(keyFrame(6), true);
    EXPECT_EQ(drain(feed, log), (std::vector<uint32_t>{6, 7, 8}));
}

// A picture slice with 40 bytes of padding does not fit in 10 bytes of room. next returns nothing
// without using up the packet, so the following call with the default room delivers seq 2.
TEST(FrameFeed, PacketLargerThanTheRoomIsKeptForLater) {
    FrameLog log;
    FrameFeed feed;
    log.appendAll(keyFrame(1), true);
    const auto first = feed.next(log);
    ASSERT_TRUE(first);
    EXPECT_FALSE(feed.next(log, 10)); // the 'l' slice needs more than 10 bytes
    const auto later = feed.next(log);
    ASSERT_TRUE(later);
    EXPECT_EQ(seqOf(*later), 2u);
}

// ---- Threads --------------------------------------------------------------------------------

// One writer appends frames (starting a new generation whenever the small log fills up) while
// readers of both kinds follow at different speeds. Every reader must see intact packets in
// order, with gaps only where it resynchronised at a key frame or skipped a full picture.
TEST(FrameLogThreads, ConcurrentAppendAndRead) {
    // The log holds only 4096 bytes. The writer appends a key frame whenever seq is a multiple of
    // 97 or an append is refused, and each key frame uses three sequence numbers. Delta padding of
    // seq % 50 bytes keeps record sizes varied.
    FrameLog log(4096);
    std::atomic<bool> done{false};
    constexpr uint32_t kLastSeq = 20000;

    std::thread writer([&] {
        uint32_t seq = 1;
        log.appendAll(keyFrame(seq), true);
        seq += 3;
        while (seq < kLastSeq) {
            if (seq % 97 == 0 || log.append(delta(seq, seq % 50)) != FrameLog::AppendResult::Appended) {
                log.appendAll(keyFrame(seq), true);
                seq += 3;
            } else {
                ++seq;
            }
            std::this_thread::yield(); // give the readers a chance to keep up now and then
        }
        done = true;
    });

    // Each reader runs a feed with unlimited credit and records faults instead of asserting, since
    // its thread is not the test's own.
    auto reader = [&](bool recording, int slowness, std::vector<std::string>* faults, size_t* received) {
        FrameFeed feed;
        feed.setRecording(recording);
        feed.setCredit(FrameFeed::kUnlimitedCredit);
        std::optional<uint32_t> last;
        for (;;) {
            // done is read before next. A null result with done already true then means the writer
            // had finished before the read, so nothing more can come.
            const bool finished = done.load();
            SharedPacket p = feed.next(log);
            if (!p) {
                if (finished) {
                    break;
                }
                std::this_thread::yield();
                continue;
            }
            ++*received;
            const auto view = parsePacket(*p);
            const auto part = view ? parseFramePart(*view) : std::nullopt;
            const uint32_t seq = seqOf(*p);
            // The packet must parse as a frame part that takes up all of its bytes. A torn record
            // would fail one of these checks.
            if (!part || view->bytes.size() != p->size()) {
                faults->push_back("malformed packet");
                continue;
            }
            for (uint8_t b : part->data.subspan(4)) {
                if (b != static_cast<uint8_t>(seq)) {
                    faults->push_back("corrupt payload at " + std::to_string(seq));
                    break;
                }
            }
            // A jump in sequence numbers is allowed only where a feed resynchronises at a
            // rectangle list or starts on a full-picture slice. A live feed's skip lands on the
            // reset slice, which is of the full kind.
            const bool resync = p->at(1) == kCmdKeyFrameRects || part->header.kind == kFrameKindFull;
            if (last && seq != *last + 1 && !resync) {
                faults->push_back("gap before " + std::to_string(seq));
            }
            if (last && seq <= *last) {
                faults->push_back("out of order at " + std::to_string(seq));
            }
            last = seq;
            for (int i = 0; i < slowness; ++i) {
                std::this_thread::yield();
            }
        }
    };

    // Four readers: recording and live, each both fast and slowed by 50 yields per packet.
    std::vector<std::string> faults[4];
    size_t received[4] = {};
    std::thread readers[] = {std::thread(reader, true, 0, &faults[0], &received[0]),
                             std::thread(reader, false, 0, &faults[1], &received[1]),
                             std::thread(reader, true, 50, &faults[2], &received[2]),
                             std::thread(reader, false, 50, &faults[3], &received[3])};
    writer.join();
    for (auto& t : readers) {
        t.join();
    }
    for (int i = 0; i < 4; ++i) {
        // gtest evaluates the streamed message only when the expectation fails. So front() is
        // never called on an empty fault list.
        EXPECT_TRUE(faults[i].empty()) << "reader " << i << ": " << faults[i].front();
        EXPECT_GT(received[i], 0u) << "reader " << i;
    }
}

} // namespace
} // namespace zv
