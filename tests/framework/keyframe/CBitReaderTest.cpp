#include "CBitReader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "H264Builder.h"

namespace {

using kftest::ExactBuffer;

// Bit i of the buffer, most significant first; 0 past the end.
uint32_t ReferenceBit(const std::vector<uint8_t>& bytes, uint64_t i) {
    return i / 8 < bytes.size() ? (bytes[i / 8] >> (7 - i % 8)) & 1 : 0;
}

TEST(CBitReader, ReadsOfEveryWidthMatchABitByBitReadingIncludingPastTheEnd) {
    std::mt19937 random(7);
    for (size_t size : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 64u}) {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes) {
            b = uint8_t(random());
        }
        const ExactBuffer buffer(bytes);
        CBitReader reader(buffer.data(), buffer.size());
        uint64_t position = 0;
        // Reads of random widths cross byte and cache boundaries and run 70 bits past the end.
        while (position < size * 8 + 70) {
            const unsigned n = unsigned(random() % 33);
            uint32_t expected = 0;
            for (unsigned i = 0; i < n; ++i) {
                expected = expected << 1 | ReferenceBit(bytes, position + i);
            }
            SCOPED_TRACE(testing::Message() << "size " << size << " bit " << position << " width " << n);
            ASSERT_EQ(reader.ReadBits(n), expected);
            position += n;
            ASSERT_EQ(reader.RemainingBits(), int64_t(size * 8) - int64_t(position));
            ASSERT_EQ(reader.Overrun(), position > size * 8);
        }
    }
}

TEST(CBitReader, ExpGolombCodes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t value;
        int64_t signedValue;
        int64_t bitsTaken;
    };
    const Case cases[] = {
        {"1 -> 0", {0x80}, 0, 0, 1},
        {"010 -> 1", {0x40}, 1, 1, 3},
        {"011 -> 2", {0x60}, 2, -1, 3},
        {"00100 -> 3", {0x20}, 3, 2, 5},
        {"00111 -> 6", {0x38}, 6, -3, 5},
        {"0001000 -> 7", {0x10}, 7, 4, 7},
        // 15 zeros, the 1, 15 ones: 2^15 - 1 + 2^15 - 1.
        {"16 bit prefix", {0x00, 0x01, 0xFF, 0xFE}, 65534, -32767, 31},
        // 31 zeros, the 1, 31 bits: the widest code that fits in 8 bytes.
        {"31 zeros", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}, (uint64_t(1) << 31) - 1 + 1, -1073741824, 63},
        // 32 zeros and the 1, then 32 ones: 2^32 - 1 + 2^32 - 1, one bit more than 64.
        {"32 zeros", {0x00, 0x00, 0x00, 0x00, 0x80 | 0x7F, 0xFF, 0xFF, 0xFF, 0x80},
         (uint64_t(1) << 33) - 2, -int64_t((uint64_t(1) << 32) - 1), 65},
        // No 1 within 32 bits: the count stops at 32 and the marker position is taken as it is.
        {"no marker", {0x00, 0x00, 0x00, 0x00, 0x00}, (uint64_t(1) << 32) - 1, int64_t(1) << 31, 65},
        {"empty buffer", {}, (uint64_t(1) << 32) - 1, int64_t(1) << 31, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBuffer buffer(c.bytes);
        CBitReader a(buffer.data(), buffer.size());
        EXPECT_EQ(a.ReadUe(), c.value);
        EXPECT_EQ(a.ConsumedBits(), c.bitsTaken);
        CBitReader b(buffer.data(), buffer.size());
        b.SkipUe();
        EXPECT_EQ(b.ConsumedBits(), c.bitsTaken);
        CBitReader s(buffer.data(), buffer.size());
        EXPECT_EQ(s.ReadSe(), c.signedValue);
        EXPECT_EQ(s.ConsumedBits(), c.bitsTaken);
    }
}

