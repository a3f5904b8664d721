// The exported C interface: each per-device export forwards to one virtual operation of the device
// object (or reads a field), with the handle dropped. No exception leaves an export: result-code exports
// answer 4 ("Internal Error"), the others their empty value.
#include <boost/thread/lock_types.hpp>
#include <chrono>
#include <thread>

#include "CNCDeferredNotices.h"
#include "CNCOwnThreadScope.h"
#include "CNC_CommProtWrap.h"
#include "CNetworkCamera.h"
#include "NCPluginApi.h"

namespace {

CNetworkCamera* Dev(NCDeviceHandle device) { return reinterpret_cast<CNetworkCamera*>(device); }

// Runs fn; an exception becomes "Internal Error".
template <typename Fn>
int32_t Code(Fn&& fn) noexcept {
    try {
        return static_cast<int32_t>(fn());
    } catch (...) {
        return ENC_INTERNAL_ERROR;
    }
}

// Runs fn; an exception becomes the empty value of the result type.
template <typename R, typename Fn>
R Value(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return R();
    }
}

template <typename Fn>
void Void(Fn&& fn) noexcept {
    try {
        fn();
    } catch (...) {
        // Nothing to report through a void export.
    }
}

// Takes the device mutex. On a thread the device runs (a host call made from one of its notices) the
// owner may hold the mutex while it waits for that very thread to end: there the wait ends, unlocked,
// as soon as the thread has been told to stop; false then.
bool LockUnlessStopping(CNetworkCamera* camera, boost::unique_lock<boost::mutex>& lock) {
    const CNCOwnThreadScope* own = CNCOwnThreadScope::Of(camera);
    if (own == nullptr) {
        lock.lock();
        return true;
    }
    for (;;) {
        if (own->StopRequested()) return false;
        if (lock.try_lock()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stopped while this thread took the mutex: the device is going away under it all the same.
    if (!own->StopRequested()) return true;
    lock.unlock();
    return false;
}

// Returns once no locked export of this device runs on another thread. Not on a thread whose own
// locked call is under way (a Quit from its notice), nor past the stop of a thread the device runs.
void WaitForLockedCalls(CNetworkCamera* camera) {
    if (CNCDeferredNotices::For(camera) != nullptr) return;
    boost::unique_lock<boost::mutex> lock(camera->DeviceMutex(), boost::defer_lock);
    (void)LockUnlessStopping(camera, lock);
}

// The five locked exports take the device mutex around their operation. What the operation makes the
// host hear on this thread reaches it after the mutex is released, so the host may call back from it.
template <typename Fn>
int32_t Locked(NCDeviceHandle device, Fn&& fn) noexcept {
    return Code([&]() -> int32_t {
        CNetworkCamera* camera = Dev(device);
        // A call from a notice handed over at once on a thread that holds this device's mutex (a module's
        // frame inside the device's call into it) would wait for its own thread.
        if (CNCDeferredNotices::For(camera) != nullptr) return ENC_NOT_AVAILABLE;
        CNCDeferredNotices notices(camera);  // destroyed after the lock: delivers once it is released
        boost::unique_lock<boost::mutex> lock(camera->DeviceMutex(), boost::defer_lock);
        if (!LockUnlessStopping(camera, lock)) return ENC_NOT_AVAILABLE;
        return static_cast<int32_t>(fn());
    });
}

}  // namespace

extern "C" {

NC_EXPORT int32_t NC_CDECL getEngineVersion(void) { return 21; }

NC_EXPORT void NC_CDECL SetProtInt(void* hostContext, GetProtocolTableFn getTable, ReleaseProtocolTableFn releaseTable) {
    Void([&] { SetHostProtocolBinding(NCHostProtocolBinding{hostContext, getTable, releaseTable}); });
}

// ---- Identity and address ----

NC_EXPORT uint32_t NC_CDECL GetId(NCDeviceHandle d) { return Value<uint32_t>([&] { return Dev(d)->Id(); }); }
NC_EXPORT uint32_t NC_CDECL GetIP(NCDeviceHandle d) { return Value<uint32_t>([&] { return Dev(d)->IPv4Address(); }); }
NC_EXPORT const char* NC_CDECL GetIPAddr(NCDeviceHandle d) {
    return Value<const char*>([&] { return Dev(d)->IPTextPointer(); });
}
NC_EXPORT uint32_t NC_CDECL GetSigPort(NCDeviceHandle d) {
    return Value<uint32_t>([&] { return static_cast<uint32_t>(Dev(d)->SignallingPort()); });
}
NC_EXPORT const char* NC_CDECL GetUser(NCDeviceHandle d) { return Value<const char*>([&] { return Dev(d)->User(); }); }
NC_EXPORT const char* NC_CDECL GetPwd(NCDeviceHandle d) { return Value<const char*>([&] { return Dev(d)->Password(); }); }
NC_EXPORT uint32_t NC_CDECL GetMountingType(NCDeviceHandle d) {
    return Value<uint32_t>([&] { return Dev(d)->MountingType(); });
}
NC_EXPORT int32_t NC_CDECL GetVideoChannelIdx(uint16_t* out, NCDeviceHandle d) {
    return Code([&] {
        if (out != nullptr) *out = Dev(d)->VideoChannel();
        return ENC_SUCCESSFUL;
    });
}

// ---- Stream and device settings ----

NC_EXPORT int32_t NC_CDECL SetCodec(uint32_t codec, uint32_t index, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetCodec(codec, index); });
}
NC_EXPORT uint32_t NC_CDECL GetCodec(uint32_t index, NCDeviceHandle d) {
    return Value<uint32_t>([&] {
        const NCStreamSettings* s = Dev(d)->CurrentSettings(index);
        return s ? s->codec.Load() : 0u;
    });
}
NC_EXPORT int32_t NC_CDECL SetResolution(const char* text, uint32_t index, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetResolution(text, index); });
}
NC_EXPORT uint32_t NC_CDECL GetWidth(uint32_t index, NCDeviceHandle d) {
    return Value<uint32_t>([&] {
        const NCStreamSettings* s = Dev(d)->CurrentSettings(index);
        return s ? static_cast<uint32_t>(s->width.Load()) : 0u;
    });
}
NC_EXPORT uint32_t NC_CDECL GetHeight(uint32_t index, NCDeviceHandle d) {
    return Value<uint32_t>([&] {
        const NCStreamSettings* s = Dev(d)->CurrentSettings(index);
        return s ? static_cast<uint32_t>(s->height.Load()) : 0u;
    });
}
NC_EXPORT int32_t NC_CDECL SetProtocol(const char* transport, uint32_t index, NCDeviceHandle d) {
    // The host relies on this answer being 1 whatever the operation answered.
    (void)Code([&] { return Dev(d)->SetProtocol(transport, index); });
    return ENC_INVALID_DATA;
}
NC_EXPORT const char* NC_CDECL GetProtocol(uint32_t index, NCDeviceHandle d) {
    return Value<const char*>([&] { return Dev(d)->TransportText(index); });
}
NC_EXPORT int32_t NC_CDECL SetUrl(const char* url, uint32_t index, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetUrl(url, index); });
}
NC_EXPORT const char* NC_CDECL GetUrl(uint32_t index, NCDeviceHandle d) {
    return Value<const char*>([&] { return Dev(d)->UrlText(index); });
}
NC_EXPORT int32_t NC_CDECL SetAddInfo(uint32_t value, uint32_t index, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetAddInfo(value, index); });
}
NC_EXPORT uint32_t NC_CDECL GetAddInfo(uint32_t index, NCDeviceHandle d) {
    return Value<uint32_t>([&] {
        const NCStreamSettings* s = Dev(d)->CurrentSettings(index);
        return s ? s->addInfo.Load() : 0u;
    });
}
NC_EXPORT void NC_CDECL SetVideoPort(uint32_t port, uint32_t index, NCDeviceHandle d) {
    Void([&] { Dev(d)->SetVideoPort(static_cast<uint16_t>(port), index); });
}
NC_EXPORT uint32_t NC_CDECL GetVideoPort(uint32_t index, NCDeviceHandle d) {
    return Value<uint32_t>([&] { return static_cast<uint32_t>(Dev(d)->GetVideoPort(index)) & 0xFFFFu; });
}
NC_EXPORT int32_t NC_CDECL SetVideoChannel(uint32_t channel, uintptr_t word, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetVideoChannel(static_cast<uint16_t>(channel), word); });
}
NC_EXPORT int32_t NC_CDECL SetAudioChannel(const char* channel, uint32_t flag, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetAudioChannel(channel, flag); });
}
NC_EXPORT int32_t NC_CDECL SetMountingType(uint32_t type, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetMountingType(type); });
}
NC_EXPORT int32_t NC_CDECL SetSecureConn(NCDeviceHandle d, uint32_t secure, const char* certificateFile) {
    return Code([&] {
        Dev(d)->SetSecureConnection(static_cast<uint8_t>(secure), certificateFile);
        return ENC_SUCCESSFUL;
    });
}
NC_EXPORT void NC_CDECL SetMotionEnabled(uint32_t enabled, NCDeviceHandle d) {
    Void([&] { Dev(d)->SetMotionEnabled(enabled); });
}
NC_EXPORT void NC_CDECL SetIOEnabled(uint32_t enabled, NCDeviceHandle d) { Void([&] { Dev(d)->SetIOEnabled(enabled); }); }
NC_EXPORT int32_t NC_CDECL SetAI_Enabled(uint32_t enabled, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetAI_Enabled(static_cast<uint8_t>(enabled)); });
}
NC_EXPORT void NC_CDECL SetCapabilities(uintptr_t w1, uint64_t mask, uintptr_t w4, NCDeviceHandle d) {
    Void([&] { Dev(d)->SetCapabilities(w1, mask, w4); });
}

