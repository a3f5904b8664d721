// Hand-made frames: the bit-level cases of key-frame detection that real encoders do not produce.
#include "NCKeyFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "H264Builder.h"

namespace {

using kftest::Append;
using kftest::ExactBuffer;
using kftest::KeyFrame;
using kftest::Sps;

// Clearing the record first means a nonzero width, height or display aspect found after a call was
// put there by that call or by the test itself. A keyFlag of -1 stands for undetermined; 0 or 1
// plays a module that has already decided.
NCFrameInfo Record(uint32_t codec, int32_t keyFlag = -1) {
    NCFrameInfo info;
    std::memset(&info, 0, sizeof info);
    info.codec = codec;
    info.keyFlag = keyFlag;
    return info;
}

// The frame is copied into a buffer of exactly its size, so a read past the last byte leaves the
// allocation. The caller keeps the record and can check what the call stored besides the verdict.
int32_t IsKey(const std::vector<uint8_t>& frame, NCFrameInfo& info) {
    const ExactBuffer buffer(frame);
    return NCIsKeyFrame(buffer.data(), buffer.size(), &info);
}

// 1920x1080 as cameras send it: 120 x 68 macroblocks, 8 lines cropped at the bottom.
Sps FullHd() {
    Sps sps;
    sps.widthMbsMinus1 = 119;
    sps.heightMapUnitsMinus1 = 67;
    sps.crop = true;
    // Cropping counts in units, not lines. In a 4:2:0 frame picture a unit is two lines, so 4
    // units take 8 lines off 68 x 16 = 1088 and leave 1080.
    sps.cropBottom = 4;
    return sps;
}

// FullHd under a profile that codes chroma_format_idc (High and the profiles after it).
Sps FullHdWithChroma(uint32_t profileIdc, uint32_t chromaFormatIdc = 1) {
    // The inherited cropBottom of 4 means 8 lines only for 4:2:0. Cases in formats whose vertical
    // unit is one line have to set cropBottom to 8 to arrive at 1080 again.
    Sps sps = FullHd();
    sps.profileIdc = profileIdc;
    sps.writeChroma = true;
    sps.chromaFormatIdc = chromaFormatIdc;
    return sps;
}

TEST(NCIsKeyFrame, H264FlagFromTheFirstNalHeader) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int32_t moduleFlag;
        int32_t expected;
    };
    // The type is the low five bits of the header byte: 0x65, 0xE5 and 0x25 would all give 5, the
    // IDR slice, and 0x67 and 0x27 both give 7, the parameter set. An answer of -1 means no header
    // was found at the start, so the flag stays undetermined; 0 means a header was read and is not
    // a key type. After a delimiter the search for the next start code is bounded: four zeros
    // before the 01 are accepted, seven are not.
    const Case cases[] = {
        {"IDR slice", {0, 0, 0, 1, 0x65, 0x88, 0x84}, -1, 1},
        {"non-IDR slice", {0, 0, 0, 1, 0x41, 0x9A, 0x02}, -1, 0},
        {"parameter set", {0, 0, 0, 1, 0x67, 0x42}, -1, 1},
        {"parameter set, nal_ref_idc 1", {0, 0, 0, 1, 0x27, 0x42}, -1, 1},
        {"IDR slice, upper bits all set", {0, 0, 0, 1, 0xE5, 0x88}, -1, 1},
        {"3-byte start code, IDR slice", {0, 0, 1, 0x65, 0x88, 0x84}, -1, 1},
        {"3-byte start code, non-IDR slice", {0, 0, 1, 0x41, 0x9A}, -1, 0},
        {"picture parameter set", {0, 0, 0, 1, 0x68, 0xEB}, -1, 0},
        {"SEI", {0, 0, 0, 1, 0x06, 0x05}, -1, 0},
        {"access unit delimiter alone", {0, 0, 0, 1, 0x09, 0x10}, -1, 0},
        {"delimiter, parameter set", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x7A}, -1, 1},
        {"delimiter, IDR slice", {0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x65, 0x88}, -1, 1},
        {"delimiter, non-IDR slice", {0, 0, 0, 1, 0x09, 0x30, 0, 0, 0, 1, 0x41, 0x9A}, -1, 0},
        {"delimiter, trailing zeros, IDR slice", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 0, 1, 0x65}, -1, 1},
        {"delimiter, start code too far", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 0, 0, 0, 0, 1, 0x65}, -1, 0},
        {"delimiter, start code cut", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 1}, -1, 0},
        {"no start code", {0x65, 0x88, 0x84, 0x00, 0x33}, -1, -1},
        {"start code after the first byte", {0x01, 0, 0, 1, 0x65, 0x88}, -1, -1},
        {"3-byte start code without its header", {0, 0, 1}, -1, -1},
        {"4-byte start code without its header", {0, 0, 0, 1}, -1, -1},
        {"one byte", {0}, -1, -1},
        {"module says no: not tested", {0, 0, 0, 1, 0x65, 0x88}, 0, 0},
        {"module says key: stays key", {0, 0, 0, 1, 0x41, 0x9A}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A flag of 0 or 1 from the module is returned as it is, even where the bytes say the
        // opposite. The bytes are examined only for -1.
        NCFrameInfo info = Record(NC_CODEC_H264, c.moduleFlag);
        EXPECT_EQ(IsKey(c.frame, info), c.expected);
        // None of these frames holds a whole parameter set, so a key verdict must not bring a size
        // with it.
        EXPECT_EQ(info.width, 0u);
    }
}

