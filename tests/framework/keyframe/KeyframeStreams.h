// Test-side access to the encoded test streams: reading a stream and ffprobe's verdict on it, and
// cutting a stream into access units as a protocol module would hand them over (each one from the
// start code of its first NAL unit, or from the start-of-image marker, to the next one).
// Shared by the key-frame tests, the benchmark and the fuzz seed writer. Not thread-safe by itself;
// every function works on its arguments only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "NCPluginApi.h"

namespace kfstreams {

// Every stream that streams.cmake encodes.
inline const char* const kAllStreams[] = {
    "h264-baseline-1920x1080.h264",   "h264-baseline-1280x720.h264",    "h264-baseline-352x288.h264",
    "h264-baseline-1918x1078.h264",   "h264-high-1920x1080.h264",       "h264-high-1280x720.h264",
    "h264-high-352x288.h264",         "h264-high-1918x1078.h264",       "h264-interlaced-1920x1080.h264",
    "h264-sar4x3-1440x1080.h264",     "h264-sar64x45-720x576.h264",     "h264-high444-352x288.h264",
    "h264-high422-1918x1078.h264",    "h264-avcintra100-1920x1080.h264", "h264-avcintra50-1440x1080.h264",
    "h264-aud-1280x720.h264",         "h265-closedgop-1920x1080.h265",  "h265-closedgop-352x288.h265",
    "h265-aud-352x288.h265",
    "mpeg4-352x288.m4v",              "mpeg4-bframes-1280x720.m4v",     "mjpeg-352x288.mjpeg",
    "mjpeg-1918x1078.mjpeg",
};

struct Span {
    size_t offset;
    size_t size;
};

// One line of ffprobe -show_packets: "43267,0,K_" (size, position in the file, flags).
struct ProbePacket {
    size_t size;
    size_t position;
    bool key;
};

// ffprobe -show_streams: "1918,1078,1:1" (the ratio may be "N/A" or "0:1").
struct ProbeStream {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t sarWidth = 0;
    uint32_t sarHeight = 0;
};

// One allocation of the file's size: growing byte by byte frees large blocks on the way, which moves
// glibc's mmap and trim thresholds for the whole process (the soak measures resident memory after it).
inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

inline std::vector<ProbePacket> ReadProbePackets(const std::string& path) {
    std::vector<ProbePacket> packets;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        const size_t comma2 = comma == std::string::npos ? comma : line.find(',', comma + 1);
        if (comma2 == std::string::npos) {
            continue;
        }
        packets.push_back({std::stoul(line.substr(0, comma)), std::stoul(line.substr(comma + 1, comma2 - comma - 1)),
                           line.find('K', comma2) != std::string::npos});
    }
    return packets;
}

inline ProbeStream ReadProbeStream(const std::string& path) {
    ProbeStream stream;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        return stream;
    }
    std::replace(line.begin(), line.end(), ',', ' ');
    std::replace(line.begin(), line.end(), ':', ' ');
    std::istringstream fields(line);
    fields >> stream.width >> stream.height >> stream.sarWidth >> stream.sarHeight;
    return stream;
}

// What the display-aspect fields hold after an H.264 key frame whose parameter set gives the stream's
// sample aspect ratio: that ratio times the picture size, both divided by 100 when either product is
// above 10000.
inline void ExpectedDisplayAspect(const ProbeStream& s, uint16_t* w, uint16_t* h) {
    int64_t x = int64_t(s.sarWidth) * s.width;
    int64_t y = int64_t(s.sarHeight) * s.height;
    if (x > 10000 || y > 10000) {
        x /= 100;
        y /= 100;
    }
    *w = uint16_t(x);
    *h = uint16_t(y);
}

// Codec identifier from the extension the stream generator gives: .h264, .h265, .m4v, .mjpeg.
inline uint32_t CodecOfFile(const std::string& name) {
    auto endsWith = [&](const char* ext) {
        const std::string e(ext);
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (endsWith(".h264")) return NC_CODEC_H264;
    if (endsWith(".h265")) return NC_CODEC_H265;
    if (endsWith(".m4v")) return NC_CODEC_MPEG4;
    if (endsWith(".mjpeg")) return NC_CODEC_JPEG;
    return 0;
}

namespace detail {

// Positions of every 00 00 01 whose next byte lies inside the stream.
inline std::vector<size_t> StartCodes(const std::vector<uint8_t>& s) {
    std::vector<size_t> found;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            found.push_back(i);
            i += 2;
        }
    }
    return found;
}

