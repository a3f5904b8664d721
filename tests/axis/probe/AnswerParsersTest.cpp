// The answer parsers' leading numbers where a reader of another width would read them differently: the
// rotation takes the whole long that strtol gives, the image size refuses what no 16-bit size holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AxisAnswerParsers.h"

namespace {

TEST(AnswerNumbers, RotationDegreesAreTheLongStrtolReads) {
    const char* const values[] = {"180", " -90 degrees", "4294967476", "-4294967116", "9223372036854775807",
                                  "9223372036854775999", "-9223372036854775999", "+45", "x", ""};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        const long expected = std::strtol(value, nullptr, 10);
        EXPECT_EQ(AxisAnswers::ParseRotationDegrees("root.Image.I0.Appearance.Rotation=" + std::string(value) + "\n"),
                  expected);
    }
}

TEST(AnswerNumbers, ImageSizesBeyondSixteenBitsAreNoSizes) {
    struct Case {
        const char* width;
        bool hasWidth;
        uint16_t value;
    };
    const Case cases[] = {
        {"65535", true, 65535},      {"65536", false, 0},  {"4294967936", false, 0},  // 2^32 + 640
        {"18446744073709552256", false, 0},                                            // 2^64 + 640
        {"-4294966656", false, 0},                                                     // -(2^32) + 640
        {" +640", true, 640},        {"abc", true, 0},     {"-0", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const AxisAnswers::ImageSize size =
            AxisAnswers::ParseImageSize(std::string("image width = ") + c.width + "\r\nimage height = 480\r\n");
        EXPECT_EQ(size.hasWidth, c.hasWidth);
        if (c.hasWidth) {
            EXPECT_EQ(size.width, c.value);
        }
        EXPECT_EQ(size.height, 480);
    }
}

}  // namespace
