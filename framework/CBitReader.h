// Most-significant-bit-first reader over a byte buffer, for the Exp-Golomb coded fields of video
// parameter sets.
//
// It never loads a byte beyond the end of the buffer: bits past the end read as 0, and the count of
// unconsumed bits goes negative, so a caller can tell that a field ran past the end (Overrun()).
// A plain reader takes the bytes as they lie. A NAL-payload reader takes the buffer as one H.264/H.265
// NAL unit payload and drops its emulation-prevention bytes (the 03 of every 00 00 03) as it loads, so
// the fields read are the encoder's; the dropped bytes count as consumed.
// Thread-safety: none; a reader lives on its user's stack. Owner: the caller, who also owns the buffer
// and keeps it alive while the reader is in use. Copyable (a copy reads on independently).
#pragma once

#include <cstdint>
#include <cstring>

// Every field of a parameter set is a few of these calls, which is why they are always inlined.
#define NC_BITREADER_INLINE inline __attribute__((always_inline))

class CBitReader {
public:
    enum class Coding { Plain, NalPayload };

    CBitReader(const uint8_t* data, uint32_t length, Coding coding = Coding::Plain)
        : m_start(data), m_next(data), m_end(data + length), m_remaining(int64_t(length) * 8),
          m_nalPayload(coding == Coding::NalPayload) {
        Refill64();
    }

    // Loads up to four bytes below the held bits (the cache keeps its next bit at the top, so this is
    // the other end's shift by 32); past the end loads zeros. Only valid while at most 32 bits are held.
    NC_BITREADER_INLINE void Refill32() {
        uint32_t word = 0;
        const size_t left = size_t(m_end - m_next);
        if (m_nalPayload) {
            for (unsigned i = 0; i < 4; ++i) {
                word = word << 8 | NextPayloadByte();
            }
        } else if (left >= 4) {
            word = LoadBigEndian32(m_next);
            m_next += 4;
        } else {
            for (size_t i = 0; i < left; ++i) {
                word |= uint32_t(m_next[i]) << (24 - 8 * i);
            }
            m_next = m_end;
        }
        m_cache |= uint64_t(word) << (32 - m_cacheBits);
        m_cacheBits += 32;
    }

    // Replaces the cache with up to eight bytes; past the end loads zeros.
    NC_BITREADER_INLINE void Refill64() {
        const size_t left = size_t(m_end - m_next);
        if (m_nalPayload) {
            m_cache = 0;
            for (unsigned i = 0; i < 8; ++i) {
                m_cache = m_cache << 8 | NextPayloadByte();
            }
        } else if (left >= 8) {
            m_cache = LoadBigEndian64(m_next);
            m_next += 8;
        } else {
            m_cache = 0;
            for (size_t i = 0; i < left; ++i) {
                m_cache |= uint64_t(m_next[i]) << (56 - 8 * i);
            }
            m_next = m_end;
        }
        m_cacheBits = 64;
    }

    NC_BITREADER_INLINE uint32_t ReadBit() { return ReadBits(1); }

    // Next n bits (0 to 32) as an unsigned number.
    NC_BITREADER_INLINE uint32_t ReadBits(unsigned n) {
        if (n == 0) {
            return 0;
        }
        if (m_cacheBits < n) {
            Refill32();
        }
        const uint32_t value = uint32_t(m_cache >> (64 - n));
        Consume(n);
        return value;
    }

    NC_BITREADER_INLINE void SkipBits(uint64_t n) {
        while (n > 32) {
            ReadBits(32);
            n -= 32;
        }
        ReadBits(unsigned(n));
    }

    // Unsigned Exp-Golomb: k leading zeros (at most 32), the marker bit, then k bits b: 2^k - 1 + b.
    // Up to 2^33 - 2, hence 64 bits.
    NC_BITREADER_INLINE uint64_t ReadUe() {
        const unsigned k = CountLeadingZeros();
        Consume(k);
        ReadBits(1);
        return ((uint64_t(1) << k) - 1) + ReadBits(k);
    }

    // Same length as the unsigned field, so signed fields are skipped with it too.
    NC_BITREADER_INLINE void SkipUe() {
        const unsigned k = CountLeadingZeros();
        Consume(k);
        SkipBits(uint64_t(k) + 1);
    }

    // Signed Exp-Golomb: 1, 2, 3, 4 ... map to 1, -1, 2, -2 ...
    NC_BITREADER_INLINE int64_t ReadSe() {
        const uint64_t code = ReadUe();
        return (code & 1) ? int64_t((code + 1) / 2) : -int64_t(code / 2);
    }

    NC_BITREADER_INLINE void SkipToByteBoundary() { SkipBits(uint64_t(-ConsumedBits()) & 7); }

    // Bits not yet consumed; negative once a read went past the end of the buffer.
    int64_t RemainingBits() const { return m_remaining; }
    bool Overrun() const { return m_remaining < 0; }
    // Bits consumed since the start of the buffer (may exceed its size after an overrun); in a NAL
    // payload the emulation-prevention bytes loaded so far are included.
    int64_t ConsumedBits() const { return int64_t(m_end - m_start) * 8 - m_remaining; }

private:
    static uint32_t LoadBigEndian32(const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }
    static uint64_t LoadBigEndian64(const uint8_t* p) {
        return uint64_t(LoadBigEndian32(p)) << 32 | LoadBigEndian32(p + 4);
    }

    // The next byte of a NAL payload, 0 past the end. A 03 after two zero bytes is an emulation-
    // prevention byte: it is skipped, and the zero count starts again after it.
    NC_BITREADER_INLINE uint8_t NextPayloadByte() {
        while (m_next < m_end) {
            const uint8_t b = *m_next++;
            if (m_zeros >= 2 && b == 3) {
                m_zeros = 0;
                m_remaining -= 8;
                continue;
            }
            m_zeros = b == 0 ? m_zeros + 1 : 0;
            return b;
        }
        return 0;
    }

    // Leading zero bits of the next 32, 32 when all of them are zero.
    NC_BITREADER_INLINE unsigned CountLeadingZeros() {
        if (m_cacheBits < 32) {
            Refill32();
        }
        const uint32_t top = uint32_t(m_cache >> 32);
        return top == 0 ? 32u : unsigned(__builtin_clz(top));
    }

    // n is at most the number of held bits.
    NC_BITREADER_INLINE void Consume(unsigned n) {
        m_cache = n >= 64 ? 0 : m_cache << n;
        m_cacheBits -= n;
        m_remaining -= n;
    }

    const uint8_t* m_start;             // first byte of the buffer
    const uint8_t* m_next;              // next byte to load
    const uint8_t* m_end;               // one past the last byte of the buffer
    uint64_t m_cache = 0;               // held bits, the next one in the top bit
    unsigned m_cacheBits = 0;           // number of held bits (0 to 64)
    int64_t m_remaining;                // bits of the buffer not yet consumed (less dropped bytes)
    bool m_nalPayload;                  // drop emulation-prevention bytes while loading
    unsigned m_zeros = 0;               // zero bytes loaded in a row (NAL payload)
};

#undef NC_BITREADER_INLINE
