// NCIsKeyFrame over every codec: the first input byte picks codec and module key flag
// (KeyframeFuzzInput.h), the rest is the frame, ending exactly where libFuzzer's buffer ends so that
// any read past it is caught. Beyond memory errors it checks what callers rely on: the answer is one of
// the documented flags, the call writes no field but the picture size and display aspect (and those
// only for H.264 and JPEG), and the same frame gives the same answer.
#include <cstdint>
#include <cstring>

#include "FuzzChecks.h"
#include "KeyframeFuzzInput.h"
#include "NCKeyFrame.h"

namespace {

using fuzzchecks::Check;

NCFrameInfo Record(uint8_t selector) {
    NCFrameInfo info;
    std::memset(&info, 0xA5, sizeof info);  // a pattern that shows any stray write
    info.keyFlag = kffuzz::ModuleFlagOf(selector);
    info.codec = kffuzz::CodecOf(selector);
    info.width = 0;
    info.height = 0;
    // The display size that the video callback puts on full-HD frames before the test.
    info.aspectWidth = (selector & 0x80) ? 1920 : 0;
    info.aspectHeight = (selector & 0x80) ? 1080 : 0;
    return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > UINT32_MAX) {
        return 0;
    }
    const uint8_t selector = data[0];
    const uint8_t* frame = data + 1;
    const uint32_t length = uint32_t(size - 1);

    const NCFrameInfo before = Record(selector);
    NCFrameInfo info = before;
    const int32_t flag = NCIsKeyFrame(length ? frame : nullptr, length, &info);

    const uint32_t codec = before.codec;
    Check(flag == 0 || flag == 1 || flag == -1);
    if (flag == -1) {
        Check(codec == NC_CODEC_H264 && before.keyFlag == -1);
    }
    if (codec == NC_CODEC_JPEG && length > 0) {
        Check(flag == 1);
    }
    if (codec == NC_CODEC_H264 && before.keyFlag != -1 && length > 0) {
        Check(flag == before.keyFlag);  // a module's verdict stands
    }
    // Only size and aspect may change, and only where a parameter set or frame header is read.
    Check(fuzzchecks::OnlySizeAndAspectChanged(before, info));
    if (codec != NC_CODEC_H264 && codec != NC_CODEC_JPEG) {
        Check(std::memcmp(&info, &before, sizeof before) == 0);
    }
    if (codec == NC_CODEC_JPEG) {
        Check(info.aspectWidth == before.aspectWidth && info.aspectHeight == before.aspectHeight);
        Check(info.width <= 0xFFFF && info.height <= 0xFFFF);
    }

    NCFrameInfo again = before;
    Check(NCIsKeyFrame(length ? frame : nullptr, length, &again) == flag);
    Check(std::memcmp(&again, &info, sizeof info) == 0);
    return 0;
}
