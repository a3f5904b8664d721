// The framework's callbacks on stream instances. They run on the protocol modules' threads, several at
// a time, alongside host calls and the monitor thread; they take no lock of their own, allocate nothing
// and never copy frame data there. Only a notice that a module makes from inside the device's call into
// it during a locked export, and whose every word the plug-in understands, is copied to reach the host
// after the device mutex is released.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CNCDeferredNotices.h"
#include "CNetworkCamera.h"
#include "NCTextUtil.h"

namespace {

CNetworkCamera* AsDevice(void* context) { return static_cast<CNetworkCamera*>(context); }

// The callbacks are entered from the host's C code: nothing may be thrown back into it. A model's key-frame
// test that fails leaves the frame undetermined; the frame itself still goes to the host.
int32_t KeyFlagOf(CNetworkCamera* device, const uint8_t* data, uint32_t length, NCFrameInfo* info) {
    try {
        return device->IsKeyFrame(data, length, info);
    } catch (...) {
        return -1;
    }
}

// Runs fn; an exception is swallowed and answered with fallback.
template <typename Fn>
uint32_t Guarded(uint32_t fallback, Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return fallback;
    }
}

// Queues what later() makes; out of line, so that the frame path does not carry the copy.
template <typename Later>
[[gnu::noinline, gnu::cold]] void Queue(CNCDeferredNotices* queue, Later& later) noexcept {
    try {
        queue->Push(later());
    } catch (...) {
        // Out of memory for the copy: this notice is lost, nothing is thrown into the module.
    }
}

// Hands a notice that the module passes through to the host. On the module's own threads now() calls the
// host at once with the module's pointers. On a thread that holds the device mutex in a locked export,
// a host that called back from the notice would wait for that mutex: later() makes the notice with
// copies of what it points to (the module's buffers live only during its call), and it is queued
// behind the other notices of that export. Dropped on a thread that has quit the device.
template <typename Now, typename Later>
inline void PassThrough(const CNetworkCamera* device, Now&& now, Later&& later) {
    if (CNCOwnThreadScope::QuitHere(device)) return;
    CNCDeferredNotices* queue = CNCDeferredNotices::For(device);
    if (queue == nullptr) {
        now();
        return;
    }
    Queue(queue, later);
}

// Hands a notice that carries words only the host understands (a module word that may point into the
// module's buffers) to the host at once, even inside a locked export: a copy could not keep them valid.
// A locked export the host calls from it there answers 21 instead of waiting for its own thread.
template <typename Now>
inline void AtOnce(const CNetworkCamera* device, Now&& now) {
    if (!CNCOwnThreadScope::QuitHere(device)) now();
}

std::vector<uint8_t> CopyOf(const uint8_t* data, uint32_t length) {
    return data != nullptr ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>();
}

// A frame of the plug-in's own making from the module's bytes: no module word, a record of its own.
inline void PassStreamData(const CNetworkCamera* device, const NCClbkRecord& record, const uint8_t* data,
                           uint32_t length, uint64_t time, NCFrameInfo* info, int32_t streamIndex) {
    PassThrough(
        device, [&] { record.As<VideoClbk>()(record.second, data, length, 0, time, info, streamIndex, record.first); },
        [&] {
            return [record, bytes = CopyOf(data, length), none = data == nullptr, length, time, frame = *info,
                    streamIndex]() mutable {
                record.As<VideoClbk>()(record.second, none ? nullptr : bytes.data(), length, 0, time, &frame,
                                       streamIndex, record.first);
            };
        });
}

}  // namespace

