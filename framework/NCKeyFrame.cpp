#include "NCKeyFrame.h"

#include <cstring>

#include "CBitReader.h"

namespace {

// Offset of the NAL header byte after the next 00 00 01 at or after pos, or length when there is none
// whose header lies inside the buffer. Emulation-prevention bytes (00 00 03) can never hide a start
// code, so a plain byte search finds what a bit-by-bit walk would. The search runs from one 01 byte to
// the next (memchr), which crosses SEI text and slice data in few steps.
uint32_t NextNalHeader(const uint8_t* data, uint32_t length, uint32_t pos) {
    uint64_t i = uint64_t(pos) + 2;  // where the 01 of a start code opening at pos would be
    while (i + 1 < length) {
        const void* found = std::memchr(data + i, 1, size_t(length - 1 - i));
        if (found == nullptr) {
            return length;
        }
        i = uint64_t(static_cast<const uint8_t*>(found) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0) {
            return uint32_t(i + 1);
        }
        ++i;
    }
    return length;
}

// Offset of the NAL header byte after the start code that opens the buffer (00 00 00 01 or 00 00 01),
// or -1.
int64_t LeadingNalHeader(const uint8_t* data, uint32_t length) {
    if (length >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
        return 4;
    }
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        return 3;
    }
    return -1;
}

// Offset of the NAL header that decides a frame's verdict, or -1 when no start code opens the buffer:
// the header after that start code (00 00 00 01 or 00 00 01) or, when that unit is an access unit
// delimiter of delimiterSize bytes (header and payload), the header of the unit right after it.
// The delimiter is followed by a few trailing zero bytes at most and the next start code, so the search
// keeps to the first bytes of the frame; without a next header there the delimiter's own decides.
template <typename IsDelimiter>
int64_t DecidingNalHeader(const uint8_t* data, uint32_t length, uint32_t delimiterSize, IsDelimiter isDelimiter) {
    const int64_t headerPos = LeadingNalHeader(data, length);
    if (headerPos < 0 || !isDelimiter(data[headerPos])) {
        return headerPos;
    }
    const uint32_t from = uint32_t(headerPos) + delimiterSize;
    if (from >= length) {
        return headerPos;
    }
    const uint32_t window = length - from > 8 ? from + 8 : length;
    const uint32_t next = NextNalHeader(data, window, from);
    return next < window ? int64_t(next) : headerPos;
}

// Whether a start code opens the buffer, and the NAL header byte after it.
// An x264 key frame opens with its sequence parameter set:
//   00 00 00 01 67 64 00 28 ac d9 40 78 02 27 a9 b0 11 00 00 03 00 01 ...  (High, level 4.0, 1918x1078)
// and a non-key frame with its slice: 00 00 00 01 41 9a ...
// Encoders that write access unit delimiters (x264 --aud, every AVC-Intra stream) put one before either:
//   00 00 00 01 09 10 00 00 00 01 67 ...
// so a leading delimiter hands the verdict to the NAL unit right after it.
int32_t H264KeyFlag(const uint8_t* data, uint32_t length, int32_t moduleFlag) {
    if (moduleFlag != -1) {
        return moduleFlag;
    }
    // A delimiter is its header and the primary_pic_type byte.
    const int64_t headerPos =
        DecidingNalHeader(data, length, 2, [](uint8_t header) { return (header & 0x1F) == 9; });
    if (headerPos < 0) {
        return -1;
    }
    // Types 5 (IDR slice) and 7 (sequence parameter set); the upper three bits are not looked at.
    return (data[headerPos] & 0x1D) == 5 ? 1 : 0;
}

// MPEG-4 Part 2 frames from ffmpeg's encoder: key frames repeat the stream headers,
//   00 00 01 b0 01 00 00 01 b5 89 13 00 00 01 00 00 00 01 20 00 c4 ...  (VOS, VO, VO, VOL)
// other frames open with their VOP: 00 00 01 b6 50 ...
int32_t Mpeg4KeyFlag(const uint8_t* data, uint32_t length) {
    if (length < 4 || data[0] != 0 || data[1] != 0 || data[2] != 1) {
        return 0;
    }
    return data[3] == 0xB0 || data[3] == 0x01 || data[3] == 0x20 ? 1 : 0;
}