TEST(NCIsKeyFrame, EmptyOrMissingInputAnswersZero) {
    const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88};
    for (uint32_t codec : {4u, 6u, 8u, 10u, 11u, 12u, 14u}) {
        SCOPED_TRACE(codec);
        // The record already says key, and the answer must still be 0. So the checks for missing
        // data, zero size and a missing record come before the module's flag is honoured.
        NCFrameInfo info = Record(codec, 1);
        EXPECT_EQ(NCIsKeyFrame(nullptr, 100, &info), 0);
        EXPECT_EQ(NCIsKeyFrame(idr, 0, &info), 0);
        EXPECT_EQ(NCIsKeyFrame(idr, sizeof idr, nullptr), 0);
    }
    // The parsers are called directly as well, with data and record both null, because they can be
    // reached without passing the checks in NCIsKeyFrame.
    EXPECT_FALSE(ParseH264Sps(nullptr, 10, nullptr));
    EXPECT_FALSE(ParseJpegSize(nullptr, 10, nullptr));
}

TEST(NCIsKeyFrame, UnknownCodecsAreNeverKeyFrames) {
    for (uint32_t codec : {0u, 1u, 5u, 7u, 9u, 13u, 15u, 100u}) {
        SCOPED_TRACE(codec);
        NCFrameInfo info = Record(codec);
        // The bytes hold an H.264 IDR slice and a JPEG start of image, so the 0 comes from the
        // codec number alone. It is a firm 0, although the record came in with -1.
        EXPECT_EQ(IsKey({0, 0, 0, 1, 0x65, 0x88, 0xFF, 0xD8}, info), 0);
    }
}

struct SizeCase {
    std::string name;
    Sps sps;
    uint32_t width;
    uint32_t height;
};

// The size is checked through NCIsKeyFrame, not by calling ParseH264Sps, so each case also shows
// that finding a key frame fills in the record. A field misread anywhere before the cropping
// offsets shows up as a wrong width or height.
void ExpectSize(const SizeCase& c) {
    SCOPED_TRACE(c.name);
    NCFrameInfo info = Record(NC_CODEC_H264);
    EXPECT_EQ(IsKey(KeyFrame(c.sps), info), 1);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
}

TEST(ParseH264Sps, PictureSizeAndCropping) {
    std::vector<SizeCase> cases;
    cases.push_back({"1920x1080, bottom crop 4", FullHd(), 1920, 1080});
    {
        Sps sps = FullHd();
        // cropBottom still holds 4, so this case also shows that the offsets count only when the
        // cropping flag is set.
        sps.crop = false;
        cases.push_back({"no cropping", sps, 1920, 1088});
    }
    {
        // Field pairs: 34 map units of 32 lines; mb_adaptive_frame_field_flag comes before the
        // cropping flag.
        Sps sps = FullHd();
        sps.frameMbsOnly = false;
        sps.heightMapUnitsMinus1 = 33;
        // With field coding the vertical crop unit doubles to four lines: 34 x 32 = 1088, less 2 x
        // 4 = 8, gives 1080.
        sps.cropBottom = 2;
        cases.push_back({"interlaced 1080", sps, 1920, 1080});
        sps.crop = false;
        cases.push_back({"interlaced, uncropped", sps, 1920, 1088});
    }
    {
        Sps sps = FullHd();
        // Opposite sides add up before scaling: (1 + 2) x 2 = 6 columns and (3 + 1) x 2 = 8 lines,
        // giving 1914x1080. Four different offsets would expose two sides read in the wrong order
        // across the axes.
        sps.cropLeft = 1;
        sps.cropRight = 2;
        sps.cropTop = 3;
        sps.cropBottom = 1;
        cases.push_back({"4:2:0 crop on every side", sps, 1920 - 6, 1088 - 8});
    }
    {
        Sps sps;
        sps.profileIdc = 77;  // Main: no chroma_format_idc, 4:2:0
        // 22 x 16 = 352 and 18 x 16 = 288, both whole macroblocks, so no cropping is needed.
        sps.widthMbsMinus1 = 21;
        sps.heightMapUnitsMinus1 = 17;
        cases.push_back({"Main 352x288", sps, 352, 288});
    }
    {
        // Crop units of each chroma format: 4:0:0 1x1, 4:2:0 2x2, 4:2:2 2x1, 4:4:4 1x1.
        const uint32_t formats[][3] = {{0, 1, 1}, {1, 2, 2}, {2, 2, 1}, {3, 1, 1}};
        for (const auto& f : formats) {
            // The same offset of 3 on both axes gives a different size for each pair of units. For
            // 4:2:2 it takes 6 columns but only 3 lines, giving 1914x1085; for 4:2:0 it gives
            // 1914x1082.
            Sps sps = FullHdWithChroma(244, f[0]);
            sps.cropRight = 3;
            sps.cropBottom = 3;
            cases.push_back({"chroma_format_idc " + std::to_string(f[0]), sps, 1920 - 3 * f[1], 1088 - 3 * f[2]});
        }
        // cropBottom is still 4 here, so 1080 proves the two-line unit; a one-line unit would give
        // 1084.
        Sps sps = FullHdWithChroma(100, 7);  // out of range: taken as 4:2:0
        cases.push_back({"chroma_format_idc above 3", sps, 1920, 1080});
    }
    {
        Sps sps = FullHdWithChroma(110);
        // The two bit depths lie between chroma_format_idc and the scaling matrix flag. They
        // differ from each other and from zero, so their codes are longer than one bit and
        // skipping them wrongly would shift the fields behind them.
        sps.bitDepthLuma = 2;
        sps.bitDepthChroma = 6;
        cases.push_back({"High 10 with bit depths", sps, 1920, 1080});
    }
    for (uint32_t poc : {0u, 1u, 2u}) {
        Sps sps = FullHd();
        // Each type puts different fields before the picture size: type 0 one more number, type 1
        // a list of offsets, type 2 nothing. All three must arrive at the same width and height.
        sps.pocType = poc;
        sps.pocCycle = 255;  // type 1 only: the largest cycle still read
        sps.maxRefFrames = 16;
        cases.push_back({"pic_order_cnt_type " + std::to_string(poc), sps, 1920, 1080});
    }
    for (const SizeCase& c : cases) {
        ExpectSize(c);
    }
}

