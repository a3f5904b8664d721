/*
 * Exported C interface of the Axis device plug-in.
 *
 * The host loads the plug-in as a shared library, resolves the exports below by name and drives every
 * device only through them and the callbacks it registers. This header is plain C (C99 or later) so that
 * a host written in C can include it. The twelve decoder and analytics exports pass C++ objects and are
 * declared in NCDecoderAnalyticsApi.h.
 *
 * ABI of this build:
 *  - A word that carries a context, a handle, a pointer or a value passed through unread is uintptr_t
 *    (or the pointer type itself).
 *  - A word with a numeric meaning (codes, indexes, channels, ports, ids, sizes, flags, speeds) is
 *    uint32_t / int32_t; u16 and u8 values travel in a uint32_t of which only the low bits are read.
 *  - 64-bit values (FILETIME times, the capability mask) are uint64_t parameters.
 *  - NCFrameInfo is eleven 32-bit words, NCAudioInfo eight.
 *  - Exports use the C calling convention; host callbacks and the protocol-module host functions use
 *    stdcall (NC_STDCALL), which only differs from the C convention on 32-bit Windows.
 */
#ifndef NC_PLUGIN_API_H
#define NC_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define NC_STDCALL __stdcall
#define NC_CDECL __cdecl
#else
#define NC_STDCALL
#define NC_CDECL
#endif

#if defined(_WIN32)
#define NC_EXPORT __declspec(dllexport)
#else
#define NC_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every device operation, returned as a plain integer. */
typedef enum ENC_RETURN_VALUES_ENUM {
    ENC_SUCCESSFUL = 0,
    ENC_INVALID_DATA = 1,
    ENC_NOT_IMPLEMENTED = 2,
    ENC_NOT_CONNECTED = 3,
    ENC_INTERNAL_ERROR = 4,
    ENC_CAMERA_ERROR = 5,
    ENC_INVALID_MESSAGE = 6,
    ENC_COMMUNICATION_ERROR = 7,
    ENC_TOO_MANY_CLIENTS = 8,
    ENC_CONNECTION_REFUSED = 9,
    ENC_COMMUNICATION_ERROR_QLM = 10,
    ENC_WRONG_USER_OR_PASSWORD = 11,
    ENC_WRONG_USER_OR_PASSWORD_QLM = 12,
    ENC_CONNECTING_OTHER_CHANNEL = 13,
    ENC_PROTOCOL_ERROR = 14,
    ENC_PTZ_WAITING_SECOND_MOVE = 15,
    ENC_IMPORT_IN_PROGRESS = 16,
    ENC_TOO_MANY_UPDATES = 17,
    ENC_UNSUPPORTED_DEVICE = 18,
    ENC_FILE_CORRUPTED = 19,
    ENC_NO_AUDIO_DATA = 20,
    ENC_NOT_AVAILABLE = 21,
    ENC_CERTIFICATES_ERROR = 22
} ENC_RETURN_VALUES_ENUM;

/* Alarm types that reach the host's alarm callbacks. */
typedef enum ENC_ALARM_TYPES_ENUM {
    ENC_ALARM_MOTION = 0,
    ENC_ALARM_DIGITAL_INPUT = 2,
    ENC_ALARM_TAMPERING = 3,
    ENC_ALARM_EVENT_TOPIC = 4,
    ENC_ALARM_VIRTUAL_INPUT = 7,
    ENC_ALARM_INVALID_CERTIFICATE = 21
} ENC_ALARM_TYPES_ENUM;

/* Codec identifiers shared by host and plug-in. */
enum {
    NC_CODEC_MPEG4 = 4,
    NC_CODEC_H264 = 6,
    NC_CODEC_JPEG = 8,
    NC_CODEC_FORMAT10 = 10,
    NC_CODEC_MPEG4_ALT = 11,
    NC_CODEC_FORMAT12 = 12,
    NC_CODEC_H265 = 14,
    NC_CODEC_STREAM_PROFILE = 100
};

/* Metadata kinds handed to MetaDataClbk. */
enum {
    NC_METADATA_CONFIG_DOCUMENT = 0,
    NC_METADATA_VALUES_DOCUMENT = 1,
    NC_METADATA_PLATE_TEXT = 30
};

/* Opaque device handle: returned by the createDevice exports, valid until Quit returns. */
typedef struct NCDevice_ *NCDeviceHandle;