// x265 with repeated headers opens each key access unit with the VPS:
//   00 00 00 01 40 01 0c 01 ff ff 01 60 00 00 03 00 90 ...
// (type 32), an encoder without them with the IDR slice itself (00 00 00 01 26 01 ...). Both count:
// with only the slice types, every key frame of an in-band-header stream would be missed. A demuxer
// leaves the zero byte of a four-byte start code to the access unit before, so every access unit after
// the first arrives behind 00 00 01; with x265 --aud each one opens with its delimiter (type 35):
//   00 00 01 46 01 10 00 00 00 01 40 01 0c ...
int32_t H265KeyFlag(const uint8_t* data, uint32_t length) {
    // A delimiter is its two header bytes and the pic_type byte.
    const int64_t headerPos =
        DecidingNalHeader(data, length, 3, [](uint8_t header) { return (header >> 1 & 0x3F) == 35; });
    if (headerPos < 0) {
        return 0;
    }
    const unsigned type = (data[headerPos] >> 1) & 0x3F;
    return type == 19 || type == 20 || type == 32 || type == 33 ? 1 : 0;
}

// Codec 10 marks non-key frames in a flag bit of its fifth byte.
int32_t Format10KeyFlag(const uint8_t* data, uint32_t length) {
    return length >= 5 && (data[4] & 0x02) == 0 ? 1 : 0;
}

// A JPEG variant whose key frames carry a tag in a comment or APP0 segment:
//   ff d8 ff fe 00 0b 23 3a 4d 31 49 4d 47 ...  ("#:M1IMG")
// Frames without the tag are key frames when their quantisation table follows the leading segments.
int32_t Format12KeyFlag(const uint8_t* data, uint32_t length) {
    if (length < 3) {
        return 0;
    }
    static const uint8_t kTag[7] = {0x23, 0x3A, 0x4D, 0x31, 0x49, 0x4D, 0x47};
    const uint8_t* segments = data + 2;
    const uint64_t size = length - 2;
    uint64_t o = 0;
    while (o < size && segments[o] == 0xFF) {
        if (o + 1 >= size) {
            return 0;
        }
        const uint8_t marker = segments[o + 1];
        if (marker != 0xFE && marker != 0xE0) {
            break;
        }
        // The tag sits right after the segment length; a segment too short to hold it ends the walk.
        if (o + 10 >= size) {
            return 0;
        }
        if (std::memcmp(segments + o + 4, kTag, sizeof kTag) == 0) {
            return 1;
        }
        o += 2 + (uint64_t(segments[o + 2]) << 8 | segments[o + 3]);
    }
    return o + 1 < size && segments[o] == 0xFF && segments[o + 1] == 0xDB ? 1 : 0;
}