uint32_t NC_STDCALL CNetworkCamera::ProtVideoClbk(const uint8_t* data, uint32_t length, uintptr_t moduleWord,
                                                  uint64_t time, uintptr_t, NCFrameInfo* info, int32_t streamIndex,
                                                  void* context) {
    CNetworkCamera* device = AsDevice(context);
    if (device == nullptr || info == nullptr || streamIndex < 0 || streamIndex >= static_cast<int32_t>(kNCStreamCount) ||
        device->Quitting())
        return 1;
    const NCStreamSettings& entry = device->m_current[static_cast<uint32_t>(streamIndex)];
    if (info->codec == 0) info->codec = entry.codec;
    if (info->width == 0) info->width = entry.width;
    if (info->height == 0) info->height = entry.height;
    if (info->width == 1920 && info->height == 1080 && info->aspectWidth == 0 && info->aspectHeight == 0) {
        info->aspectWidth = 1920;
        info->aspectHeight = 1080;
    }
    if (info->keyFlag == -1 || info->keyFlag == 1) info->keyFlag = KeyFlagOf(device, data, length, info);
    const NCClbkRecord record = device->m_videoClbk.Load();
    if (!record.set) return 1;
    // The module's record and word go on as they are.
    AtOnce(device, [&] {
        record.As<VideoClbk>()(record.second, data, length, moduleWord, time, info, streamIndex, record.first);
    });
    return 1;
}

uint32_t NC_STDCALL CNetworkCamera::ProtStreamDataClbk(const uint8_t* data, uint32_t length, uint32_t streamIndex,
                                                       uint32_t metadataFlag, void* context, uint32_t codec) {
    CNetworkCamera* device = AsDevice(context);
    if (device == nullptr || device->Quitting() || streamIndex >= kNCStreamCount) return 0;
    if ((metadataFlag & 0xFF) != 0) {
        // Its answer is not used, and a packet it cannot read is still a video frame.
        (void)Guarded(0, [&] { return device->HandleMetadataPacket(data, length, NowFileTime(), 0, 0); });
    }
    const NCClbkRecord record = device->m_videoClbk.Load();
    if (!record.set) return 1;
    const NCStreamSettings& entry = device->m_current[streamIndex];
    NCFrameInfo info{};
    info.keyFlag = -1;
    const uint32_t entryCodec = entry.codec;
    info.codec = entryCodec == NC_CODEC_STREAM_PROFILE ? codec : entryCodec;
    info.width = entry.width;
    info.height = entry.height;
    info.keyFlag = KeyFlagOf(device, data, length, &info);
    PassStreamData(device, record, data, length, NowFileTime(), &info, static_cast<int32_t>(streamIndex));
    return 1;
}

uint32_t NC_STDCALL CNetworkCamera::ProtAudioClbk(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5,
                                                  uint32_t infoType, uint32_t moduleWord, uint32_t flag,
                                                  const void* value, uint32_t valueSize, void* context) {
    CNetworkCamera* device = AsDevice(context);
    if (device == nullptr || infoType == 0 || device->Quitting()) return 1;
    const DeliveryScope delivery(device);
    NCAudioInfo info{};
    info.infoType = infoType;
    info.flag = flag & 0xFF;
    info.moduleWord = moduleWord;
    info.value3 = 100;
    const auto* bytes = static_cast<const uint8_t*>(value);
    if (bytes != nullptr) {
        if (infoType == 8 && valueSize >= 1 && valueSize <= 4) {
            std::memcpy(info.rawValue, bytes, valueSize);
            info.rawCount = static_cast<uint16_t>(valueSize);
        }
        if (infoType == 2 && valueSize == 4) {
            uint32_t v;
            std::memcpy(&v, bytes, 4);
            info.value1 = v & 0xFFFF;
        }
        if ((infoType == 64 || infoType == 128) && valueSize == 4) {
            int32_t v;
            std::memcpy(&v, bytes, 4);
            info.value2 = static_cast<uint32_t>(v / 8000) & 0xFFFF;
        }
        if (infoType == 1 && valueSize == 8) {
            uint32_t words[2];
            std::memcpy(words, bytes, 8);
            info.value2 = words[0];
            info.value3 = words[1];
        }
    }
    const NCClbkRecord record = device->m_audioClbk.Load();
    if (!record.set) return 1;
    // The five words are the module's.
    AtOnce(device, [&] { record.As<AudioClbk>()(record.second, w1, w2, w3, w4, w5, &info, record.first); });
    return 1;
}