/* Handed with every video frame. */
typedef struct NCFrameInfo {
    int32_t keyFlag;       /* -1 not determined, 0 no key frame, 1 key frame */
    uint32_t codec;        /* codec identifier */
    uint32_t moduleWord1;  /* passed through */
    uint32_t height;       /* pixels */
    uint32_t width;        /* pixels */
    uint32_t moduleWord2;  /* passed through */
    uint16_t aspectWidth;  /* display aspect, low half of the seventh word */
    uint16_t aspectHeight; /* display aspect, high half of the seventh word */
    uint32_t moduleWords[4];
} NCFrameInfo;

/* Handed with every audio packet. */
typedef struct NCAudioInfo {
    uint32_t infoType;
    uint32_t flag;        /* the module's flag byte */
    uint32_t moduleWord;
    uint8_t rawValue[6];  /* info type 8 with a 1 to 4 byte value: the value's bytes */
    uint16_t rawCount;    /* size of rawValue's content */
    uint32_t value1;
    uint32_t value2;
    uint32_t value3;
} NCAudioInfo;

/* ---- Host callbacks (stdcall; second context first, first context last) ---- */

typedef uint32_t(NC_STDCALL *VideoClbk)(uintptr_t second, const uint8_t *data, uint32_t length,
                                        uintptr_t moduleWord, uint64_t time, NCFrameInfo *info,
                                        int32_t streamIndex, uintptr_t first);
typedef uint32_t(NC_STDCALL *AudioClbk)(uintptr_t second, uintptr_t w1, uintptr_t w2, uintptr_t w3,
                                        uintptr_t w4, uintptr_t w5, NCAudioInfo *info, uintptr_t first);
typedef uint32_t(NC_STDCALL *MetaDataClbk)(uintptr_t second, const char *text, uint32_t length,
                                           uint64_t time, uint32_t zero, uint32_t kind, uintptr_t first);
typedef uint32_t(NC_STDCALL *AlarmClbk)(uintptr_t second, uint32_t key, uint32_t present, const char *text,
                                        uint32_t state, uint32_t type, uintptr_t first);
typedef uint32_t(NC_STDCALL *AlarmStateClbk)(uintptr_t second, uint32_t state, uint32_t key, uint32_t type,
                                             uintptr_t w3, uintptr_t w4, uintptr_t w5, uintptr_t first);
typedef uint32_t(NC_STDCALL *AuxEventClbk)(uintptr_t second, uint32_t key, uint32_t present,
                                           const char *text, uint32_t flag, uintptr_t first);
typedef uint32_t(NC_STDCALL *AuxStateClbk)(uintptr_t second, uint32_t state, uint32_t key, uintptr_t first);
typedef uint32_t(NC_STDCALL *DomeDataClbk)(uintptr_t second, uintptr_t data, uintptr_t first);
typedef uint32_t(NC_STDCALL *ConfigChangedClbk)(uintptr_t second, const char *text, uintptr_t first);
typedef uint32_t(NC_STDCALL *FwUploadClbk)(uintptr_t second, uint32_t value, uintptr_t first);
typedef uint32_t(NC_STDCALL *ImportClbk)(uintptr_t second, uint32_t importId, uint32_t status,
                                         const char *text, uintptr_t first);
/* Registered and stored, never called: its parameters are not fixed. */
typedef uint32_t(NC_STDCALL *DisconnectClbk)(uintptr_t second, uintptr_t first);
/* The error log: the only callback without a second context. */
typedef uint32_t(NC_STDCALL *ErrorLogClbk)(const char *text, int32_t length, int32_t level, void *context);

/* ---- Framework callbacks that the plug-in registers on protocol-module instances (stdcall; the
 * context, the device, comes last) ---- */

typedef uint32_t(NC_STDCALL *NCProtVideoClbk)(const uint8_t *data, uint32_t length, uintptr_t moduleWord,
                                              uint64_t time, uintptr_t unused, NCFrameInfo *info,
                                              int32_t streamIndex, void *context);
typedef uint32_t(NC_STDCALL *NCProtAudioClbk)(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4,
                                              uintptr_t w5, uint32_t infoType, uint32_t moduleWord,
                                              uint32_t flag, const void *value, uint32_t valueSize,
                                              void *context);
typedef uint32_t(NC_STDCALL *NCProtAlarmClbk)(uint32_t key, uint32_t on, const char *text, uint32_t state,
                                              uint32_t type, void *context);