// Every profile that codes chroma_format_idc: with 4:0:0 and one column cropped, the width comes out
// odd only when the field was read; a profile read without it misparses every later field.
TEST(ParseH264Sps, ChromaFormatIsReadForEveryProfileThatCodesIt) {
    for (uint32_t profile : {100u, 110u, 122u, 144u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
        // In 4:0:0 a crop unit is one pixel both ways: 1920 - 1 = 1919, and 1088 - 8 = 1080.
        Sps sps = FullHdWithChroma(profile, 0);
        sps.cropRight = 1;
        sps.cropBottom = 8;
        ExpectSize({"profile_idc " + std::to_string(profile), sps, 1919, 1080});
    }
    // These profiles go straight on without chroma_format_idc. Reading it anyway would shift the
    // size fields, so the plain 1920x1080 shows that it was not expected.
    for (uint32_t profile : {66u, 77u, 88u}) {
        Sps sps = FullHd();
        sps.profileIdc = profile;
        ExpectSize({"profile_idc " + std::to_string(profile) + " without the field", sps, 1920, 1080});
    }
}

TEST(ParseH264Sps, ScalingMatricesAreSkipped) {
    // Each entry is a delta on a running value that starts at 8, and a list ends early once that
    // value is 0. These give 4, 5, 6, 8, 8, 11 and so on up to 23, so all 16 deltas are coded. The
    // 0 among them is a delta, not an end mark.
    const std::vector<int> full16 = {-4, 1, 1, 2, 0, 3, -1, 1, 1, 1, 2, 1, 1, 3, 1, 2};
    std::vector<int> full64;
    for (int i = 0; i < 64; ++i) {
        // The deltas repeat -1, 0, 1, so the running value goes 7, 7, 8 over and over and never
        // reaches 0. All 64 entries have to be consumed.
        full64.push_back(i % 3 - 1);
    }
    const std::vector<int> useDefault = {-8};       // running value 0 at once
    const std::vector<int> endsEarly = {4, 6, -18};  // 8 + 4 + 6 - 18 = 0 after three values
    std::vector<SizeCase> cases;
    {
        Sps sps = FullHdWithChroma(100);
        // The first six places hold lists of up to 16 entries, the last two lists of up to 64. An
        // absent list has no deltas at all. Reading one delta too many or too few anywhere would
        // shift the picture size behind the lists.
        sps.scalingLists = {full16, useDefault, std::nullopt, endsEarly, full16, std::nullopt, full64, useDefault};
        cases.push_back({"4:2:0, eight lists", sps, 1920, 1080});
    }
    {
        // 4:4:4 codes twelve lists; the last four are 8x8 lists of 64 entries.
        Sps sps = FullHdWithChroma(244, 3);
        sps.scalingLists = {full16, useDefault, full16, endsEarly, full16, useDefault,
                            full64, full64, full64, useDefault, full64, full64};
        // In 4:4:4 the vertical crop unit is one line, so 8 units are needed for the 8 lines.
        sps.cropBottom = 8;
        cases.push_back({"4:4:4, twelve lists", sps, 1920, 1080});
    }
    {
        // Deltas that wrap the running value around 256 without reaching 0.
        Sps sps = FullHdWithChroma(122, 2);
        sps.cropBottom = 8;
        // From 8, steps of 100 modulo 256 give 108, 208, 52, 152, 252, 96 and so on, ending at 72
        // after 16 steps. Without the wrap the value would leave the byte range; none of the 16
        // values is 0, so no list ends early.
        std::vector<int> wrapping(16, 100);
        sps.scalingLists = {wrapping, wrapping, wrapping, wrapping, wrapping, wrapping, full64, full64};
        cases.push_back({"4:2:2, wrapping deltas", sps, 1920, 1080});
    }
    for (const SizeCase& c : cases) {
        ExpectSize(c);
    }
}

// The record receives the sample ratio multiplied by the cropped picture size. When either product
// exceeds 10000, both are divided by 100. The before values separate three outcomes: replaced,
// cleared to 0:0, and left alone.
TEST(ParseH264Sps, AspectRatioBecomesTheDisplaySize) {
    struct AspectCase {
        std::string name;
        Sps sps;
        uint16_t before[2];  // display aspect in the record before the call
        uint16_t after[2];
    };
    std::vector<AspectCase> cases;
    // The index is aspect_ratio_idc. Entry 0 only keeps the index aligned, since the loop starts
    // at 1. Index 13, for example, gives 160 x 16 = 2560 and 99 x 16 = 1584.
    const uint16_t table[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11},  {16, 11}, {40, 33},
                                   {24, 11}, {20, 11}, {32, 11}, {80, 33},  {18, 11}, {15, 11},
                                   {64, 33}, {160, 99}, {4, 3},  {3, 2},    {2, 1}};
    for (uint32_t idc = 1; idc <= 16; ++idc) {
        Sps sps;  // 16x16: every product stays below 10000
        sps.vui = sps.aspectInfo = true;
        sps.aspectIdc = idc;
        cases.push_back({"aspect_ratio_idc " + std::to_string(idc), sps, {0, 0},
                         {uint16_t(table[idc][0] * 16), uint16_t(table[idc][1] * 16)}});
    }
    for (uint32_t idc : {0u, 17u, 254u}) {
        Sps sps;
        sps.vui = sps.aspectInfo = true;
        sps.aspectIdc = idc;
        // An index that is coded but names no ratio clears the 4:3 already in the record. That
        // differs from a set with no aspect information, which leaves the record's value in place.
        cases.push_back({"unspecified aspect_ratio_idc " + std::to_string(idc), sps, {4, 3}, {0, 0}});
    }
    {
        Sps sps;
        sps.widthMbsMinus1 = 89;
        sps.heightMapUnitsMinus1 = 67;
        sps.crop = true;
        sps.cropBottom = 4;
        sps.vui = sps.aspectInfo = true;
        sps.aspectIdc = 14;
        // 1440 x 4 = 5760 and 1080 x 3 = 3240. Both are within 10000, so they are stored
        // undivided.
        cases.push_back({"4:3 on 1440x1080", sps, {0, 0}, {5760, 3240}});
    }
    {
        Sps sps;
        sps.widthMbsMinus1 = 44;
        sps.heightMapUnitsMinus1 = 35;
        sps.vui = sps.aspectInfo = true;
        sps.aspectIdc = 255;
        sps.sarWidth = 64;
        sps.sarHeight = 45;
        // 64 x 720 = 46080 and 45 x 576 = 25920. Both are divided by 100 and the fraction is
        // dropped, leaving 460:259.
        cases.push_back({"extended 64:45 on 720x576, above 10000", sps, {0, 0}, {460, 259}});
    }
    {
        Sps sps = FullHd();
        sps.vui = sps.aspectInfo = true;
        sps.aspectIdc = 1;
        cases.push_back({"1:1 on 1920x1080", sps, {1920, 1080}, {1920, 1080}});
    }
    {
        // Without a ratio of its own the frame keeps the display size it came with, 1920:1080 put
        // there for full-HD frames included; it is not scaled a second time.
        Sps sps = FullHd();
        cases.push_back({"no VUI keeps the record's display size", sps, {1920, 1080}, {1920, 1080}});
        sps.vui = true;
        cases.push_back({"VUI without aspect information", sps, {16, 9}, {16, 9}});
    }
    for (const AspectCase& c : cases) {
        // Each case runs with and without a leading delimiter, because the scan has a separate way
        // to finish in a delimited frame and the display size must be the same on both.
        for (bool delimiter : {false, true}) {
            SCOPED_TRACE(c.name + (delimiter ? ", after a delimiter" : ""));
            NCFrameInfo info = Record(NC_CODEC_H264, 1);
            info.aspectWidth = c.before[0];
            info.aspectHeight = c.before[1];
            const std::vector<uint8_t> frame = KeyFrame(c.sps, delimiter);
            const ExactBuffer buffer(frame);
            EXPECT_TRUE(ParseH264Sps(buffer.data(), buffer.size(), &info));
            EXPECT_EQ(info.aspectWidth, c.after[0]);
            EXPECT_EQ(info.aspectHeight, c.after[1]);
        }
    }
}

