// Writes the seed corpora of the key-frame fuzz targets from the encoded test streams: for every
// stream, its first access units (key and non-key), cut to the first few kilobytes, where parameter
// sets and frame headers lie; plus hand-made frames of the two formats that no encoder here makes.
//   keyframe_seeds <stream folder> <seed root>
// makes <seed root>/fuzz_keyframe, fuzz_h264_sps, fuzz_jpeg_size and fuzz_bitreader afresh.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KeyframeFuzzInput.h"
#include "KeyframeStreams.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kSeedBytes = 4096;
constexpr size_t kUnitsPerKind = 2;

void Write(const fs::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Prefixed(uint8_t selector, const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size + 1);
    out.push_back(selector);
    out.insert(out.end(), data, data + size);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <stream folder> <seed root>\n", argv[0]);
        return 2;
    }
    const fs::path streams = argv[1];
    const fs::path root = argv[2];
    const fs::path keyframe = root / "fuzz_keyframe";
    const fs::path sps = root / "fuzz_h264_sps";
    const fs::path jpeg = root / "fuzz_jpeg_size";
    const fs::path bits = root / "fuzz_bitreader";
    std::error_code ec;
    for (const fs::path& folder : {keyframe, sps, jpeg, bits}) {
        fs::remove_all(folder, ec);
        fs::create_directories(folder);
    }

    size_t written = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(streams)) {
        const std::string name = entry.path().filename().string();
        const uint32_t codec = kfstreams::CodecOfFile(name);
        if (codec == 0 || !entry.is_regular_file()) {
            continue;  // the ffprobe records beside the streams
        }
        const std::vector<uint8_t> stream = kfstreams::ReadFile(entry.path().string());
        const auto packets = kfstreams::ReadProbePackets(entry.path().string() + ".packets");
        const auto units = kfstreams::SplitAccessUnits(stream, codec);
        size_t taken[2] = {0, 0};
        for (size_t i = 0; i < units.size() && i < packets.size(); ++i) {
            const bool key = packets[i].key;
            if (taken[key] == kUnitsPerKind) {
                continue;
            }
            ++taken[key];
            const uint8_t* unit = stream.data() + units[i].offset;
            const size_t size = units[i].size < kSeedBytes ? units[i].size : kSeedBytes;
            const std::string base = name + "-" + std::to_string(i);
            Write(keyframe, base, Prefixed(kffuzz::Selector(codec, -1), unit, size));
            if (codec == NC_CODEC_H264) {
                Write(sps, base, std::vector<uint8_t>(unit, unit + size));
                if (key) {
                    // The same frame with the module's verdict already given.
                    Write(keyframe, base + "-module-key", Prefixed(kffuzz::Selector(codec, 1), unit, size));
                    // A parameter set payload as a NAL-payload bit-reader buffer, after a short
                    // program of Exp-Golomb reads (op 2) and bit reads.
                    std::vector<uint8_t> program = {12 * 2 + 1, 2, 2, 2, 2, 3, 3, 0x39, 0x40, 2, 2, 6, 7};
                    size_t sps = 0;
                    while (sps + 3 < size && !(unit[sps] == 0 && unit[sps + 1] == 0 && unit[sps + 2] == 1 &&
                                               (unit[sps + 3] & 0x1F) == 7)) {
                        ++sps;
                    }
                    if (sps + 4 < size) {
                        const size_t end = sps + 4 + 64 < size ? sps + 4 + 64 : size;
                        program.insert(program.end(), unit + sps + 4, unit + end);
                        Write(bits, base, program);
                    }
                }
            } else if (codec == NC_CODEC_JPEG) {
                Write(jpeg, base, std::vector<uint8_t>(unit, unit + size));
                // The tagged JPEG variant shares the segment layout.
                Write(keyframe, base + "-format12", Prefixed(kffuzz::Selector(NC_CODEC_FORMAT12, -1), unit, size));
            }
            ++written;
        }
    }

    // Codec 12 with its tag in a comment segment, and codec 10 key and non-key frames.
    const std::vector<uint8_t> tagged = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0B, '#', ':', 'M', '1', 'I', 'M', 'G',
                                         0x00, 0x01, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    Write(keyframe, "format12-tag", Prefixed(kffuzz::Selector(NC_CODEC_FORMAT12, -1), tagged.data(), tagged.size()));
    const std::vector<uint8_t> format10[2] = {{0, 0, 0, 1, 0x00, 0x10, 0x20}, {0, 0, 0, 1, 0x02, 0x10, 0x20}};
    for (int i = 0; i < 2; ++i) {
        Write(keyframe, "format10-" + std::to_string(i),
              Prefixed(kffuzz::Selector(NC_CODEC_FORMAT10, -1), format10[i].data(), format10[i].size()));
    }
    if (written == 0) {
        std::fprintf(stderr, "%s: no streams in %s\n", argv[0], streams.string().c_str());
        return 1;
    }
    return 0;
}