bool HasChromaFormatIdc(uint32_t profileIdc) {
    switch (profileIdc) {
    case 100: case 110: case 122: case 144: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// Sample aspect ratios of aspect_ratio_idc 1 to 16.
const uint16_t kSampleAspect[17][2] = {
    {0, 0},    {1, 1},    {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33},  {18, 11},  {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

void SkipScalingList(CBitReader& reader, unsigned size) {
    uint64_t next = 8;
    for (unsigned j = 0; j < size && next != 0 && !reader.Overrun(); ++j) {
        next = (next + uint64_t(reader.ReadSe())) & 0xFF;
    }
}

enum class SpsResult { Parsed, Abandoned };

// Sequence parameter set payload, the reader at the byte after the NAL header. Writes the picture size
// only when the fields that make it lie inside the buffer and give a positive size, and the aspect
// fields only when the aspect information lies inside too; aspectRead tells whether it did.
SpsResult ParseSpsPayload(CBitReader& reader, NCFrameInfo* info, bool* aspectRead) {
    const uint32_t profileIdc = reader.ReadBits(8);
    reader.SkipBits(16);  // constraint flags, level_idc
    reader.SkipUe();      // seq_parameter_set_id
    uint64_t chromaFormat = 1;
    if (HasChromaFormatIdc(profileIdc)) {
        const uint64_t chromaFormatIdc = reader.ReadUe();
        if (chromaFormatIdc == 3) {
            reader.SkipBits(1);  // separate_colour_plane_flag
        }
        chromaFormat = chromaFormatIdc > 3 ? 1 : chromaFormatIdc;
        reader.SkipUe();     // bit_depth_luma_minus8
        reader.SkipUe();     // bit_depth_chroma_minus8
        reader.SkipBits(1);  // qpprime_y_zero_transform_bypass_flag
        if (reader.ReadBit()) {
            // 4:4:4 carries four more 8x8 lists (Cb and Cr, intra and inter).
            const unsigned lists = chromaFormatIdc == 3 ? 12 : 8;
            for (unsigned i = 0; i < lists && !reader.Overrun(); ++i) {
                if (reader.ReadBit()) {
                    SkipScalingList(reader, i < 6 ? 16 : 64);
                }
            }
        }
    }
    reader.SkipUe();  // log2_max_frame_num_minus4
    const uint64_t pocType = reader.ReadUe();
    if (pocType == 0) {
        reader.SkipUe();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        reader.SkipBits(1);  // delta_pic_order_always_zero_flag
        reader.SkipUe();     // offset_for_non_ref_pic
        reader.SkipUe();     // offset_for_top_to_bottom_field
        const uint64_t cycle = reader.ReadUe();
        if (cycle > 255) {
            return SpsResult::Abandoned;
        }
        for (uint64_t i = 0; i < cycle && !reader.Overrun(); ++i) {
            reader.SkipUe();  // offset_for_ref_frame
        }
    }
    reader.SkipUe();     // max_num_ref_frames
    reader.SkipBits(1);  // gaps_in_frame_num_value_allowed_flag
    const uint64_t widthMbs = reader.ReadUe() + 1;
    const uint64_t heightMapUnits = reader.ReadUe() + 1;
    const uint32_t frameMbsOnly = reader.ReadBit();
    if (!frameMbsOnly) {
        reader.SkipBits(1);  // mb_adaptive_frame_field_flag
    }
    reader.SkipBits(1);  // direct_8x8_inference_flag
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (reader.ReadBit()) {
        cropLeft = reader.ReadUe();
        cropRight = reader.ReadUe();
        cropTop = reader.ReadUe();
        cropBottom = reader.ReadUe();
    }
    // Crop units by chroma format 0 to 3 (4:0:0, 4:2:0, 4:2:2, 4:4:4); every value here is below 2^38.
    static const int64_t kCropX[4] = {1, 2, 2, 1};
    static const int64_t kCropY[4] = {1, 2, 1, 1};
    const int64_t width = 16 * int64_t(widthMbs) - kCropX[chromaFormat] * int64_t(cropLeft + cropRight);
    const int64_t height = (16 * int64_t(heightMapUnits) - kCropY[chromaFormat] * int64_t(cropTop + cropBottom)) *
                           (2 - int64_t(frameMbsOnly));
    if (!reader.Overrun() && width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX) {
        info->width = uint32_t(width);
        info->height = uint32_t(height);
    }
    if (reader.ReadBit() && reader.ReadBit()) {  // vui_parameters_present_flag, aspect_ratio_info_present
        const uint32_t aspectIdc = reader.ReadBits(8);
        uint32_t sarWidth = 0, sarHeight = 0;
        if (aspectIdc == 255) {
            sarWidth = reader.ReadBits(16);
            sarHeight = reader.ReadBits(16);
        } else if (aspectIdc >= 1 && aspectIdc <= 16) {
            sarWidth = kSampleAspect[aspectIdc][0];
            sarHeight = kSampleAspect[aspectIdc][1];
        }
        if (!reader.Overrun()) {
            info->aspectWidth = uint16_t(sarWidth);
            info->aspectHeight = uint16_t(sarHeight);
            *aspectRead = true;
        }
    }
    return SpsResult::Parsed;
}

// Turns the sample aspect ratio in the record into the display size in sample-aspect-corrected pixels.
void ApplySampleAspect(NCFrameInfo* info) {
    const int64_t a = int16_t(info->aspectWidth);
    const int64_t b = int16_t(info->aspectHeight);
    if (a == 0 || b == 0) {
        return;
    }
    int64_t x = a * int64_t(info->width);
    int64_t y = b * int64_t(info->height);
    if (x > 10000 || y > 10000) {
        x /= 100;
        y /= 100;
    }
    info->aspectWidth = uint16_t(uint64_t(x) & 0xFFFF);
    info->aspectHeight = uint16_t(uint64_t(y) & 0xFFFF);
}

}  // namespace

bool ParseH264Sps(const uint8_t* data, uint32_t length, NCFrameInfo* info) {
    if (data == nullptr || info == nullptr) {
        return false;
    }
    // Only a ratio that this buffer's parameter set supplied is scaled: fields that came from the
    // module or the stream settings already hold a display size and stay as they are.
    bool aspectRead = false;
    bool delimiterSeen = false;
    uint32_t pos = 0;
    while (pos < length) {
        const uint32_t headerPos = NextNalHeader(data, length, pos);
        if (headerPos >= length) {
            return false;
        }
        const uint8_t header = data[headerPos];
        pos = headerPos + 1;
        if (header & 0x80) {
            continue;  // forbidden_zero_bit set: not a NAL unit we trust
        }
        switch (header & 0x1F) {
        case 9:  // access unit delimiter: primary_pic_type and the stop bit fill one byte
            delimiterSeen = true;
            pos = headerPos + 2;
            break;
        case 7: {
            // The parameter set ends at the next start code; fields that would run past it are not
            // the parameter set's, and the scan goes on from there.
            const uint32_t nextHeader = NextNalHeader(data, length, pos);
            const uint32_t end = nextHeader >= length ? length : nextHeader - 3;
            CBitReader reader(data + pos, end - pos, CBitReader::Coding::NalPayload);
            if (ParseSpsPayload(reader, info, &aspectRead) == SpsResult::Parsed && delimiterSeen) {
                if (aspectRead) {
                    ApplySampleAspect(info);
                }
                return true;
            }
            pos = end;
            break;
        }
        case 5:
        case 1:
            if (aspectRead) {
                ApplySampleAspect(info);
            }
            return true;
        default:
            break;
        }
    }
    return false;
}

// ffmpeg's MJPEG frame: ff d8 ff e0 00 10 4a 46 49 46 00 ... ff fe 00 10 4c 61 76 63 ... ff db 00 43 ...
// ff c0 00 11 08 01 20 01 60 03 ...  (SOF0: 8 bits, height 0x0120 = 288, width 0x0160 = 352)
bool ParseJpegSize(const uint8_t* data, uint32_t length, NCFrameInfo* info) {
    if (data == nullptr || info == nullptr || length < 9) {
        return false;
    }
    // Every header read below lies in the 9 bytes from p, so p stays below length - 8.
    const uint64_t limit = length - 8;
    uint64_t p = 0;
    while (p < limit && !(data[p] == 0xFF && data[p + 1] == 0xD8)) {
        ++p;
    }
    if (p >= limit) {
        return false;
    }
    p += 2;
    while (p < limit && data[p] == 0xFF) {
        const uint8_t marker = data[p + 1];
        if (marker == 0xC0 || marker == 0xC1) {
            info->height = uint32_t(data[p + 5]) << 8 | data[p + 6];
            info->width = uint32_t(data[p + 7]) << 8 | data[p + 8];
            return true;
        }
        p += 2 + (uint64_t(data[p + 2]) << 8 | data[p + 3]);
    }
    return false;
}

int32_t NCIsKeyFrame(const uint8_t* data, uint32_t length, NCFrameInfo* info) {
    if (data == nullptr || length < 1 || info == nullptr) {
        return 0;
    }
    switch (info->codec) {
    case NC_CODEC_MPEG4:
    case NC_CODEC_MPEG4_ALT:
        return Mpeg4KeyFlag(data, length);
    case NC_CODEC_H264: {
        const int32_t flag = H264KeyFlag(data, length, info->keyFlag);
        if (flag == 1) {
            (void)ParseH264Sps(data, length, info);  // the size is a by-product; the flag stands
        }
        return flag;
    }
    case NC_CODEC_JPEG:
        (void)ParseJpegSize(data, length, info);  // every JPEG frame stands alone
        return 1;
    case NC_CODEC_FORMAT10:
        return Format10KeyFlag(data, length);
    case NC_CODEC_FORMAT12:
        return Format12KeyFlag(data, length);
    case NC_CODEC_H265:
        return H265KeyFlag(data, length);
    default:
        return 0;
    }
}
