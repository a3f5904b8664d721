// ParseH264Sps on arbitrary bytes: the parameter-set scan with its Exp-Golomb fields, scaling lists,
// order-count cycles and cropping, cut anywhere by the end of libFuzzer's buffer. Also checks that a
// picture size, when written, is a plausible one and that no field but size and aspect changes.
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
    std::memset(&before, 0x5A, sizeof before);
    before.keyFlag = 1;
    before.codec = NC_CODEC_H264;
    before.width = 0;
    before.height = 0;
    before.aspectWidth = 4;
    before.aspectHeight = 3;
    NCFrameInfo info = before;
    (void)ParseH264Sps(size ? data : nullptr, uint32_t(size), &info);

    Check((info.width == 0) == (info.height == 0));  // both from one parameter set, or neither
    Check(info.width <= INT32_MAX && info.height <= INT32_MAX);
    Check(fuzzchecks::OnlySizeAndAspectChanged(before, info));
    return 0;
}
