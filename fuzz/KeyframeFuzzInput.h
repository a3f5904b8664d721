// How a key-frame fuzz input is laid out, shared by the fuzz target and the seed writer: the first byte
// picks the codec and the key flag that the protocol module hands over, the rest is the frame.
#pragma once

#include <cstdint>

namespace kffuzz {

// Every codec the key-frame test knows, and one it does not.
constexpr uint32_t kCodecs[8] = {4, 6, 8, 10, 11, 12, 14, 0};
// The module's key flag: undecided, no, yes.
constexpr int32_t kModuleFlags[3] = {-1, 0, 1};

inline uint32_t CodecOf(uint8_t selector) { return kCodecs[selector % 8]; }
inline int32_t ModuleFlagOf(uint8_t selector) { return kModuleFlags[(selector / 8) % 3]; }

// The selector byte for a codec and module flag; the codec must be one of kCodecs.
inline uint8_t Selector(uint32_t codec, int32_t moduleFlag) {
    unsigned c = 0;
    while (c < 7 && kCodecs[c] != codec) {
        ++c;
    }
    return uint8_t(c + 8 * unsigned(moduleFlag + 1));
}

}  // namespace kffuzz