// Runs of zero bits in the fields (a large sample aspect ratio, a big picture, long Exp-Golomb codes)
// make the encoder put a 03 into the parameter set; it is not part of the fields.
TEST(ParseH264Sps, EmulationPreventionBytesAreNotFieldBits) {
    struct Ratio {
        uint32_t sarWidth, sarHeight;
    };
    // Counts the parameter sets that really received an extra byte, so that the loops cannot pass
    // without ever testing one.
    size_t withEmulationByte = 0;
    for (const Ratio r : {Ratio{256, 1}, Ratio{1, 256}, Ratio{64, 45}, Ratio{128, 117}, Ratio{512, 2}}) {
        // The width's Exp-Golomb code grows from 1 bit for 0 to 15 bits for 239. Together with the
        // reference frame count it moves the ratio to different bit offsets, so its zero runs fall
        // differently across the bytes.
        for (uint64_t widthMbsMinus1 : {0u, 1u, 2u, 5u, 6u, 13u, 14u, 29u, 30u, 61u, 62u, 119u, 239u}) {
            for (uint32_t maxRefFrames : {1u, 2u, 4u}) {
                Sps sps;
                sps.widthMbsMinus1 = widthMbsMinus1;
                sps.heightMapUnitsMinus1 = 1;
                sps.maxRefFrames = maxRefFrames;
                sps.vui = sps.aspectInfo = true;
                sps.aspectIdc = 255;
                sps.sarWidth = r.sarWidth;
                sps.sarHeight = r.sarHeight;
                const std::vector<uint8_t> rbsp = sps.Rbsp();
                // Payload is the set as it stands in the stream, Rbsp the bare fields; their
                // lengths differ exactly when emulation prevention bytes were put in.
                withEmulationByte += sps.Payload().size() != rbsp.size();
                SCOPED_TRACE(testing::Message() << "sar " << r.sarWidth << ":" << r.sarHeight << " width mbs "
                                                << widthMbsMinus1 + 1 << " refs " << maxRefFrames);
                NCFrameInfo info = Record(NC_CODEC_H264);
                EXPECT_EQ(IsKey(KeyFrame(sps), info), 1);
                const uint32_t width = uint32_t(16 * (widthMbsMinus1 + 1));
                EXPECT_EQ(info.width, width);
                EXPECT_EQ(info.height, 32u);
                int64_t x = int64_t(r.sarWidth) * width;
                int64_t y = int64_t(r.sarHeight) * 32;
                // The expected value repeats the rule under test. For 64:45 on 240x32 the products
                // are 15360 and 1440; only the first exceeds 10000, yet both are divided, giving
                // 153:14.
                if (x > 10000 || y > 10000) {
                    x /= 100;
                    y /= 100;
                }
                EXPECT_EQ(info.aspectWidth, uint16_t(x));
                EXPECT_EQ(info.aspectHeight, uint16_t(y));
            }
        }
    }
    EXPECT_GE(withEmulationByte, 10u) << "the cases must exercise emulation prevention";
}