typedef uint32_t(NC_STDCALL *NCProtAlarmStateClbk)(uint32_t state, uint32_t key, uintptr_t w3, uintptr_t w4,
                                                   uintptr_t w5, void *context);
typedef uint32_t(NC_STDCALL *NCProtNotifyClbk)(void *context);
typedef uint32_t(NC_STDCALL *NCProtAuxEventClbk)(uint32_t key, uint32_t on, const char *text, uint32_t flag,
                                                 void *context);
typedef uint32_t(NC_STDCALL *NCProtAuxStateClbk)(uint32_t state, uint32_t key, void *context);
typedef uint32_t(NC_STDCALL *NCProtDomeDataClbk)(uintptr_t data, void *context);
typedef uint32_t(NC_STDCALL *NCProtMetaDataClbk)(const uint8_t *data, uint32_t length, uint64_t time,
                                                 uint32_t channel, uint32_t kind, void *context);
typedef uint32_t(NC_STDCALL *NCProtConfigChangedClbk)(const char *text, void *context);
/* Frame callback handed over as creation word 8; the module calls it with creation words 9 and 10. */
typedef uint32_t(NC_STDCALL *NCStreamDataClbk)(const uint8_t *data, uint32_t length, uint32_t streamIndex,
                                               uint32_t metadataFlag, void *context, uint32_t codec);

/* ---- Host streaming-protocol modules ---- */

/*
 * A module's function table (owned by the host). Entries use the C calling convention. Entry 0 builds
 * an instance from the ten creation words:
 *   1 device IPv4 address (network byte order)   6 video port (u16)
 *   2 flag word of the stream                     7 always 0
 *   3 user name                                   8 frame callback or null
 *   4 password                                    9 stream index (0 to 3)
 *   5 stream address (URL or path)                10 frame-callback context (the device) or null
 * The texts need to stay valid only during the call. Every other entry takes the instance handle first;
 * entry 11 destroys the instance.
 */
typedef struct NCProtocolTable {
    uintptr_t (*Create)(uint32_t address, uint32_t flags, const char *user, const char *password,
                        const char *streamAddress, uint32_t videoPort, uint32_t zero,
                        NCStreamDataClbk frameCallback, uint32_t streamIndex, void *frameContext);
    uint32_t (*Op1)(uintptr_t handle, uintptr_t w1, uintptr_t w2, uintptr_t w3);
    uint32_t (*Op2)(uintptr_t handle);
    uint32_t (*Op3)(uintptr_t handle);
    uint32_t (*Op4)(uintptr_t handle);
    uint32_t (*Op5)(uintptr_t handle);
    uint32_t (*SetSecureParam)(uintptr_t handle, const char *certificateFile);
    uint32_t (*Start)(uintptr_t handle);
    uint32_t (*SetToStop)(uintptr_t handle);
    uint32_t (*Stop)(uintptr_t handle);
    uint32_t (*ForceKeyFrame)(uintptr_t handle);
    uint32_t (*Destroy)(uintptr_t handle);
    uint32_t (*SetVideoClbk)(uintptr_t handle, NCProtVideoClbk fn, void *context);
    uint32_t (*SetAudioClbk)(uintptr_t handle, NCProtAudioClbk fn, void *context);
    uint32_t (*Op14)(uintptr_t handle, uintptr_t w1, uintptr_t w2);
    uint32_t (*SetDomeDataClbk)(uintptr_t handle, NCProtDomeDataClbk fn, void *context);
    uint32_t (*SetNotifyClbk)(uintptr_t handle, NCProtNotifyClbk fn, void *context);
    uint32_t (*SetAlarmClbks)(uintptr_t handle, NCProtAlarmClbk alarmFn, NCProtAlarmStateClbk stateFn,
                              void *context);
    uint32_t (*SetAuxClbks)(uintptr_t handle, NCProtAuxEventClbk eventFn, NCProtAuxStateClbk stateFn,
                            void *context);
    uint32_t (*SetConfigChangedClbk)(uintptr_t handle, NCProtConfigChangedClbk fn, void *context);
    uint32_t (*SetMetaDataClbk)(uintptr_t handle, NCProtMetaDataClbk fn, void *context);
    uint32_t (*SetErrorLogClbk)(uintptr_t handle, ErrorLogClbk fn, void *context);
    uint32_t (*IsConnected)(uintptr_t handle);
    uint32_t (*SendMsg)(uintptr_t handle, const char *message, uint32_t length);
    uint32_t (*Op24)(uintptr_t handle);
    uint32_t (*Op25)(uintptr_t handle, uintptr_t w1, uintptr_t w2);
} NCProtocolTable;

