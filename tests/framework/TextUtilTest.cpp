/*
 * Checks the text helpers, the file-time clock and the integer readers, mostly through tables of
 * inputs and expected results. The tests share no state and can run in any order. In the table
 * loops SCOPED_TRACE names the row, so that a failure can be told from its neighbours.
 * ReadLeadingInteger has no table of expected values: it is compared with strtol on the same text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "NCPlatform.h"
#include "NCTextUtil.h"

namespace {

TEST(FindInBuffer, FindsOnlyInsideTheGivenLength) {
    const char buffer[] = "abcXYZdef";  // 9 bytes before the zero
    struct Case {
        const char* name;
        int32_t length;
        const char* needle;
        int expectedOffset;  // -1: not found
    };
    // The length alone sets the limit. "def" fills offsets 6 to 8, so length 9 finds it, while
    // length 8 must miss it although the missing byte is there in memory.
    const Case cases[] = {
        {"at start", 9, "abc", 0},
        {"inside", 9, "XYZ", 3},
        {"ends at last byte", 9, "def", 6},
        {"would run one byte past", 8, "def", -1},
        {"needle longer than length", 2, "abc", -1},
        {"empty needle", 9, "", -1},
        {"zero length", 0, "a", -1},
        {"negative length", -5, "a", -1},
        {"absent", 9, "zz", -1},
        {"first of two", 9, "c", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* hit = FindInBuffer(buffer, c.length, c.needle);
        if (c.expectedOffset < 0) {
            EXPECT_EQ(hit, nullptr);
        } else {
            // Fatal, since the next line subtracts pointers and that has no meaning with a null
            // one.
            ASSERT_NE(hit, nullptr);
            EXPECT_EQ(hit - buffer, c.expectedOffset);
        }
    }
    EXPECT_EQ(FindInBuffer(nullptr, 9, "a"), nullptr);
    EXPECT_EQ(FindInBuffer(buffer, 9, nullptr), nullptr);
}

TEST(FindInBuffer, NeedsNoTerminatorAndComparesBytesExactly) {
    // A search built on C string functions would stop at the zero at offset 1 and miss "ab" at
    // offset 2. The byte above 0x7F comes first, so the search also has to step over a value that
    // is negative where char is signed.
    const char bytes[4] = {'\xAA', '\0', 'a', 'b'};  // no terminator, a zero inside
    EXPECT_EQ(FindInBuffer(bytes, 4, "ab"), bytes + 2);
    EXPECT_EQ(FindInBuffer(bytes, 4, "AB"), nullptr);
}

TEST(ReplaceAll, ReplacesEveryOccurrence) {
    struct Case {
        const char* source;
        const char* search;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"rtsp://<IP>/axis-media?camera=<CHANNEL>&x=<CHANNEL>", "<CHANNEL>", "1", "rtsp://<IP>/axis-media?camera=1&x=1"},
        {"<A><A><A>", "<A>", "", ""},
        {"none here", "<A>", "x", "none here"},
        {"aaa", "a", "aa", "aaaaaa"},  // replacement holds the search text: no endless loop
        {"", "x", "y", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The string form returns its result. The tests further down use the form that writes to a
        // caller's buffer and answers whether the result fitted.
        EXPECT_EQ(ReplaceAll(std::string(c.source), c.search, c.replacement), c.expected);
    }
    EXPECT_EQ(ReplaceAll(std::string("abc"), "", "x"), "abc") << "an empty search changes nothing";
}

TEST(ReplaceAll, SameBufferAsSourceAndDestination) {
    char buffer[64] = "camera=<CHANNEL>&<CHANNEL>";
    // The 26 characters shrink to 10 in place. The text still to be read must not be damaged by
    // what has already been written to the same buffer.
    ASSERT_TRUE(ReplaceAll(buffer, "<CHANNEL>", "1", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "camera=1&1");
}

TEST(ReplaceAll, NeverWritesPastTheDestination) {
    // The result needs 11 bytes with its terminator; guard bytes around the 10-byte buffer catch overruns.
    char storage[14];
    // Bytes 2 to 11 are the destination; 0, 1, 12 and 13 are guards that must still hold '#'
    // afterwards.
    std::memset(storage, '#', sizeof storage);
    char* destination = storage + 2;
    EXPECT_FALSE(ReplaceAll("x<A>x", "<A>", "12345678", destination, 10));
    EXPECT_STREQ(destination, "") << "a result that does not fit is not delivered cut";
    EXPECT_EQ(storage[0], '#');
    EXPECT_EQ(storage[1], '#');
    for (int i = 12; i < 14; ++i) EXPECT_EQ(storage[i], '#');

    // The same replacement with one byte more: ten characters and the terminator fill the buffer
    // exactly, so it has to succeed.
    char exact[11];
    EXPECT_TRUE(ReplaceAll("x<A>x", "<A>", "12345678", exact, sizeof exact));
    EXPECT_STREQ(exact, "x12345678x");
}

TEST(NowFileTime, CountsHundredsOfNanosecondsSince1601) {
    // Not time(): glibc reads a coarse clock there, which may still show the previous second.
    const auto unixSeconds = [] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    const uint64_t before = unixSeconds();
    const uint64_t now = NowFileTime();
    const uint64_t after = unixSeconds();
    // Ten million units of 100 ns make a second. The division drops the fraction just as the cast
    // to seconds does, so the value must lie between the two clock readings taken around the call,
    // even if a second ends in between.
    const uint64_t seconds = (now - ncplatform::kFileTimeUnixEpoch) / 10000000ull;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_GE(NowFileTime(), now);
}

TEST(ReadInt32, ReadsAsStrtolWithinThe32BitRange) {
    struct Case {
        std::string text;
        bool read;
        int32_t value;  // when read
    };
    // Values beyond the range are read as the nearest limit and still count as read; a sign
    // without a digit directly after it does not. The lowest value is written as a subtraction
    // because 2147483648 does not fit an int.
    const Case cases[] = {
        {"42", true, 42},
        {"  \t\n-17;", true, -17},
        {"+8x", true, 8},
        {"2147483647", true, 2147483647},
        {"2147483648", true, 2147483647},
        {"99999999999999999999999", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"-99999999999999999999999", true, -2147483647 - 1},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"+-5", false, 0},
        {"x5", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A start value that stands in no row: after a failed read it must still be there, which
        // shows that the output is left alone.
        int32_t value = 123;
        EXPECT_EQ(ReadInt32(c.text, &value), c.read);
        EXPECT_EQ(value, c.read ? c.value : 123);
    }
    // Only the view is read: the digits after it do not count.
    const std::string text = "1234";
    int32_t value = 0;
    ASSERT_TRUE(ReadInt32(std::string_view(text).substr(0, 2), &value));
    EXPECT_EQ(value, 12);
}

TEST(ReadLeadingInteger, ReadsTheLongRangeExactlyAsStrtol) {
    // The answer parsers read leading numbers into a long as strtol does; the reader they share with the
    // 32-bit readers must give strtol's value, its saturation and its "no number" for each text.
    const char* const texts[] = {
        "0",  "-0", "+5", " \t\n\v\f\r7x", "12 34", "2147483648", "-2147483649", "4294967476",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "99999999999999999999999999", "-99999999999999999999999999", "000000000000000000000000000042",
        "", " ", "-", "+", "+-1", "- 1", "x1", "\x01" "5",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        char* end = nullptr;
        // When strtol finds no number it sets end back to the start of the text. That tells "no
        // number" from a real 0, which the returned value alone cannot do.
        const long expected = std::strtol(text, &end, 10);
        int64_t value = 77;
        // The limits are those of long, not fixed 64-bit ones, so that saturation matches strtol
        // also on platforms where long has 32 bits.
        const bool read = ReadLeadingInteger(text, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(),
                                             &value);
        EXPECT_EQ(read, end != text);
        EXPECT_EQ(value, read ? expected : 77);
    }
    // A text with a NUL inside stops at it, as strtol stops at the terminator.
    const std::string withNul("12\0" "34", 5);
    int64_t value = 0;
    // withNul holds five bytes: 1, 2, NUL, 3, 4. Its literal is in two parts because "\034" in one
    // piece would be read as a single octal escape.
    ASSERT_TRUE(ReadLeadingInteger(withNul, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(), &value));
    EXPECT_EQ(value, 12);
}

}  // namespace
