// The key-frame test runs on every frame of every stream: it must not allocate. This program counts
// allocations and runs every access unit of the encoded streams through NCIsKeyFrame between two
// readings of the count.
#include "NCKeyFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "KeyframeStreams.h"

namespace {

TEST(NCIsKeyFrame, AllocatesNothingOnAnyFrame) {
    nctest::CountingScope counting;
    size_t frames = 0;
    for (const char* name : kfstreams::kAllStreams) {
        const std::string path = std::string(NC_KEYFRAME_STREAM_DIR) + "/" + name;
        const uint32_t codec = kfstreams::CodecOfFile(name);
        const std::vector<uint8_t> stream = kfstreams::ReadFile(path);
        ASSERT_FALSE(stream.empty()) << path;
        ASSERT_GT(nctest::AllocationsSoFar(), 0u) << "the counting allocator is not in use";
        const std::vector<kfstreams::Span> units = kfstreams::SplitAccessUnits(stream, codec);
        // Every codec path on these bytes, the module's verdicts included.
        for (uint32_t asCodec : {codec, uint32_t(NC_CODEC_FORMAT10), uint32_t(NC_CODEC_FORMAT12)}) {
            for (int32_t moduleFlag : {-1, 1}) {
                const size_t before = nctest::AllocationsSoFar();
                for (const kfstreams::Span& u : units) {
                    NCFrameInfo info;
                    std::memset(&info, 0, sizeof info);
                    info.keyFlag = moduleFlag;
                    info.codec = asCodec;
                    (void)NCIsKeyFrame(stream.data() + u.offset, uint32_t(u.size), &info);
                }
                EXPECT_EQ(nctest::AllocationsSoFar(), before) << name << " as codec " << asCodec;
                frames += units.size();
            }
        }
    }
    EXPECT_GT(frames, 1000u);
}

}  // namespace
