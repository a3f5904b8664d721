// Key-frame verdicts and picture sizes on streams from real encoders, against what ffprobe reports
// for the same streams (the build encodes them; see streams.cmake).
#include "NCKeyFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "H264Builder.h"
#include "KeyframeStreams.h"

namespace {

using kftest::ExactBuffer;

std::string StreamPath(const std::string& name) { return std::string(NC_KEYFRAME_STREAM_DIR) + "/" + name; }

// The verdict on size bytes from data, copied into an exact-size buffer (which the address sanitizer
// watches), with a record as the framework hands it over: codec set, key flag undetermined.
int32_t Verdict(const uint8_t* data, size_t size, uint32_t codec, NCFrameInfo* info) {
    const ExactBuffer frame(data, size);
    std::memset(info, 0, sizeof *info);
    info->keyFlag = -1;
    info->codec = codec;
    return NCIsKeyFrame(frame.data(), frame.size(), info);
}

class RealStream : public testing::TestWithParam<const char*> {};

TEST_P(RealStream, KeyFlagsAndSizesMatchFfprobe) {
    const std::string name = GetParam();
    const uint32_t codec = kfstreams::CodecOfFile(name);
    const std::vector<uint8_t> stream = kfstreams::ReadFile(StreamPath(name));
    const std::vector<kfstreams::ProbePacket> packets = kfstreams::ReadProbePackets(StreamPath(name) + ".packets");
    const kfstreams::ProbeStream probe = kfstreams::ReadProbeStream(StreamPath(name) + ".stream");
    ASSERT_FALSE(stream.empty()) << "missing " << StreamPath(name) << " (is ffmpeg installed?)";
    ASSERT_GT(probe.width, 0u);

    // The cut must be the one ffprobe made, or the verdicts below compare different frames.
    const std::vector<kfstreams::Span> units = kfstreams::SplitAccessUnits(stream, codec);
    ASSERT_EQ(units.size(), packets.size());
    size_t keys = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(testing::Message() << name << " access unit " << i);
        if (codec == NC_CODEC_JPEG) {
            ASSERT_EQ(units[i].size, packets[i].size);  // ffprobe's positions are its read blocks here
        } else {
            ASSERT_EQ(kfstreams::StartCodePosition(stream, units[i].offset),
                      kfstreams::StartCodePosition(stream, packets[i].position));
        }
        NCFrameInfo info;
        EXPECT_EQ(Verdict(stream.data() + units[i].offset, units[i].size, codec, &info), packets[i].key ? 1 : 0);
        keys += packets[i].key;

        const bool sized = codec == NC_CODEC_JPEG || (codec == NC_CODEC_H264 && packets[i].key);
        EXPECT_EQ(info.width, sized ? probe.width : 0u);
        EXPECT_EQ(info.height, sized ? probe.height : 0u);
        uint16_t aspectWidth = 0, aspectHeight = 0;
        if (codec == NC_CODEC_H264 && packets[i].key) {
            kfstreams::ExpectedDisplayAspect(probe, &aspectWidth, &aspectHeight);
        }
        EXPECT_EQ(info.aspectWidth, aspectWidth);
        EXPECT_EQ(info.aspectHeight, aspectHeight);
    }
    // Every stream must show both verdicts, except the all-intra ones.
    EXPECT_GE(keys, 2u);
    if (codec != NC_CODEC_JPEG && name.find("avcintra") == std::string::npos) {
        EXPECT_LT(keys, units.size());
    }
}

