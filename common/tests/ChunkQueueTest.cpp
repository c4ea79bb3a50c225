// Tests of the PCM chunk queue.
#include "common/ChunkQueue.h"

#include <gtest/gtest.h>
#include <vector>

namespace zv {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes counting up from start, so that every position of a stream is recognisable.
Bytes counting(size_t size, size_t start) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>((start + i) * 7 + (start + i) / 251);
    }
    return data;
}

TEST(ChunkQueue, CaptureBuffersMakeExactChunks) {
    // 2240-byte device buffers into 2304-byte chunks: every 36 buffers give exactly 35 chunks,
    // the first one with the second buffer, and the byte stream comes out unchanged.
    ChunkQueue queue(2304);
    EXPECT_EQ(queue.capacity(), 23040u);
    Bytes chunk(2304);
    size_t fed = 0;
    size_t taken = 0;
    for (int buffer = 1; buffer <= 72; ++buffer) {
        ASSERT_TRUE(queue.append(counting(2240, fed)));
        fed += 2240;
        int chunksNow = 0;
        while (queue.takeChunk(chunk)) {
            ASSERT_EQ(chunk, counting(2304, taken)) << "buffer " << buffer;
            taken += 2304;
            ++chunksNow;
        }
        if (buffer == 1) {
            EXPECT_EQ(chunksNow, 0);
        }
        if (buffer == 2) {
            EXPECT_EQ(chunksNow, 1);
        }
        if (buffer == 36 || buffer == 72) {
            EXPECT_EQ(taken, 2304u * 35 * (buffer / 36));
            EXPECT_EQ(queue.queuedBytes(), 0u);
        }
    }
}

TEST(ChunkQueue, DropsNewDataWhenLessThanHalfHasBeenRead) {
    ChunkQueue queue(100); // capacity 1000
    ASSERT_TRUE(queue.append(counting(900, 0)));
    Bytes chunk(100);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.takeChunk(chunk));
    }
    // 400 read (< 500): the 200 new bytes do not fit behind the data and are dropped whole.
    EXPECT_FALSE(queue.append(counting(200, 900)));
    EXPECT_EQ(queue.queuedBytes(), 500u);
    // A piece that still fits behind the data is taken.
    EXPECT_TRUE(queue.append(counting(100, 900)));
    EXPECT_EQ(queue.queuedBytes(), 600u);
    for (size_t expected = 400; expected < 1000; expected += 100) {
        ASSERT_TRUE(queue.takeChunk(chunk));
        EXPECT_EQ(chunk, counting(100, expected));
    }
}

TEST(ChunkQueue, MovesUnreadDataToTheFrontWhenHalfHasBeenRead) {
    ChunkQueue queue(100);
    ASSERT_TRUE(queue.append(counting(950, 0)));
    Bytes chunk(100);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(queue.takeChunk(chunk));
    }
    // 500 read: the 450 unread bytes move to the front and the new 300 go behind them.
    EXPECT_TRUE(queue.append(counting(300, 950)));
    EXPECT_EQ(queue.queuedBytes(), 750u);
    for (size_t expected = 500; expected + 100 <= 1250; expected += 100) {
        ASSERT_TRUE(queue.takeChunk(chunk));
        EXPECT_EQ(chunk, counting(100, expected));
    }
    EXPECT_EQ(queue.queuedBytes(), 50u);
}

TEST(ChunkQueue, PieceLargerThanTheFreeHalfIsDroppedEvenAfterTheMove) {
    ChunkQueue queue(100);
    ASSERT_TRUE(queue.append(counting(1000, 0)));
    Bytes chunk(100);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(queue.takeChunk(chunk));
    }
    EXPECT_FALSE(queue.append(counting(501, 1000)));
    EXPECT_FALSE(queue.append(counting(1001, 1000)));
    ASSERT_EQ(queue.queuedBytes(), 500u);
    ASSERT_TRUE(queue.takeChunk(chunk));
    EXPECT_EQ(chunk, counting(100, 500));
}

TEST(ChunkQueue, EmptyQueueStartsOverAtTheFront) {
    ChunkQueue queue(100);
    Bytes chunk(100);
    ASSERT_TRUE(queue.append(counting(300, 0)));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.takeChunk(chunk));
    }
    // Only 300 of 1000 were read, but nothing is waiting: the full capacity is free again.
    EXPECT_TRUE(queue.append(counting(1000, 300)));
    EXPECT_EQ(queue.queuedBytes(), 1000u);
}

TEST(ChunkQueue, TakeChunkNeedsAWholeChunk) {
    ChunkQueue queue(100);
    Bytes chunk(100, 0xEE);
    ASSERT_TRUE(queue.append(counting(99, 0)));
    EXPECT_FALSE(queue.takeChunk(chunk));
    EXPECT_EQ(chunk, Bytes(100, 0xEE));
    EXPECT_EQ(queue.queuedBytes(), 99u);
    Bytes small(50);
    ASSERT_TRUE(queue.append(counting(1, 99)));
    EXPECT_FALSE(queue.takeChunk(small));
    EXPECT_TRUE(queue.takeChunk(chunk));
}

TEST(ChunkQueue, PaddedTakeFillsWithSilence) {
    ChunkQueue queue(100);
    Bytes chunk(100, 0xEE);
    EXPECT_FALSE(queue.takeChunkPadded(chunk));
    ASSERT_TRUE(queue.append(counting(130, 0)));
    ASSERT_TRUE(queue.takeChunkPadded(chunk)); // a whole chunk when there is one
    EXPECT_EQ(chunk, counting(100, 0));
    ASSERT_TRUE(queue.takeChunkPadded(chunk));
    Bytes expected = counting(30, 100);
    expected.resize(100, 0);
    EXPECT_EQ(chunk, expected);
    EXPECT_EQ(queue.queuedBytes(), 0u);
    EXPECT_FALSE(queue.takeChunkPadded(chunk));
}

TEST(ChunkQueue, SetChunkSizeEmptiesAndResizes) {
    ChunkQueue queue(100);
    ASSERT_TRUE(queue.append(counting(300, 0)));
    queue.setChunkSize(1120);
    EXPECT_EQ(queue.chunkSize(), 1120u);
    EXPECT_EQ(queue.capacity(), 11200u);
    EXPECT_EQ(queue.queuedBytes(), 0u);
    ASSERT_TRUE(queue.append(counting(11200, 0)));
    EXPECT_FALSE(queue.append(counting(1, 0)));
}

} // namespace
} // namespace zv