TEST(ParseH264Sps, ScanOverTheAccessUnit) {
    const std::vector<uint8_t> spsPayload = [] {
        Sps sps = FullHd();
        sps.vui = sps.aspectInfo = true;
        sps.aspectIdc = 14;
        return sps.Payload();
    }();
    // The payload has neither start code nor NAL header, so the bytes passed as before must end
    // with the header byte that is to introduce it.
    auto withSps = [&](std::initializer_list<uint8_t> before, std::initializer_list<uint8_t> after) {
        std::vector<uint8_t> out(before);
        out.insert(out.end(), spsPayload.begin(), spsPayload.end());
        out.insert(out.end(), after);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool answer;
        uint32_t width;
        uint16_t aspectWidth;
    };
    // The answer says whether the scan came to its proper end, not whether a size was found: a
    // lone slice answers true with width 0, a set with no slice after it answers false although
    // 1920 is stored. Either kind of slice ends the scan, and in a delimited frame the set itself
    // does. The ratio is multiplied only at that end: 4 x 1920 = 7680.
    const Case cases[] = {
        {"3-byte start codes", withSps({0, 0, 1, 0x67}, {0, 0, 1, 0x65, 0x88}), true, 1920, 7680},
        {"SEI and PPS first", withSps({0, 0, 0, 1, 0x06, 0x05, 0x01, 0x80, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x67},
                                      {0, 0, 1, 0x65, 0x88}),
         true, 1920, 7680},
        {"leading garbage", withSps({0xFF, 0x00, 0x13, 0, 0, 3, 0, 0, 0, 1, 0x67}, {0, 0, 1, 0x41, 0x9A}), true,
         1920, 7680},
        {"delimiter, then the set: done there", withSps({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67}, {}), true, 1920,
         7680},
        {"set without a slice", withSps({0, 0, 0, 1, 0x67}, {0, 0, 0, 1, 0x68, 0xCE}), false, 1920, 4},
        // A forbidden bit hides the set; the slice still ends the scan, with nothing read.
        {"forbidden bit on the set", withSps({0, 0, 0, 1, 0xE7}, {0, 0, 1, 0x65, 0x88}), true, 0, 4},
        {"slice only", {0, 0, 0, 1, 0x65, 0x88, 0x84}, true, 0, 4},
        {"nothing but a start code", {0, 0, 0, 1}, false, 0, 4},
        {"no start code", {0x67, 0x42, 0x00, 0x28}, false, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCFrameInfo info = Record(NC_CODEC_H264, 1);
        // The starting 4:3 equals the ratio that index 14 stands for, so an expected width of 4
        // means only that no multiplication took place, whether or not the ratio had been read.
        info.aspectWidth = 4;
        info.aspectHeight = 3;
        const ExactBuffer buffer(c.frame);
        EXPECT_EQ(ParseH264Sps(buffer.data(), buffer.size(), &info), c.answer);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.aspectWidth, c.aspectWidth);
    }
}

TEST(ParseH264Sps, PicOrderCycleAbove255AbandonsTheSet) {
    Sps sps = FullHd();
    sps.pocType = 1;
    // One more than the largest cycle that the picture size test still reads. The size and the
    // aspect information come after the cycle in the set, so giving up here must leave them all
    // untouched.
    sps.pocCycle = 256;
    sps.vui = sps.aspectInfo = true;
    sps.aspectIdc = 1;
    NCFrameInfo info = Record(NC_CODEC_H264);
    info.aspectWidth = 16;
    info.aspectHeight = 9;
    EXPECT_EQ(IsKey(KeyFrame(sps), info), 1);  // still a key frame, just without a size
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.height, 0u);
    EXPECT_EQ(info.aspectWidth, 16);
    EXPECT_EQ(info.aspectHeight, 9);
}