// ---- Connection ----

NC_EXPORT int32_t NC_CDECL Connect(NCDeviceHandle d, uint32_t channel) {
    return Locked(d, [&] { return Dev(d)->Connect(channel); });
}
NC_EXPORT void NC_CDECL SetToDisconnect(NCDeviceHandle d, uint32_t channel) {
    Void([&] { Dev(d)->SetToDisconnect(channel); });
}
NC_EXPORT int32_t NC_CDECL Disconnect(NCDeviceHandle d, uint32_t channel) {
    // Announce the stop before waiting for the mutex, so a Connect of another channel that holds it
    // does not delay the announcement.
    Void([&] { Dev(d)->SetToDisconnect(channel); });
    return Locked(d, [&] { return Dev(d)->Disconnect(channel); });
}
NC_EXPORT int32_t NC_CDECL ForceKeyFrame(NCDeviceHandle d, uint32_t channel) {
    return Code([&] { return Dev(d)->ForceKeyFrame(channel); });
}
NC_EXPORT int32_t NC_CDECL IsConnected(NCDeviceHandle d, uint32_t channel) {
    return Value<int32_t>([&] { return static_cast<int32_t>(Dev(d)->IsConnected(channel)); });
}
NC_EXPORT int32_t NC_CDECL IsCamConnected(NCDeviceHandle d) {
    return Value<int32_t>([&] { return Dev(d)->IsCamConnected() ? 1 : 0; });
}
NC_EXPORT int32_t NC_CDECL SendMsg(const char* message, uint32_t length, uintptr_t w3, uintptr_t w4, uintptr_t w5,
                                   NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SendMsg(message, length, w3, w4, w5); });
}
NC_EXPORT int32_t NC_CDECL UpdateData(NCDeviceHandle d) {
    return Locked(d, [&] { return Dev(d)->UpdateData(); });
}
NC_EXPORT int32_t NC_CDECL DeviceConnect(NCDeviceHandle d) {
    return Locked(d, [&] { return Dev(d)->DeviceConnect(); });
}
NC_EXPORT void NC_CDECL DeviceSetToDisconnect(NCDeviceHandle d) { Void([&] { Dev(d)->DeviceSetToDisconnect(); }); }
NC_EXPORT int32_t NC_CDECL DeviceDisconnect(NCDeviceHandle d) {
    // As Disconnect: the stop is announced before the wait for the mutex that a probe may hold.
    Void([&] { Dev(d)->DeviceSetToDisconnect(); });
    return Locked(d, [&] { return Dev(d)->DeviceDisconnect(); });
}
NC_EXPORT void NC_CDECL Quit(NCDeviceHandle d) {
    // A locked call of another host thread (a probe) ends at the announced stop, and must be over
    // before the device goes; the teardown itself does not take the mutex.
    Void([&] { Dev(d)->DeviceSetToDisconnect(); });
    Void([&] { WaitForLockedCalls(Dev(d)); });
    Void([&] { (void)Dev(d)->DeviceDisconnect(); });
    Void([&] { Dev(d)->MarkQuitting(); });
    Void([&] { Dev(d)->ReleaseChannels(); });
    Void([&] { Dev(d)->ReleaseImportWorker(); });
    // Notices of the device that this thread still holds back are not handed over after its Quit.
    CNCDeferredNotices::Discard(Dev(d));
    // From a notice on a thread the device runs, the rest of that thread's call stack still uses the
    // device: that thread frees it once its call into the host has returned.
    if (CNCOwnThreadScope* own = CNCOwnThreadScope::Of(Dev(d))) {
        // The stream instances too: their modules' deliveries may wait for a table lock this notice
        // holds. They go first, while the model part their deliveries reach still stands.
        CNetworkCamera* camera = Dev(d);
        Void([&] { camera->ForgetHostCallbacks(); });
        own->AtEnd([camera] { camera->FinishReleases(true); });
        own->DeleteDeviceAtEnd();
        return;
    }
    Void([&] { delete Dev(d); });
}

