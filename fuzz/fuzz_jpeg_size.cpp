// ParseJpegSize on arbitrary bytes: the marker search and the segment walk, with segment lengths that
// point anywhere. A found header gives 16-bit sizes; otherwise the record is left as it was.
#include <cstdint>
#include <cstring>

#include "FuzzChecks.h"
#include "NCKeyFrame.h"

using fuzzchecks::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    NCFrameInfo before;
    std::memset(&before, 0x3C, sizeof before);
    before.codec = NC_CODEC_JPEG;
    NCFrameInfo info = before;
    const bool found = ParseJpegSize(size ? data : nullptr, uint32_t(size), &info);
    if (found) {
        Check(size >= 9);
        Check(info.width <= 0xFFFF && info.height <= 0xFFFF);
        info.width = before.width;
        info.height = before.height;
    }
    Check(std::memcmp(&info, &before, sizeof before) == 0);
    return 0;
}