uint32_t NC_STDCALL CNetworkCamera::ProtAlarmClbk(uint32_t key, uint32_t on, const char* text, uint32_t state,
                                                  uint32_t type, void* context) {
    CNetworkCamera* device = AsDevice(context);
    if (device == nullptr || device->Quitting()) return 1;
    const DeliveryScope delivery(device);
    return Guarded(1, [&] {
        if ((on & 0xFF) != 0)
            device->UpdateAlarm(key, text != nullptr ? text : "", type, static_cast<uint8_t>(state));
        else
            device->RemoveAlarm(key);
        return 1u;
    });
}

uint32_t NC_STDCALL CNetworkCamera::ProtAlarmStateClbk(uint32_t state, uint32_t key, uintptr_t w3, uintptr_t w4,
                                                       uintptr_t w5, void* context) {
    CNetworkCamera* device = AsDevice(context);
    if (device == nullptr || device->Quitting()) return 1;
    const DeliveryScope delivery(device);
    return Guarded(1, [&] {
        device->SetAlarmStateByKey(key, static_cast<uint8_t>(state), w3, w4, w5);
        return 1u;
    });
}

uint32_t NC_STDCALL CNetworkCamera::ProtDummyClbk(void*) { return 1; }

uint32_t NC_STDCALL CNetworkCamera::ProtAuxEventClbk(uint32_t key, uint32_t on, const char* text, uint32_t flag,
                                                     void* context) {
    CNetworkCamera* device = AsDevice(context);
    if (device == nullptr || device->Quitting()) return 1;
    const DeliveryScope delivery(device);
    return Guarded(1, [&] {
        if ((on & 0xFF) != 0)
            device->UpdateAuxEvent(key, text != nullptr ? text : "", static_cast<uint8_t>(flag));
        else
            device->RemoveAuxEvent(key);
        return 1u;
    });
}

uint32_t NC_STDCALL CNetworkCamera::ProtAuxStateClbk(uint32_t state, uint32_t key, void* context) {
    CNetworkCamera* device = AsDevice(context);
    if (device == nullptr || device->Quitting()) return 1;
    const DeliveryScope delivery(device);
    return Guarded(1, [&] {
        device->SetAuxState(key, static_cast<uint8_t>(state));
        return 1u;
    });
}

uint32_t NC_STDCALL CNetworkCamera::ProtDomeDataClbk(uintptr_t data, void* context) {
    CNetworkCamera* device = AsDevice(context);
    if (device == nullptr || device->Quitting()) return 1;
    const DeliveryScope delivery(device);
    const NCClbkRecord clbk = device->m_domeDataClbk.Load();
    if (!clbk.set) return 1;
    // A word of the module's.
    AtOnce(device, [&] { clbk.As<DomeDataClbk>()(clbk.second, data, clbk.first); });
    return 1;
}

uint32_t NC_STDCALL CNetworkCamera::ProtMetaDataClbk(const uint8_t* data, uint32_t length, uint64_t time,
                                                     uint32_t channel, uint32_t kind, void* context) {
    CNetworkCamera* device = AsDevice(context);
    if (device == nullptr || device->Quitting()) return 1;
    const DeliveryScope delivery(device);
    return Guarded(ENC_INTERNAL_ERROR, [&] {
        return static_cast<uint32_t>(device->HandleMetadataPacket(data, length, time, channel, kind));
    });
}

uint32_t NC_STDCALL CNetworkCamera::ProtConfigChangedClbk(const char* text, void* context) {
    CNetworkCamera* device = AsDevice(context);
    if (device == nullptr || device->Quitting()) return 1;
    const DeliveryScope delivery(device);
    const NCClbkRecord clbk = device->m_configChangedClbk.Load();
    if (!clbk.set) return 1;
    PassThrough(
        device, [&] { clbk.As<ConfigChangedClbk>()(clbk.second, text, clbk.first); },
        [&] {
            return [clbk, copy = std::string(text != nullptr ? text : ""), none = text == nullptr] {
                clbk.As<ConfigChangedClbk>()(clbk.second, none ? nullptr : copy.c_str(), clbk.first);
            };
        });
    return 1;
}