/* Host functions handed over by SetProtInt (stdcall). A null table means "no such module". */
typedef const NCProtocolTable *(NC_STDCALL *GetProtocolTableFn)(void *hostContext, const char *moduleName);
typedef void(NC_STDCALL *ReleaseProtocolTableFn)(void *hostContext, const char *moduleName);

/* ---- Exports ---- */

/* Process-wide */
NC_EXPORT int32_t NC_CDECL getEngineVersion(void);
NC_EXPORT void NC_CDECL registerPlugin(uint8_t *first, uint8_t *second);
NC_EXPORT int32_t NC_CDECL GetDeviceVendor(char *out);
NC_EXPORT int32_t NC_CDECL GetDeviceModel_0(char *out);
NC_EXPORT int32_t NC_CDECL GetDeviceModel_1(char *out);
NC_EXPORT int32_t NC_CDECL GetDeviceModel_2(char *out);
NC_EXPORT int32_t NC_CDECL GetDeviceModel_3(char *out);
NC_EXPORT int32_t NC_CDECL GetDeviceModel_4(char *out);
NC_EXPORT int32_t NC_CDECL GetDeviceModel_5(char *out);
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_0(const char **data, uint32_t *size);
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_1(const char **data, uint32_t *size);
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_2(const char **data, uint32_t *size);
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_3(const char **data, uint32_t *size);
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_4(const char **data, uint32_t *size);
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_5(const char **data, uint32_t *size);
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_0(uint32_t id, const char *user, const char *password,
                                                 uint32_t port, const char *address);
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_1(uint32_t id, const char *user, const char *password,
                                                 uint32_t port, const char *address);
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_2(uint32_t id, const char *user, const char *password,
                                                 uint32_t port, const char *address);
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_3(uint32_t id, const char *user, const char *password,
                                                 uint32_t port, const char *address);
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_4(uint32_t id, const char *user, const char *password,
                                                 uint32_t port, const char *address);
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_5(uint32_t id, const char *user, const char *password,
                                                 uint32_t port, const char *address);
NC_EXPORT void NC_CDECL SetProtInt(void *hostContext, GetProtocolTableFn getTable,
                                   ReleaseProtocolTableFn releaseTable);