TEST(ParseH264Sps, ImplausibleSizesAreNotStored) {
    std::vector<Sps> cases;
    {
        Sps sps = FullHd();
        // 544 units of two lines are 1088, which leaves a height of 0. The 1000 units of the next
        // case are 2000 lines, which would take the height below zero.
        sps.cropBottom = 544;  // crops the whole picture
        cases.push_back(sps);
        sps.cropBottom = 1000;  // more than the whole picture
        cases.push_back(sps);
    }
    {
        Sps sps = FullHd();
        // Adding one and multiplying by 16 gives 2^36 - 16, which does not fit in 32 bits. The
        // size has to be judged before it is narrowed to the record's fields.
        sps.widthMbsMinus1 = (uint64_t(1) << 32) - 2;  // 16 x 2^32 columns
        cases.push_back(sps);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        NCFrameInfo info = Record(NC_CODEC_H264);
        // An earlier size in the record must survive whole. The good height of the oversized
        // picture must not be stored next to the old width either.
        info.width = 640;
        info.height = 480;
        EXPECT_EQ(IsKey(KeyFrame(cases[i]), info), 1);
        EXPECT_EQ(info.width, 640u);
        EXPECT_EQ(info.height, 480u);
    }
}

// A parameter set cut at every byte: nothing is read past the cut (the exact-size buffer shows it
// under the address sanitizer), and the record gets either nothing or the right values, never
// values made of the zeros past the end.
TEST(ParseH264Sps, TruncatedParameterSets) {
    Sps sps = FullHdWithChroma(100);
    sps.scalingLists = {std::vector<int>(16, 1), std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::vector<int>(64, 1), std::nullopt};
    sps.pocType = 1;
    sps.pocCycle = 20;
    sps.vui = sps.aspectInfo = true;
    sps.aspectIdc = 255;
    // The last bit is 1, so a value cut short and filled up with zeros, such as 0x7F00, can never
    // pass for the real one.
    sps.sarWidth = 0x7F01;
    sps.sarHeight = 0x7F02;
    const std::vector<uint8_t> frame = KeyFrame(sps);
    for (size_t cut = 0; cut <= frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        const ExactBuffer buffer(frame, cut);
        NCFrameInfo info = Record(NC_CODEC_H264);
        info.aspectWidth = 4;
        info.aspectHeight = 3;
        const int32_t flag = NCIsKeyFrame(buffer.data(), buffer.size(), &info);
        // No bytes at all answer 0. One to four bytes are at most a start code, so the flag stays
        // -1. From the fifth byte the header is there, and the verdict no longer depends on how
        // much of the set arrived.
        EXPECT_EQ(flag, cut == 0 ? 0 : cut >= 5 ? 1 : -1);
        EXPECT_TRUE(info.width == 0 || info.width == 1920) << info.width;
        EXPECT_TRUE(info.height == 0 || info.height == 1080) << info.height;
        const bool aspectUntouched = info.aspectWidth == 4 && info.aspectHeight == 3;
        // The set was read to the ratio, but the cut came before the unit that ends the scan, so
        // the ratio has not been multiplied by the picture size yet.
        const bool aspectRead = info.aspectWidth == 0x7F01 && info.aspectHeight == 0x7F02;
        // The record keeps the low 16 bits of the scaled products: 32513 x 1920 / 100 = 624249
        // becomes 34425, and 32514 x 1080 / 100 = 351151 becomes 23471. The same cast in the
        // expectation makes the two comparable.
        const bool aspectScaled = info.aspectWidth == uint16_t(int64_t(0x7F01) * 1920 / 100) &&
                                  info.aspectHeight == uint16_t(int64_t(0x7F02) * 1080 / 100);
        EXPECT_TRUE(aspectUntouched || aspectRead || aspectScaled) << info.aspectWidth << ":" << info.aspectHeight;
        // Only the whole frame is bound to give the scaled ratio; without this check a parser that
        // never stored anything would pass.
        if (cut == frame.size()) {
            EXPECT_TRUE(aspectScaled);
        }
    }
    // All zeros after the header: every Exp-Golomb field runs to its 32-bit limit and past the end.
    const std::vector<uint8_t> zeros = [] {
        std::vector<uint8_t> v = {0, 0, 0, 1, 0x67, 0x64};
        v.resize(64, 0);
        return v;
    }();
    NCFrameInfo info = Record(NC_CODEC_H264);
    EXPECT_EQ(IsKey(zeros, info), 1);
    EXPECT_EQ(info.width, 0u);
}