// ---- Host callbacks ----

NC_EXPORT void NC_CDECL SetVideoClbk(VideoClbk fn, uintptr_t first, uintptr_t second, NCDeviceHandle d) {
    Void([&] { Dev(d)->SetVideoClbk(MakeClbkRecord(fn, reinterpret_cast<const void*>(&NullVideoClbk), first, second)); });
}
NC_EXPORT void NC_CDECL SetAudioClbk(AudioClbk fn, uintptr_t first, uintptr_t second, NCDeviceHandle d) {
    Void([&] { Dev(d)->SetAudioClbk(fn, first, second); });
}
NC_EXPORT void NC_CDECL SetMetaDataClbk(MetaDataClbk fn, uintptr_t first, uintptr_t second, NCDeviceHandle d) {
    Void([&] {
        Dev(d)->SetMetaDataClbk(MakeClbkRecord(fn, reinterpret_cast<const void*>(&NullDataClbk), first, second));
    });
}
NC_EXPORT void NC_CDECL SetAlarmClbk(AlarmClbk alarmFn, AlarmStateClbk stateFn, uintptr_t first, uintptr_t second,
                                     NCDeviceHandle d) {
    Void([&] { Dev(d)->SetAlarmClbk(alarmFn, stateFn, first, second); });
}
NC_EXPORT void NC_CDECL SetAuxClbk(AuxEventClbk eventFn, AuxStateClbk stateFn, uintptr_t first, uintptr_t second,
                                   NCDeviceHandle d) {
    Void([&] { Dev(d)->SetAuxClbk(eventFn, stateFn, first, second); });
}
NC_EXPORT void NC_CDECL SetDomeDataClbk(DomeDataClbk fn, uintptr_t first, uintptr_t second, NCDeviceHandle d) {
    Void([&] { Dev(d)->SetDomeDataClbk(fn, first, second); });
}
NC_EXPORT void NC_CDECL SetConfigChangedClbk(ConfigChangedClbk fn, uintptr_t first, uintptr_t second,
                                             NCDeviceHandle d) {
    Void([&] { Dev(d)->SetConfigChangedClbk(fn, first, second); });
}
NC_EXPORT void NC_CDECL SetFwUploadClbk(FwUploadClbk fn, uintptr_t first, uintptr_t second, NCDeviceHandle d) {
    Void([&] { Dev(d)->SetFwUploadClbk(fn, first, second); });
}
NC_EXPORT void NC_CDECL SetDisconnectClbk(DisconnectClbk fn, uintptr_t first, uintptr_t second, NCDeviceHandle d) {
    Void([&] { Dev(d)->SetDisconnectClbk(fn, first, second); });
}
NC_EXPORT void NC_CDECL SetErrorLogClbk(ErrorLogClbk fn, void* context, NCDeviceHandle d) {
    Void([&] { Dev(d)->SetErrorLogClbk(fn, context); });
}
NC_EXPORT void NC_CDECL SetImportClbk(uintptr_t w1, uintptr_t w2, uintptr_t w3, ImportClbk fn, uintptr_t first,
                                      uintptr_t second, NCDeviceHandle d) {
    Void([&] { Dev(d)->SetImportClbk(w1, w2, w3, fn, first, second); });
}