/* Identity and address */
NC_EXPORT uint32_t NC_CDECL GetId(NCDeviceHandle device);
NC_EXPORT uint32_t NC_CDECL GetIP(NCDeviceHandle device);
NC_EXPORT const char *NC_CDECL GetIPAddr(NCDeviceHandle device);
NC_EXPORT uint32_t NC_CDECL GetSigPort(NCDeviceHandle device);
NC_EXPORT const char *NC_CDECL GetUser(NCDeviceHandle device);
NC_EXPORT const char *NC_CDECL GetPwd(NCDeviceHandle device);
NC_EXPORT uint32_t NC_CDECL GetMountingType(NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL GetVideoChannelIdx(uint16_t *out, NCDeviceHandle device);

/* Stream and device settings */
NC_EXPORT int32_t NC_CDECL SetCodec(uint32_t codec, uint32_t index, NCDeviceHandle device);
NC_EXPORT uint32_t NC_CDECL GetCodec(uint32_t index, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetResolution(const char *text, uint32_t index, NCDeviceHandle device);
NC_EXPORT uint32_t NC_CDECL GetWidth(uint32_t index, NCDeviceHandle device);
NC_EXPORT uint32_t NC_CDECL GetHeight(uint32_t index, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetProtocol(const char *transport, uint32_t index, NCDeviceHandle device);
NC_EXPORT const char *NC_CDECL GetProtocol(uint32_t index, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetUrl(const char *url, uint32_t index, NCDeviceHandle device);
NC_EXPORT const char *NC_CDECL GetUrl(uint32_t index, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetAddInfo(uint32_t value, uint32_t index, NCDeviceHandle device);
NC_EXPORT uint32_t NC_CDECL GetAddInfo(uint32_t index, NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetVideoPort(uint32_t port, uint32_t index, NCDeviceHandle device);
NC_EXPORT uint32_t NC_CDECL GetVideoPort(uint32_t index, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetVideoChannel(uint32_t channel, uintptr_t word, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetAudioChannel(const char *channel, uint32_t flag, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetMountingType(uint32_t type, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetSecureConn(NCDeviceHandle device, uint32_t secure, const char *certificateFile);
NC_EXPORT void NC_CDECL SetMotionEnabled(uint32_t enabled, NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetIOEnabled(uint32_t enabled, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetAI_Enabled(uint32_t enabled, NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetCapabilities(uintptr_t w1, uint64_t mask, uintptr_t w4, NCDeviceHandle device);

/* Connection */
NC_EXPORT int32_t NC_CDECL Connect(NCDeviceHandle device, uint32_t channel);
NC_EXPORT void NC_CDECL SetToDisconnect(NCDeviceHandle device, uint32_t channel);
NC_EXPORT int32_t NC_CDECL Disconnect(NCDeviceHandle device, uint32_t channel);
NC_EXPORT int32_t NC_CDECL ForceKeyFrame(NCDeviceHandle device, uint32_t channel);
NC_EXPORT int32_t NC_CDECL IsConnected(NCDeviceHandle device, uint32_t channel);
NC_EXPORT int32_t NC_CDECL IsCamConnected(NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SendMsg(const char *message, uint32_t length, uintptr_t w3, uintptr_t w4,
                                   uintptr_t w5, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL UpdateData(NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL DeviceConnect(NCDeviceHandle device);
NC_EXPORT void NC_CDECL DeviceSetToDisconnect(NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL DeviceDisconnect(NCDeviceHandle device);
NC_EXPORT void NC_CDECL Quit(NCDeviceHandle device);

/* Host callbacks */
NC_EXPORT void NC_CDECL SetVideoClbk(VideoClbk fn, uintptr_t first, uintptr_t second, NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetAudioClbk(AudioClbk fn, uintptr_t first, uintptr_t second, NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetMetaDataClbk(MetaDataClbk fn, uintptr_t first, uintptr_t second,
                                        NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetAlarmClbk(AlarmClbk alarmFn, AlarmStateClbk stateFn, uintptr_t first,
                                     uintptr_t second, NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetAuxClbk(AuxEventClbk eventFn, AuxStateClbk stateFn, uintptr_t first,
                                   uintptr_t second, NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetDomeDataClbk(DomeDataClbk fn, uintptr_t first, uintptr_t second,
                                        NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetConfigChangedClbk(ConfigChangedClbk fn, uintptr_t first, uintptr_t second,
                                             NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetFwUploadClbk(FwUploadClbk fn, uintptr_t first, uintptr_t second,
                                        NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetDisconnectClbk(DisconnectClbk fn, uintptr_t first, uintptr_t second,
                                          NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetErrorLogClbk(ErrorLogClbk fn, void *context, NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetImportClbk(uintptr_t w1, uintptr_t w2, uintptr_t w3, ImportClbk fn,
                                      uintptr_t first, uintptr_t second, NCDeviceHandle device);

/* Pan, tilt, zoom and dome functions */
NC_EXPORT int32_t NC_CDECL Stop(NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL Move(uint32_t direction, uint32_t speed, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL StopPanTilt(NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL Zoom(uint32_t direction, uint32_t speed, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetAutoIris(uint32_t on, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL IncIris(uint32_t direction, uint32_t step, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetAutoFocus(uint32_t on, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL IncFocus(uint32_t direction, uint32_t step, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SavePreset(uint32_t preset, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL GoToPreset(uint32_t preset, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetDomeAuxState(uint32_t output, uint32_t state, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL PtzTour(uintptr_t w1, uintptr_t w2, uintptr_t w3, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetWiperState(uintptr_t w1, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetWashDome(uintptr_t w1, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SendOSDCommand(uintptr_t w1, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetThermalDome(uintptr_t w1, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL ScrollThermalDome(NCDeviceHandle device);

/* Device information, I/O, audio, configuration and firmware */
NC_EXPORT int32_t NC_CDECL GetDeviceInformation(char *vendor, char *model, char *firmware, char *serial,
                                                char *description, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetAuxValue(uint32_t output, uint32_t state, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL TalkTurnOnOff(uintptr_t w1, uint32_t on, uint32_t *format, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SendTalk(uintptr_t w1, const uint8_t *data, uint32_t length, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SendAudioLocal(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5,
                                          uintptr_t w6, uintptr_t w7, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SendVideo(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5,
                                     uintptr_t w6, uintptr_t w7, uintptr_t w8, uintptr_t w9, uintptr_t w10,
                                     uintptr_t w11, uintptr_t w12, uintptr_t w13, uintptr_t w14,
                                     NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SendText(uintptr_t w1, uintptr_t w2, uintptr_t w3, NCDeviceHandle device);
NC_EXPORT uintptr_t NC_CDECL GetILocalView(NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL GetConfigInfo(uintptr_t w1, uintptr_t w2, uintptr_t w3, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL GetConfiguration(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4,
                                            uintptr_t w5, uintptr_t w6, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SendConfiguration(uintptr_t w1, uintptr_t w2, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SET_DeviceBlob(uintptr_t w1, uintptr_t w2, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SET_ChannelBlob(uintptr_t w1, uintptr_t w2, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SET_EncoderBlob(uintptr_t w1, uintptr_t w2, uintptr_t w3, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SET_ProtocolBlob(uintptr_t w1, uintptr_t w2, uintptr_t w3, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL ChangeDevicePwd(uintptr_t w1, NCDeviceHandle device);
/* Answers 2; its arguments are never read, so a host may pass any. */
NC_EXPORT int32_t NC_CDECL GetVideoChannelName(void);
/* One chunk of a firmware image (continuation 0 for the first, 1 for every later one; last 1 for the one
   that ends the image). Every further chunk is handed over only when FwUploadClbk asks with 0; an empty
   chunk that is not the last is taken and the device asks again. Answers 0 when the chunk is taken (the
   outcome comes through FwUploadClbk), also for an abort request (no data, length 0, last 1); 1 for a chunk
   that does not fit the image size the first call announced (or data null with a length); 21 for a chunk
   not asked for, a continuation without an upload, or a first call while an upload runs; 4 when the upload
   cannot be started. Models without an upgrade answer 2. */
NC_EXPORT int32_t NC_CDECL FirmwareUpgrade(const uint8_t *data, uint32_t length, uint32_t total, uint32_t last,
                                           uint32_t continuation, NCDeviceHandle device);

/* Recording import */
NC_EXPORT int32_t NC_CDECL StartImport(uint32_t importId, uintptr_t w2, uint64_t from, uint64_t to,
                                       int32_t bandwidth, uint32_t extra, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SetImportBandwidth(uint32_t importId, int32_t bandwidth, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL AbortImport(uint32_t importId, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL ImportCamRemoteRecording(uintptr_t w1, uintptr_t w2, NCDeviceHandle device);

#ifdef __cplusplus
}
#endif

/* Record layouts are part of the ABI: a host built from the same description must read them alike. */
#ifdef __cplusplus
#define NC_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define NC_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
/* C99 has no static assertion: an array of negative size stops the build instead. */
#define NC_STATIC_ASSERT_JOIN2(a, b) a##b
#define NC_STATIC_ASSERT_JOIN(a, b) NC_STATIC_ASSERT_JOIN2(a, b)
#define NC_STATIC_ASSERT(c, m) typedef char NC_STATIC_ASSERT_JOIN(nc_static_assert_, __LINE__)[(c) ? 1 : -1]
#endif
NC_STATIC_ASSERT(sizeof(NCFrameInfo) == 11 * 4, "NCFrameInfo is eleven 32-bit words");
NC_STATIC_ASSERT(offsetof(NCFrameInfo, aspectWidth) == 6 * 4, "display aspect is the seventh word");
NC_STATIC_ASSERT(offsetof(NCFrameInfo, aspectHeight) == 6 * 4 + 2, "aspect height is its high half");
NC_STATIC_ASSERT(offsetof(NCFrameInfo, moduleWords) == 7 * 4, "four module words close the record");
NC_STATIC_ASSERT(sizeof(NCAudioInfo) == 8 * 4, "NCAudioInfo is eight 32-bit words");
NC_STATIC_ASSERT(offsetof(NCAudioInfo, rawValue) == 3 * 4, "raw value starts at the fourth word");
NC_STATIC_ASSERT(offsetof(NCAudioInfo, rawCount) == 3 * 4 + 6, "raw count follows the six value bytes");
NC_STATIC_ASSERT(offsetof(NCAudioInfo, value1) == 5 * 4, "value words close the record");
NC_STATIC_ASSERT(sizeof(NCProtocolTable) == 26 * sizeof(void (*)(void)), "26 table entries");

#endif /* NC_PLUGIN_API_H */