TEST(NCIsKeyFrame, Mpeg4StartCodes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int32_t expected;
    };
    // The byte after 00 00 01 decides, and four bytes are enough for it. Unlike H.264 and H.265,
    // the four-byte start code is not accepted here, and input too short to judge answers 0, not
    // -1.
    const Case cases[] = {
        {"visual object sequence", {0, 0, 1, 0xB0, 0x01}, 1},
        {"video object 1", {0, 0, 1, 0x01, 0x00}, 1},
        {"video object layer", {0, 0, 1, 0x20, 0x00}, 1},
        {"VOP", {0, 0, 1, 0xB6, 0x50}, 0},
        {"group of VOPs", {0, 0, 1, 0xB3, 0x00}, 0},
        {"video object 0", {0, 0, 1, 0x00, 0x00}, 0},
        {"exactly four bytes", {0, 0, 1, 0xB0}, 1},
        {"three bytes", {0, 0, 1}, 0},
        {"4-byte start code", {0, 0, 0, 1, 0xB0}, 0},
    };
    // Both codec numbers go through the same rules, so every case runs under each of them.
    for (uint32_t codec : {4u, 11u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " codec " + std::to_string(codec));
            NCFrameInfo info = Record(codec);
            EXPECT_EQ(IsKey(c.frame, info), c.expected);
        }
    }
}

TEST(NCIsKeyFrame, H265NalTypes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int32_t expected;
    };
    // The type is bits 1 to 6 of the first header byte: 0x26 >> 1 = 19, and 0x27 gives 19 too
    // because its lowest bit belongs to the layer id. For 0xA6 the mask drops the forbidden bit
    // and again leaves 19. Types 19, 20, 32 and 33 count as key. Where no header is found the
    // answer is 0, whereas H.264 leaves -1.
    const Case cases[] = {
        {"IDR_W_RADL (19)", {0, 0, 0, 1, 0x26, 0x01}, 1},
        {"IDR_N_LP (20)", {0, 0, 0, 1, 0x28, 0x01}, 1},
        {"IDR with layer bit", {0, 0, 0, 1, 0x27, 0x01}, 1},
        {"VPS (32) before an IDR picture", {0, 0, 0, 1, 0x40, 0x01, 0x0C}, 1},
        {"SPS (33) before an IDR picture", {0, 0, 0, 1, 0x42, 0x01, 0x01}, 1},
        {"PPS (34)", {0, 0, 0, 1, 0x44, 0x01}, 0},
        {"TRAIL_R (1)", {0, 0, 0, 1, 0x02, 0x01}, 0},
        {"CRA (21)", {0, 0, 0, 1, 0x2A, 0x01}, 0},
        {"prefix SEI (39)", {0, 0, 0, 1, 0x4E, 0x01}, 0},
        {"access unit delimiter (35) alone", {0, 0, 0, 1, 0x46, 0x01}, 0},
        {"3-byte start code, IDR", {0, 0, 1, 0x26, 0x01}, 1},
        {"3-byte start code, VPS", {0, 0, 1, 0x40, 0x01, 0x0C}, 1},
        {"3-byte start code, trailing slice", {0, 0, 1, 0x02, 0x01}, 0},
        {"delimiter, then the VPS", {0, 0, 0, 1, 0x46, 0x01, 0x10, 0, 0, 0, 1, 0x40, 0x01}, 1},
        {"delimiter, then the IDR slice, 3-byte codes", {0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 1, 0x26, 0x01}, 1},
        {"delimiter, then a trailing slice", {0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 1, 0x02, 0x01}, 0},
        {"delimiter, then a CRA picture", {0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 1, 0x2A, 0x01}, 0},
        {"delimiter, the next header cut off", {0, 0, 1, 0x46, 0x01, 0x10, 0, 0, 0, 1}, 0},
        {"delimiter, the next unit past the first bytes",
         {0, 0, 1, 0x46, 0x01, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x40, 0x01}, 0},
        {"start code not at the beginning", {0xFF, 0, 0, 1, 0x26, 0x01}, 0},
        {"header byte missing", {0, 0, 0, 1}, 0},
        {"3-byte start code, header byte missing", {0, 0, 1}, 0},
        {"forbidden bit does not hide the type", {0, 0, 0, 1, 0xA6, 0x01}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCFrameInfo info = Record(NC_CODEC_H265);
        EXPECT_EQ(IsKey(c.frame, info), c.expected);
    }
}

