// CBitReader against a bit-by-bit reading of the same buffer: a random program of reads, Exp-Golomb
// fields, skips and alignments, running past the end of the buffer as parameter-set parsing does on a
// cut frame, in both codings (plain bytes, or a NAL payload whose emulation-prevention bytes the
// reference drops beforehand). Input: one byte whose low bit picks the coding and whose upper seven
// set how many of the following bytes are the program, the program, then the buffer (ending where
// libFuzzer's buffer ends).
#include <cstdint>
#include <vector>

#include "CBitReader.h"
#include "FuzzChecks.h"

namespace {

using fuzzchecks::Check;

class Reference {
public:
    Reference(const uint8_t* data, uint64_t size) : m_data(data), m_bits(size * 8) {}
    uint32_t Bit() {
        const uint64_t i = m_position++;
        return i < m_bits ? (m_data[i / 8] >> (7 - i % 8)) & 1 : 0;
    }
    uint64_t Bits(unsigned n) {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            v = v << 1 | Bit();
        }
        return v;
    }
    uint64_t Ue() {
        unsigned k = 0;
        while (k < 32 && Peek(k) == 0) {
            ++k;
        }
        m_position += k;
        (void)Bit();  // the marker, 0 when 32 zeros came first
        return ((uint64_t(1) << k) - 1) + Bits(k);
    }
    void Align() { m_position = (m_position + 7) / 8 * 8; }
    int64_t Remaining() const { return int64_t(m_bits) - int64_t(m_position); }

private:
    uint32_t Peek(unsigned ahead) const {
        const uint64_t i = m_position + ahead;
        return i < m_bits ? (m_data[i / 8] >> (7 - i % 8)) & 1 : 0;
    }
    const uint8_t* m_data;
    uint64_t m_bits;
    uint64_t m_position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) {
        return 0;
    }
    const bool nalPayload = data[0] & 1;
    const size_t programSize = size_t(data[0] >> 1) < size - 1 ? size_t(data[0] >> 1) : size - 1;
    const uint8_t* program = data + 1;
    const uint8_t* buffer = program + programSize;
    const uint32_t length = uint32_t(size - 1 - programSize);

    // The payload as the reference reads it: every 03 after two zero bytes left out.
    std::vector<uint8_t> payload;
    unsigned zeros = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (nalPayload && zeros >= 2 && buffer[i] == 3) {
            zeros = 0;
            continue;
        }
        payload.push_back(buffer[i]);
        zeros = buffer[i] == 0 ? zeros + 1 : 0;
    }

    CBitReader reader(buffer, length, nalPayload ? CBitReader::Coding::NalPayload : CBitReader::Coding::Plain);
    Reference reference(payload.data(), payload.size());
    for (size_t pc = 0; pc < programSize; ++pc) {
        const uint8_t op = program[pc];
        const unsigned arg = op >> 3;  // 0 to 31
        switch (op & 7) {
        case 0:
        case 1:  // widths 0 to 32
            Check(reader.ReadBits(arg + (op & 1)) == reference.Bits(arg + (op & 1)));
            break;
        case 2:
            Check(reader.ReadUe() == reference.Ue());
            break;
        case 3:
            reader.SkipUe();
            (void)reference.Ue();
            break;
        case 4: {
            const uint64_t code = reference.Ue();
            const int64_t expected = (code & 1) ? int64_t((code + 1) / 2) : -int64_t(code / 2);
            Check(reader.ReadSe() == expected);
            break;
        }
        case 5:
            reader.SkipBits(arg * 5);  // up to 155: several refills at once
            (void)reference.Bits(arg * 5);  // the value wraps; only the position counts
            break;
        case 6:
            reader.SkipToByteBoundary();
            reference.Align();
            break;
        default:
            Check(reader.ReadBit() == reference.Bit());
            break;
        }
        // A NAL-payload reader learns of a dropped byte only when it loads it.
        Check(reader.Overrun() == (reference.Remaining() < 0));
        if (!nalPayload || reader.Overrun()) {
            Check(reader.RemainingBits() == reference.Remaining());
        } else {
            Check(reader.RemainingBits() >= reference.Remaining());
        }
    }
    return 0;
}