// ---- Pan, tilt, zoom and dome functions ----

NC_EXPORT int32_t NC_CDECL Stop(NCDeviceHandle d) { return Code([&] { return Dev(d)->Stop(); }); }
NC_EXPORT int32_t NC_CDECL Move(uint32_t direction, uint32_t speed, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->Move(direction, speed); });
}
NC_EXPORT int32_t NC_CDECL StopPanTilt(NCDeviceHandle d) { return Code([&] { return Dev(d)->PanTilt(0, 0); }); }
NC_EXPORT int32_t NC_CDECL Zoom(uint32_t direction, uint32_t speed, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->Zoom(direction, speed); });
}
NC_EXPORT int32_t NC_CDECL SetAutoIris(uint32_t on, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetAutoIris(on); });
}
NC_EXPORT int32_t NC_CDECL IncIris(uint32_t direction, uint32_t step, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->IncIris(direction, step); });
}
NC_EXPORT int32_t NC_CDECL SetAutoFocus(uint32_t on, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetAutoFocus(on); });
}
NC_EXPORT int32_t NC_CDECL IncFocus(uint32_t direction, uint32_t step, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->IncFocus(direction, step); });
}
NC_EXPORT int32_t NC_CDECL SavePreset(uint32_t preset, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SavePreset(preset); });
}
NC_EXPORT int32_t NC_CDECL GoToPreset(uint32_t preset, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->GoToPreset(preset); });
}
NC_EXPORT int32_t NC_CDECL SetDomeAuxState(uint32_t output, uint32_t state, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetDomeAuxState(output, state); });
}
NC_EXPORT int32_t NC_CDECL PtzTour(uintptr_t w1, uintptr_t w2, uintptr_t w3, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->PtzTour(w1, w2, w3); });
}
NC_EXPORT int32_t NC_CDECL SetWiperState(uintptr_t w1, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetWiperState(w1); });
}
NC_EXPORT int32_t NC_CDECL SetWashDome(uintptr_t w1, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetWashDome(w1); });
}
NC_EXPORT int32_t NC_CDECL SendOSDCommand(uintptr_t w1, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SendOSDCommand(w1); });
}
NC_EXPORT int32_t NC_CDECL SetThermalDome(uintptr_t w1, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetThermalDome(w1); });
}
NC_EXPORT int32_t NC_CDECL ScrollThermalDome(NCDeviceHandle d) {
    return Code([&] { return Dev(d)->ScrollThermalDome(); });
}