TEST(NCIsKeyFrame, Format10FlagBit) {
    struct Case {
        std::vector<uint8_t> frame;
        int32_t expected;
    };
    // Only bit 1 of the fifth byte counts, and a clear bit means key: 0xFD has every other bit set
    // and is still a key frame. Four bytes do not reach the flag and answer 0.
    const Case cases[] = {
        {{0, 0, 0, 0, 0x00}, 1}, {{0, 0, 0, 0, 0xFD}, 1}, {{0, 0, 0, 0, 0x02}, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0}, {{0, 0, 0, 0}, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        NCFrameInfo info = Record(NC_CODEC_FORMAT10);
        EXPECT_EQ(IsKey(cases[i].frame, info), cases[i].expected);
    }
}

std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(NCIsKeyFrame, Format12TaggedJpeg) {
    const std::vector<uint8_t> soi = {0xFF, 0xD8};
    // The length 0x000B is 11 and counts its own two bytes, so 9 bytes of content follow. The
    // other comment has the same length, so only its content tells the two apart.
    const std::vector<uint8_t> tagComment = {0xFF, 0xFE, 0x00, 0x0B, '#', ':', 'M', '1', 'I', 'M', 'G', 0x00, 0x01};
    const std::vector<uint8_t> otherComment = {0xFF, 0xFE, 0x00, 0x0B, 'L', 'a', 'v', 'c', '5', '9', '.', '3', '7'};
    const std::vector<uint8_t> jfif = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
    const std::vector<uint8_t> tagApp0 = {0xFF, 0xE0, 0x00, 0x0B, '#', ':', 'M', '1', 'I', 'M', 'G', 0x00, 0x01};
    // The two tables are cut off soon after their length. That is enough, since the walk over the
    // segments stops at the table's marker and does not need its content.
    const std::vector<uint8_t> dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08};
    const std::vector<uint8_t> dht = {0xFF, 0xC4, 0x00, 0x1F, 0x00, 0x00};
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int32_t expected;
    };
    // A tag found before the first table makes a key frame, even with a Huffman table next.
    // Without a tag the first table decides: quantisation gives 1, Huffman gives 0. Each length
    // leads to the next marker: the JFIF segment starts at byte 2, so the next one is at 2 + 2 +
    // 16 = 20. A length or marker that runs past the end stops the walk with 0.
    const Case cases[] = {
        {"tag in the first comment", Bytes({soi, tagComment, dqt}), 1},
        {"tag in APP0", Bytes({soi, tagApp0, dht}), 1},
        {"tag after JFIF and another comment", Bytes({soi, jfif, otherComment, tagComment, dht}), 1},
        {"no tag, quantisation table next", Bytes({soi, jfif, otherComment, dqt}), 1},
        {"no tag, quantisation table first", Bytes({soi, dqt}), 1},
        {"no tag, Huffman table next", Bytes({soi, jfif, dht}), 0},
        {"segment length past the end", Bytes({soi, {0xFF, 0xFE, 0x7F, 0x00, 'x', 'x', 'x', 'x', 'x', 'x', 'x'}}), 0},
        {"tag cut short", Bytes({soi, {0xFF, 0xFE, 0x00, 0x0B, '#', ':', 'M', '1', 'I', 'M'}}), 0},
        {"marker cut short", Bytes({soi, jfif, {0xFF}}), 0},
        {"no marker at byte 2", Bytes({soi, {0x00, 0xFF, 0xDB, 0x00}}), 0},
        {"two bytes", soi, 0},
        {"one byte", {0xFF}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCFrameInfo info = Record(NC_CODEC_FORMAT12);
        EXPECT_EQ(IsKey(c.frame, info), c.expected);
    }
}

TEST(ParseJpegSize, FrameHeaders) {
    const std::vector<uint8_t> soi = {0xFF, 0xD8};
    const std::vector<uint8_t> app0 = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
    const std::vector<uint8_t> dqt = {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x08};
    // The height comes before the width, both high byte first: 0x0436 = 1078 and 0x077E = 1918.
    // The header stops short of its declared 17 bytes, because nothing behind the width is needed.
    auto sof = [](uint8_t marker) {
        return std::vector<uint8_t>{0xFF, marker, 0x00, 0x11, 0x08, 0x04, 0x36, 0x07, 0x7E, 0x03, 0x01, 0x22};
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool found;
    };
    // The walk begins at the start of image, wherever that lies, and each segment must follow
    // directly on the one before; a single stray byte ends it. Only the markers 0xC0 and 0xC1 give
    // a size. The smallest frame that does is 11 bytes: two for the start of image and nine of the
    // header, up to the last byte of the width.
    const Case cases[] = {
        {"baseline after APP0 and DQT", Bytes({soi, app0, dqt, sof(0xC0)}), true},
        {"extended sequential", Bytes({soi, sof(0xC1)}), true},
        {"bytes before the start of image", Bytes({{0x00, 0xFF, 0x12}, soi, app0, sof(0xC0)}), true},
        {"header at the last place it fits", Bytes({soi, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x04, 0x36, 0x07, 0x7E}}), true},
        {"header one byte short", Bytes({soi, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x04, 0x36, 0x07}}), false},
        {"progressive only", Bytes({soi, app0, sof(0xC2)}), false},
        {"segment length past the end", Bytes({soi, {0xFF, 0xE0, 0xFF, 0xF0}, app0, sof(0xC0)}), false},
        {"garbage between segments", Bytes({soi, app0, {0x00}, sof(0xC0)}), false},
        {"no start of image", Bytes({app0, sof(0xC0)}), false},
        {"eight bytes", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x04}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBuffer buffer(c.frame);
        NCFrameInfo info = Record(NC_CODEC_JPEG);
        // Values that no case contains show that a failed search leaves the record as it was.
        info.width = 11;
        info.height = 22;
        EXPECT_EQ(ParseJpegSize(buffer.data(), buffer.size(), &info), c.found);
        EXPECT_EQ(info.width, c.found ? 1918u : 11u);
        EXPECT_EQ(info.height, c.found ? 1078u : 22u);
        // Whatever the header says, a JPEG frame is a key frame.
        NCFrameInfo again = Record(NC_CODEC_JPEG);
        // This holds even for the cases with no start of image or a broken segment, where
        // ParseJpegSize finds nothing. The fresh record carries -1, so the 1 is not simply a
        // module's flag handed back.
        EXPECT_EQ(NCIsKeyFrame(buffer.data(), buffer.size(), &again), 1);
    }
}

}  // namespace