// Whether the unit at start code p opens a new access unit, given that the current one holds a
// picture already, and whether it is itself (part of) a picture.
inline void Classify(const std::vector<uint8_t>& s, size_t p, uint32_t codec, bool* opens, bool* picture) {
    const uint8_t h = s[p + 3];
    const uint8_t next = p + 4 < s.size() ? s[p + 4] : 0;
    const uint8_t next2 = p + 5 < s.size() ? s[p + 5] : 0;
    *opens = false;
    *picture = false;
    if (codec == NC_CODEC_H264) {
        const unsigned t = h & 0x1F;
        *picture = t == 1 || t == 5;
        // A slice with first_mb_in_slice 0 starts a new picture.
        *opens = t == 6 || t == 7 || t == 8 || t == 9 || (t >= 14 && t <= 18) || (*picture && (next & 0x80));
    } else if (codec == NC_CODEC_H265) {
        const unsigned t = (h >> 1) & 0x3F;
        *picture = t < 32;
        // first_slice_segment_in_pic_flag follows the two header bytes.
        *opens = (t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44) || (t >= 48 && t <= 55) ||
                 (*picture && (next2 & 0x80));
    } else {  // MPEG-4 Part 2
        *picture = h == 0xB6;
        *opens = h == 0xB0 || h == 0xB3 || h == 0xB5 || h == 0xB6 || h <= 0x2F;
    }
}

// One JPEG image from the start-of-image marker at p: header segments by their lengths, then the
// entropy-coded data up to the end-of-image marker (FF 00 is a stuffed FF, FF D0 to D7 restart markers).
inline size_t JpegEnd(const std::vector<uint8_t>& s, size_t p) {
    size_t i = p + 2;
    while (i + 4 <= s.size() && s[i] == 0xFF) {
        const uint8_t marker = s[i + 1];
        const size_t len = size_t(s[i + 2]) << 8 | s[i + 3];
        i += 2 + len;
        if (marker == 0xDA) {
            break;
        }
    }
    for (; i + 1 < s.size(); ++i) {
        if (s[i] == 0xFF && s[i + 1] == 0xD9) {
            return i + 2;
        }
    }
    return s.size();
}

}  // namespace detail

// Where the three-byte start code 00 00 01 of a unit starting at offset lies. ffmpeg's parsers leave the
// zero byte of a four-byte start code to the unit before; a protocol module hands it with its unit.
inline size_t StartCodePosition(const std::vector<uint8_t>& s, size_t offset) {
    return offset + 3 < s.size() && s[offset] == 0 && s[offset + 1] == 0 && s[offset + 2] == 0 ? offset + 1 : offset;
}

inline std::vector<Span> SplitAccessUnits(const std::vector<uint8_t>& s, uint32_t codec) {
    std::vector<Span> units;
    if (codec == NC_CODEC_JPEG) {
        for (size_t i = 0; i + 1 < s.size();) {
            if (s[i] == 0xFF && s[i + 1] == 0xD8) {
                const size_t end = detail::JpegEnd(s, i);
                units.push_back({i, end - i});
                i = end;
            } else {
                ++i;
            }
        }
        return units;
    }
    bool hasPicture = false;
    size_t unitStart = 0;
    bool open = false;
    for (size_t p : detail::StartCodes(s)) {
        bool opens = false, picture = false;
        detail::Classify(s, p, codec, &opens, &picture);
        // A four-byte start code belongs to the unit it opens.
        const size_t start = p > 0 && s[p - 1] == 0 ? p - 1 : p;
        if (!open) {
            unitStart = start;
            open = true;
        } else if (hasPicture && opens) {
            units.push_back({unitStart, start - unitStart});
            unitStart = start;
            hasPicture = false;
        }
        hasPicture = hasPicture || picture;
    }
    if (open) {
        units.push_back({unitStart, s.size() - unitStart});
    }
    return units;
}

}  // namespace kfstreams
