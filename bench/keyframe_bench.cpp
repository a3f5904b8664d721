// Cost of the key-frame test per frame, on real x264 and x265 output, key and non-key frames apart,
// and beside it what a host would otherwise run on the same access units: libavcodec's parser, which
// gives the same key flag and picture size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KeyframeStreams.h"
#include "NCKeyFrame.h"

#ifdef NC_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace {

struct Frames {
    std::vector<uint8_t> stream;
    std::vector<kfstreams::Span> key;
    std::vector<kfstreams::Span> other;
    uint32_t codec = 0;
};

Frames Load(const std::string& name) {
    Frames f;
    f.codec = kfstreams::CodecOfFile(name);
    f.stream = kfstreams::ReadFile(std::string(NC_KEYFRAME_STREAM_DIR) + "/" + name);
    const auto packets = kfstreams::ReadProbePackets(std::string(NC_KEYFRAME_STREAM_DIR) + "/" + name + ".packets");
    const auto units = kfstreams::SplitAccessUnits(f.stream, f.codec);
    for (size_t i = 0; i < units.size() && i < packets.size(); ++i) {
        (packets[i].key ? f.key : f.other).push_back(units[i]);
    }
    return f;
}

void IsKeyFrame(benchmark::State& state, const Frames* f, bool key) {
    const std::vector<kfstreams::Span>& units = key ? f->key : f->other;
    if (units.empty()) {
        state.SkipWithError("no frames (stream missing?)");
        return;
    }
    size_t i = 0;
    int64_t keys = 0;
    for (auto _ : state) {
        const kfstreams::Span& u = units[i];
        NCFrameInfo info;
        std::memset(&info, 0, sizeof info);
        info.keyFlag = -1;
        info.codec = f->codec;
        const int32_t flag = NCIsKeyFrame(f->stream.data() + u.offset, uint32_t(u.size), &info);
        benchmark::DoNotOptimize(flag);
        benchmark::DoNotOptimize(info.width);
        keys += flag == 1;
        i = i + 1 == units.size() ? 0 : i + 1;
    }
    if (keys != (key ? int64_t(state.iterations()) : 0)) {
        state.SkipWithError("wrong verdict");
    }
    state.SetItemsProcessed(state.iterations());
}

#ifdef NC_HAVE_LIBAV
// libavcodec's parser with complete frames: one call per access unit gives key_frame, width, height.
void LibavParser(benchmark::State& state, const Frames* f, bool key, AVCodecID id) {
    const std::vector<kfstreams::Span>& units = key ? f->key : f->other;
    AVCodecParserContext* parser = av_parser_init(id);
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (units.empty() || parser == nullptr || context == nullptr) {
        state.SkipWithError("no frames or no parser");
    } else {
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        // Non-key frames need the parameter sets of their key frame first, as in a running stream.
        if (!f->key.empty()) {
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2(parser, context, &out, &outSize, f->stream.data() + f->key[0].offset,
                             int(f->key[0].size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        }
        size_t i = 0;
        int64_t keys = 0;
        for (auto _ : state) {
            const kfstreams::Span& u = units[i];
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2(parser, context, &out, &outSize, f->stream.data() + u.offset, int(u.size),
                             AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            benchmark::DoNotOptimize(parser->width);
            benchmark::DoNotOptimize(parser->height);
            keys += parser->key_frame == 1;
            i = i + 1 == units.size() ? 0 : i + 1;
        }
        if (keys != (key ? int64_t(state.iterations()) : 0)) {
            state.SkipWithError("libavcodec gave a different verdict");
        }
        state.SetItemsProcessed(state.iterations());
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    static const char* const kStreams[] = {"h264-high-1920x1080.h264", "h264-baseline-1920x1080.h264",
                                           "h264-high-352x288.h264", "h265-closedgop-1920x1080.h265"};
    static std::vector<Frames> frames;
    frames.reserve(sizeof kStreams / sizeof kStreams[0]);
    for (const char* name : kStreams) {
        frames.push_back(Load(name));
        const Frames* f = &frames.back();
        for (bool key : {false, true}) {
            const std::string suffix = std::string(key ? "key/" : "nonkey/") + name;
            benchmark::RegisterBenchmark(("NCIsKeyFrame/" + suffix).c_str(), IsKeyFrame, f, key);
#ifdef NC_HAVE_LIBAV
            const AVCodecID id = f->codec == NC_CODEC_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
            benchmark::RegisterBenchmark(("libav_parser/" + suffix).c_str(), LibavParser, f, key, id);
#endif
        }
    }
#ifdef NC_HAVE_LIBAV
    av_log_set_level(AV_LOG_QUIET);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
