// Hand-made H.264 bitstreams for cases that encoders do not produce: a bit writer and a sequence
// parameter set described field by field, turned into an Annex B key frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kftest {

class BitWriter {
public:
    void Bits(uint64_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            Bit(unsigned(value >> i) & 1);
        }
    }
    void Bit(unsigned b) {
        if (m_used == 0) {
            m_bytes.push_back(0);
        }
        if (b) {
            m_bytes.back() |= uint8_t(0x80 >> m_used);
        }
        m_used = (m_used + 1) & 7;
    }
    void Ue(uint64_t v) {
        const uint64_t code = v + 1;
        unsigned bits = 0;
        while ((code >> bits) > 1) {
            ++bits;
        }
        Bits(0, bits);
        Bits(code, bits + 1);
    }
    void Se(int64_t v) { Ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    // rbsp_trailing_bits: a 1 and zeros up to the byte boundary.
    void Trailing() {
        Bit(1);
        while (m_used != 0) {
            Bit(0);
        }
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    unsigned m_used = 0;  // bits used in the last byte
};

// A scaling list as coded: the delta_scale values (the list ends where the running value reaches 0
// or after its size).
using ScalingList = std::optional<std::vector<int>>;

// What an encoder does to a payload before it goes into the stream: a 03 after every two zero bytes
// that a byte of at most 03 would follow, so that no start code appears inside a NAL unit.
inline std::vector<uint8_t> EmulationPrevented(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    unsigned zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct Sps {
    uint32_t profileIdc = 66;
    bool writeChroma = false;  // chroma_format_idc and what follows it are coded
    uint32_t chromaFormatIdc = 1;
    uint32_t bitDepthLuma = 0;
    uint32_t bitDepthChroma = 0;
    std::vector<ScalingList> scalingLists;  // empty: seq_scaling_matrix_present_flag 0
    uint32_t pocType = 0;
    uint32_t pocCycle = 0;  // POC type 1: num_ref_frames_in_pic_order_cnt_cycle
    uint32_t maxRefFrames = 1;
    uint64_t widthMbsMinus1 = 0;
    uint64_t heightMapUnitsMinus1 = 0;
    bool frameMbsOnly = true;
    bool crop = false;
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    bool vui = false;
    bool aspectInfo = false;
    uint32_t aspectIdc = 0;
    uint32_t sarWidth = 0, sarHeight = 0;

    // The payload after the NAL header byte, as it lies in the stream (emulation prevention applied).
    std::vector<uint8_t> Payload() const { return EmulationPrevented(Rbsp()); }

    // The payload bits themselves (the raw byte sequence payload).
    std::vector<uint8_t> Rbsp() const {
        BitWriter w;
        w.Bits(profileIdc, 8);
        w.Bits(0, 8);   // constraint flags
        w.Bits(40, 8);  // level_idc
        w.Ue(0);        // seq_parameter_set_id
        if (writeChroma) {
            w.Ue(chromaFormatIdc);
            if (chromaFormatIdc == 3) {
                w.Bit(0);
            }
            w.Ue(bitDepthLuma);
            w.Ue(bitDepthChroma);
            w.Bit(0);
            w.Bit(!scalingLists.empty());
            for (const ScalingList& list : scalingLists) {
                w.Bit(list.has_value());
                if (list) {
                    for (int delta : *list) {
                        w.Se(delta);
                    }
                }
            }
        }
        w.Ue(0);  // log2_max_frame_num_minus4
        w.Ue(pocType);
        if (pocType == 0) {
            w.Ue(2);
        } else if (pocType == 1) {
            w.Bit(0);
            w.Se(3);
            w.Se(-2);
            w.Ue(pocCycle);
            for (uint32_t i = 0; i < pocCycle; ++i) {
                w.Se(1);
            }
        }
        w.Ue(maxRefFrames);
        w.Bit(0);
        w.Ue(widthMbsMinus1);
        w.Ue(heightMapUnitsMinus1);
        w.Bit(frameMbsOnly);
        if (!frameMbsOnly) {
            w.Bit(1);  // mb_adaptive_frame_field_flag
        }
        w.Bit(1);  // direct_8x8_inference_flag
        w.Bit(crop);
        if (crop) {
            w.Ue(cropLeft);
            w.Ue(cropRight);
            w.Ue(cropTop);
            w.Ue(cropBottom);
        }
        w.Bit(vui);
        if (vui) {
            w.Bit(aspectInfo);
            if (aspectInfo) {
                w.Bits(aspectIdc, 8);
                if (aspectIdc == 255) {
                    w.Bits(sarWidth, 16);
                    w.Bits(sarHeight, 16);
                }
            }
            w.Bits(0x15, 5);  // the rest of the VUI flags, not read (kept free of zero runs)
        }
        w.Trailing();
        return w.Bytes();
    }
};

inline void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// 00 00 00 01 67 <sps> 00 00 00 01 68 <pps> 00 00 00 01 65 <slice>: an IDR access unit as x264 sends it.
inline std::vector<uint8_t> KeyFrame(const Sps& sps, bool delimiterFirst = false) {
    std::vector<uint8_t> out;
    if (delimiterFirst) {
        Append(out, {0, 0, 0, 1, 0x09, 0x10});
    }
    Append(out, {0, 0, 0, 1, 0x67});
    const std::vector<uint8_t> payload = sps.Payload();
    out.insert(out.end(), payload.begin(), payload.end());
    Append(out, {0, 0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0});
    Append(out, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFE, 0xF6, 0xF0});
    return out;
}

// A heap copy of exactly the bytes given, so that the sanitizer sees any read past them.
class ExactBuffer {
public:
    explicit ExactBuffer(const uint8_t* data, size_t size) : m_size(size), m_data(new uint8_t[size ? size : 1]) {
        std::copy(data, data + size, m_data.get());
    }
    explicit ExactBuffer(const std::vector<uint8_t>& v, size_t size) : ExactBuffer(v.data(), size) {}
    explicit ExactBuffer(const std::vector<uint8_t>& v) : ExactBuffer(v.data(), v.size()) {}
    const uint8_t* data() const { return m_data.get(); }
    uint32_t size() const { return uint32_t(m_size); }

private:
    size_t m_size;
    std::unique_ptr<uint8_t[]> m_data;
};

}  // namespace kftest