// ---- Device information, I/O, audio, configuration and firmware ----

NC_EXPORT int32_t NC_CDECL GetDeviceInformation(char* vendor, char* model, char* firmware, char* serial,
                                                char* description, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->GetDeviceInformation(vendor, model, firmware, serial, description); });
}
NC_EXPORT int32_t NC_CDECL SetAuxValue(uint32_t output, uint32_t state, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetAuxValue(output, state); });
}
NC_EXPORT int32_t NC_CDECL TalkTurnOnOff(uintptr_t w1, uint32_t on, uint32_t* format, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->TalkTurnOnOff(w1, on, format); });
}
NC_EXPORT int32_t NC_CDECL SendTalk(uintptr_t w1, const uint8_t* data, uint32_t length, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SendTalk(w1, data, length); });
}
NC_EXPORT int32_t NC_CDECL SendAudioLocal(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5,
                                          uintptr_t w6, uintptr_t w7, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SendAudioLocal(w1, w2, w3, w4, w5, w6, w7); });
}
NC_EXPORT int32_t NC_CDECL SendVideo(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5,
                                     uintptr_t w6, uintptr_t w7, uintptr_t w8, uintptr_t w9, uintptr_t w10,
                                     uintptr_t w11, uintptr_t w12, uintptr_t w13, uintptr_t w14, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SendVideo(w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14); });
}
NC_EXPORT int32_t NC_CDECL SendText(uintptr_t w1, uintptr_t w2, uintptr_t w3, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SendText(w1, w2, w3); });
}
NC_EXPORT uintptr_t NC_CDECL GetILocalView(NCDeviceHandle d) {
    return Value<uintptr_t>([&] { return Dev(d)->GetILocalView(); });
}
NC_EXPORT int32_t NC_CDECL GetConfigInfo(uintptr_t w1, uintptr_t w2, uintptr_t w3, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->GetConfigInfo(w1, w2, w3); });
}
NC_EXPORT int32_t NC_CDECL GetConfiguration(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5,
                                            uintptr_t w6, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->GetConfiguration(w1, w2, w3, w4, w5, w6); });
}
NC_EXPORT int32_t NC_CDECL SendConfiguration(uintptr_t w1, uintptr_t w2, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SendConfiguration(w1, w2); });
}
NC_EXPORT int32_t NC_CDECL SET_DeviceBlob(uintptr_t w1, uintptr_t w2, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SET_DeviceBlob(w1, w2); });
}
NC_EXPORT int32_t NC_CDECL SET_ChannelBlob(uintptr_t w1, uintptr_t w2, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SET_ChannelBlob(w1, w2); });
}
NC_EXPORT int32_t NC_CDECL SET_EncoderBlob(uintptr_t w1, uintptr_t w2, uintptr_t w3, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SET_EncoderBlob(w1, w2, w3); });
}
NC_EXPORT int32_t NC_CDECL SET_ProtocolBlob(uintptr_t w1, uintptr_t w2, uintptr_t w3, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SET_ProtocolBlob(w1, w2, w3); });
}
NC_EXPORT int32_t NC_CDECL ChangeDevicePwd(uintptr_t w1, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->ChangeDevicePwd(w1); });
}
// Reads none of its arguments, so whatever the host pushes is fine under the C convention.
NC_EXPORT int32_t NC_CDECL GetVideoChannelName(void) { return ENC_NOT_IMPLEMENTED; }
NC_EXPORT int32_t NC_CDECL FirmwareUpgrade(const uint8_t* data, uint32_t length, uint32_t total, uint32_t last,
                                           uint32_t continuation, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->FirmwareUpgrade(data, length, total, last, continuation); });
}

// ---- Recording import ----

NC_EXPORT int32_t NC_CDECL StartImport(uint32_t importId, uintptr_t w2, uint64_t from, uint64_t to, int32_t bandwidth,
                                       uint32_t extra, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->StartImport(importId, w2, from, to, bandwidth, extra); });
}
NC_EXPORT int32_t NC_CDECL SetImportBandwidth(uint32_t importId, int32_t bandwidth, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->SetImportBandwidth(importId, bandwidth); });
}
NC_EXPORT int32_t NC_CDECL AbortImport(uint32_t importId, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->AbortImport(importId); });
}
NC_EXPORT int32_t NC_CDECL ImportCamRemoteRecording(uintptr_t w1, uintptr_t w2, NCDeviceHandle d) {
    return Code([&] { return Dev(d)->ImportCamRemoteRecording(w1, w2); });
}

}  // extern "C"