// A key frame cut after every byte of its headers, as a frame lost in transit arrives: nothing is read
// past the cut (each cut is an exact-size buffer), the verdict
// needs only the first NAL headers, and the record gets the stream's size or none, never one made up of
// bits past the end.
TEST_P(RealStream, KeyFrameCutAnywhereInItsHeaders) {
    const std::string name = GetParam();
    const uint32_t codec = kfstreams::CodecOfFile(name);
    const std::vector<uint8_t> stream = kfstreams::ReadFile(StreamPath(name));
    const auto packets = kfstreams::ReadProbePackets(StreamPath(name) + ".packets");
    const kfstreams::ProbeStream probe = kfstreams::ReadProbeStream(StreamPath(name) + ".stream");
    const auto units = kfstreams::SplitAccessUnits(stream, codec);
    ASSERT_EQ(units.size(), packets.size());
    size_t first = 0;
    while (first < units.size() && !packets[first].key) {
        ++first;
    }
    ASSERT_LT(first, units.size());
    const uint8_t* frame = stream.data() + units[first].offset;
    const size_t limit = std::min<size_t>(units[first].size, 1200);
    // The verdict needs the first NAL header, or with a leading access unit delimiter the next one.
    size_t verdictBytes = 5;
    const bool delimiter = (codec == NC_CODEC_H264 && (frame[4] & 0x1F) == 9) ||
                           (codec == NC_CODEC_H265 && ((frame[4] >> 1) & 0x3F) == 35);
    if (delimiter) {
        verdictBytes = codec == NC_CODEC_H264 ? 8 : 9;  // the delimiter unit and a three-byte start code
        while (verdictBytes < limit && !(frame[verdictBytes - 3] == 0 && frame[verdictBytes - 2] == 0 &&
                                         frame[verdictBytes - 1] == 1)) {
            ++verdictBytes;
        }
        ++verdictBytes;
    }
    bool sizedOnce = false;
    for (size_t cut = 1; cut <= limit; ++cut) {
        SCOPED_TRACE(testing::Message() << name << " cut at " << cut);
        NCFrameInfo info;
        const int32_t flag = Verdict(frame, cut, codec, &info);
        if (cut >= verdictBytes) {
            EXPECT_EQ(flag, 1);
        }
        const bool sized = info.width != 0 || info.height != 0;
        if (sized) {
            EXPECT_EQ(info.width, probe.width);
            EXPECT_EQ(info.height, probe.height);
        } else {
            EXPECT_FALSE(sizedOnce) << "a longer cut lost the size";
        }
        sizedOnce = sizedOnce || sized;
    }
    if (codec == NC_CODEC_H264 || codec == NC_CODEC_JPEG) {
        EXPECT_TRUE(sizedOnce) << "the headers lie within the first " << limit << " bytes";
    }
}

// The access units exactly as ffmpeg's demuxer cut them (ffprobe's packet positions and sizes), which is
// how a protocol module hands them over: the H.265 parser leaves the zero byte of a four-byte start code
// to the packet before, so every key frame after the first opens with 00 00 01.
TEST_P(RealStream, DemuxerPacketsKeepTheirVerdicts) {
    const std::string name = GetParam();
    const uint32_t codec = kfstreams::CodecOfFile(name);
    if (codec == NC_CODEC_JPEG) {
        GTEST_SKIP() << "ffprobe's positions of a JPEG stream are its read blocks, not images";
    }
    const std::vector<uint8_t> stream = kfstreams::ReadFile(StreamPath(name));
    const auto packets = kfstreams::ReadProbePackets(StreamPath(name) + ".packets");
    ASSERT_FALSE(packets.empty()) << "missing " << StreamPath(name) << ".packets";
    size_t keys = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(testing::Message() << name << " packet " << i << " at " << packets[i].position);
        ASSERT_LE(packets[i].position + packets[i].size, stream.size());
        NCFrameInfo info;
        EXPECT_EQ(Verdict(stream.data() + packets[i].position, packets[i].size, codec, &info), packets[i].key ? 1 : 0);
        keys += packets[i].key;
    }
    EXPECT_GE(keys, 2u);
}