TEST(CBitReader, SkipsAndByteAlignment) {
    const std::vector<uint8_t> bytes = {0xA5, 0x0F, 0xF0, 0x3C, 0xC3, 0x99, 0x66, 0x81, 0x7E, 0x18};
    const ExactBuffer buffer(bytes);
    CBitReader reader(buffer.data(), buffer.size());
    reader.SkipToByteBoundary();  // already aligned: nothing taken
    EXPECT_EQ(reader.ConsumedBits(), 0);
    reader.SkipBits(3);
    reader.SkipToByteBoundary();
    EXPECT_EQ(reader.ConsumedBits(), 8);
    EXPECT_EQ(reader.ReadBits(8), 0x0Fu);
    reader.SkipBits(45);  // more than one refill at once
    EXPECT_EQ(reader.ReadBits(3), 0x81u & 7);
    reader.SkipToByteBoundary();  // aligned again: nothing taken
    EXPECT_EQ(reader.ReadBits(8), 0x7Eu);
    EXPECT_EQ(reader.ReadBits(8), 0x18u);
    EXPECT_EQ(reader.RemainingBits(), 0);
    EXPECT_FALSE(reader.Overrun());
    EXPECT_EQ(reader.ReadBit(), 0u);
    EXPECT_TRUE(reader.Overrun());
    reader.SkipToByteBoundary();
    EXPECT_EQ(reader.RemainingBits(), -8);
}

// A NAL payload drops the 03 of every 00 00 03 (and only that one); a plain reader keeps every byte.
TEST(CBitReader, NalPayloadDropsEmulationPreventionBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> payload;
    };
    const Case cases[] = {
        {"00 00 03 01", {0, 0, 3, 1}, {0, 0, 1}},
        {"two in a row", {0, 0, 3, 0, 0, 3, 0}, {0, 0, 0, 0, 0}},
        {"a 03 after one zero stays", {0, 3, 0, 0, 3, 2}, {0, 3, 0, 0, 2}},
        {"the count starts again after a dropped byte", {0, 0, 3, 3}, {0, 0, 3}},
        {"at the very end", {0x7F, 0, 0, 3}, {0x7F, 0, 0}},
        {"across the first eight bytes", {1, 2, 3, 4, 5, 6, 0, 0, 3, 0xFF, 0xEE}, {1, 2, 3, 4, 5, 6, 0, 0, 0xFF, 0xEE}},
        {"none", {0x12, 0x34, 0x03, 0x00, 0x03}, {0x12, 0x34, 0x03, 0x00, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBuffer buffer(c.bytes);
        CBitReader nal(buffer.data(), buffer.size(), CBitReader::Coding::NalPayload);
        for (size_t i = 0; i < c.payload.size(); ++i) {
            EXPECT_EQ(nal.ReadBits(8), c.payload[i]) << "byte " << i;
        }
        EXPECT_EQ(nal.RemainingBits(), 0);
        EXPECT_EQ(nal.ReadBits(8), 0u);
        EXPECT_TRUE(nal.Overrun());
        // Dropped bytes count as consumed, so byte positions stay those of the buffer.
        EXPECT_EQ(nal.ConsumedBits(), int64_t(c.bytes.size() + 1) * 8);

        CBitReader plain(buffer.data(), buffer.size());
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            EXPECT_EQ(plain.ReadBits(8), c.bytes[i]) << "plain byte " << i;
        }
        EXPECT_FALSE(plain.Overrun());
    }
    // An Exp-Golomb code whose zero run the encoder broke with a 03: 23 zeros, the 1, 23 bits.
    const std::vector<uint8_t> coded = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x02};
    const ExactBuffer buffer(coded);
    CBitReader reader(buffer.data(), buffer.size(), CBitReader::Coding::NalPayload);
    EXPECT_EQ(reader.ReadUe(), uint64_t(1) << 23);
    EXPECT_EQ(reader.RemainingBits(), 1);
}

}  // namespace