INSTANTIATE_TEST_SUITE_P(Encoders, RealStream, testing::ValuesIn(kfstreams::kAllStreams),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             for (char& ch : n) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

// x265 with repeated headers opens every key access unit with its VPS, not with the IDR slice, which
// is why a leading VPS or SPS counts as a key frame; with --aud the delimiter comes first.
TEST(RealStreamShape, X265KeyFramesOpenWithTheVps) {
    for (const char* name : {"h265-closedgop-1920x1080.h265", "h265-closedgop-352x288.h265", "h265-aud-352x288.h265"}) {
        SCOPED_TRACE(name);
        const bool delimited = std::string(name).find("aud") != std::string::npos;
        const std::vector<uint8_t> stream = kfstreams::ReadFile(StreamPath(name));
        const auto packets = kfstreams::ReadProbePackets(StreamPath(name) + ".packets");
        const auto units = kfstreams::SplitAccessUnits(stream, NC_CODEC_H265);
        ASSERT_EQ(units.size(), packets.size());
        for (size_t i = 0; i < units.size(); ++i) {
            ASSERT_GE(units[i].size, 12u);
            const uint8_t* unit = stream.data() + units[i].offset;
            const unsigned first = (unit[4] >> 1) & 0x3F;
            if (delimited) {
                EXPECT_EQ(first, 35u) << "unit " << i;
            }
            if (packets[i].key) {
                EXPECT_EQ(delimited ? (unit[11] >> 1) & 0x3F : first, 32u) << "unit " << i;
            }
        }
    }
}

// The demuxer's cut that the verdict test above relies on: after the first packet, every H.265 packet
// opens with a three-byte start code, and x264's packets with a four-byte one.
TEST(RealStreamShape, DemuxerPacketsAfterTheFirstOpenWithThreeByteStartCodes) {
    for (const char* name : {"h265-closedgop-1920x1080.h265", "h265-aud-352x288.h265", "h264-high-352x288.h264"}) {
        SCOPED_TRACE(name);
        const bool h265 = kfstreams::CodecOfFile(name) == NC_CODEC_H265;
        const std::vector<uint8_t> stream = kfstreams::ReadFile(StreamPath(name));
        const auto packets = kfstreams::ReadProbePackets(StreamPath(name) + ".packets");
        ASSERT_GT(packets.size(), 8u);
        for (size_t i = 1; i < packets.size(); ++i) {
            ASSERT_LT(packets[i].position + 4, stream.size());
            const uint8_t* p = stream.data() + packets[i].position;
            const bool threeByte = p[0] == 0 && p[1] == 0 && p[2] == 1;
            EXPECT_EQ(threeByte, h265) << "packet " << i;
        }
    }
}

// What each stream's parameter set holds, as ffmpeg's own parser reads it (the .headers file beside
// the stream), so that the verdicts above are known to cover what the stream names promise: cropping
// in every chroma format's units, field coding, both kinds of sample aspect ratio, the profiles that
// code chroma_format_idc (244 included) and scaling matrices in the parameter set.
TEST(RealStreamShape, ParameterSetsCoverTheCasesUnderTest) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, long>> fields;
    };
    const Case cases[] = {
        {"h264-baseline-1920x1080.h264", {{"profile_idc", 66}, {"pic_order_cnt_type", 2}, {"frame_crop_bottom_offset", 4}}},
        {"h264-high-1918x1078.h264",
         {{"profile_idc", 100}, {"chroma_format_idc", 1}, {"frame_crop_right_offset", 1}, {"frame_crop_bottom_offset", 5}}},
        {"h264-high422-1918x1078.h264",
         {{"profile_idc", 122}, {"chroma_format_idc", 2}, {"frame_crop_right_offset", 1}, {"frame_crop_bottom_offset", 10}}},
        {"h264-high444-352x288.h264", {{"profile_idc", 244}, {"chroma_format_idc", 3}}},
        {"h264-interlaced-1920x1080.h264",
         {{"frame_mbs_only_flag", 0}, {"mb_adaptive_frame_field_flag", 1}, {"frame_crop_bottom_offset", 2}}},
        {"h264-sar4x3-1440x1080.h264", {{"aspect_ratio_idc", 14}}},
        {"h264-sar64x45-720x576.h264", {{"aspect_ratio_idc", 255}, {"sar_width", 64}, {"sar_height", 45}}},
        {"h264-avcintra100-1920x1080.h264",
         {{"profile_idc", 122}, {"chroma_format_idc", 2}, {"seq_scaling_matrix_present_flag", 1}, {"frame_mbs_only_flag", 0}}},
        {"h264-avcintra50-1440x1080.h264",
         {{"profile_idc", 110}, {"seq_scaling_matrix_present_flag", 1}, {"aspect_ratio_idc", 14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, long> fields;
        std::ifstream in(StreamPath(c.name) + ".headers");
        std::string field;
        long value = 0;
        while (in >> field >> value) {
            fields.emplace(field, value);
        }
        ASSERT_FALSE(fields.empty()) << "no parameter-set trace (ffmpeg without the trace_headers filter?)";
        for (const auto& f : c.fields) {
            ASSERT_EQ(fields.count(f.first), 1u) << f.first;
            EXPECT_EQ(fields[f.first], f.second) << f.first;
        }
    }
}

// x264 with access unit delimiters opens every access unit, key or not, with the delimiter.
TEST(RealStreamShape, DelimiterStreamOpensEveryAccessUnitWithIt) {
    const char* name = "h264-aud-1280x720.h264";
    const std::vector<uint8_t> stream = kfstreams::ReadFile(StreamPath(name));
    const auto units = kfstreams::SplitAccessUnits(stream, NC_CODEC_H264);
    ASSERT_FALSE(units.empty());
    for (size_t i = 0; i < units.size(); ++i) {
        ASSERT_GE(units[i].size, 5u);
        EXPECT_EQ(stream[units[i].offset + 4] & 0x1F, 9) << "unit " << i;
    }
}

}  // namespace
