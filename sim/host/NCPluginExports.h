// Every export of the plug-in, as the substitute host resolves them by name. The list is the host's
// view of the interface: 125 names, typed from the public header where it declares them.
#pragma once

#include "NCPluginApi.h"

// Feeds two X-macro lists to whoever passes in a one-argument macro: a struct field per name, a
// dlsym lookup by the stringised name, or a list of strings. A name must therefore match the
// exported symbol letter for letter, and in the first list it must also be declared at global
// scope by the API header, since its field type is taken with decltype. Names in the second list
// are stored as void(*)() and must be cast to their real signature before a call. Each line but a
// list's last needs its backslash, and a // comment inside a list would swallow the names after
// it.
#define NC_PLUGIN_EXPORTS(X)                                                                               \
    X(getEngineVersion) X(registerPlugin) X(GetDeviceVendor)                                               \
    X(GetDeviceModel_0) X(GetDeviceModel_1) X(GetDeviceModel_2) X(GetDeviceModel_3) X(GetDeviceModel_4)    \
    X(GetDeviceModel_5) X(GetXmlDesc_0) X(GetXmlDesc_1) X(GetXmlDesc_2) X(GetXmlDesc_3) X(GetXmlDesc_4)    \
    X(GetXmlDesc_5) X(createDevice_0) X(createDevice_1) X(createDevice_2) X(createDevice_3)                \
    X(createDevice_4) X(createDevice_5) X(SetProtInt)                                                       \
    X(GetId) X(GetIP) X(GetIPAddr) X(GetSigPort) X(GetUser) X(GetPwd) X(GetMountingType)                   \
    X(GetVideoChannelIdx)                                                                                  \
    X(SetCodec) X(GetCodec) X(SetResolution) X(GetWidth) X(GetHeight) X(SetProtocol) X(GetProtocol)        \
    X(SetUrl) X(GetUrl) X(SetAddInfo) X(GetAddInfo) X(SetVideoPort) X(GetVideoPort) X(SetVideoChannel)     \
    X(SetAudioChannel) X(SetMountingType) X(SetSecureConn) X(SetMotionEnabled) X(SetIOEnabled)            \
    X(SetAI_Enabled) X(SetCapabilities)                                                                    \
    X(Connect) X(SetToDisconnect) X(Disconnect) X(ForceKeyFrame) X(IsConnected) X(IsCamConnected)         \
    X(SendMsg) X(UpdateData) X(DeviceConnect) X(DeviceSetToDisconnect) X(DeviceDisconnect) X(Quit)        \
    X(SetVideoClbk) X(SetAudioClbk) X(SetMetaDataClbk) X(SetAlarmClbk) X(SetAuxClbk) X(SetDomeDataClbk)   \
    X(SetConfigChangedClbk) X(SetFwUploadClbk) X(SetDisconnectClbk) X(SetErrorLogClbk) X(SetImportClbk)   \
    X(Stop) X(Move) X(StopPanTilt) X(Zoom) X(SetAutoIris) X(IncIris) X(SetAutoFocus) X(IncFocus)          \
    X(SavePreset) X(GoToPreset) X(SetDomeAuxState) X(PtzTour) X(SetWiperState) X(SetWashDome)             \
    X(SendOSDCommand) X(SetThermalDome) X(ScrollThermalDome)                                               \
    X(GetDeviceInformation) X(SetAuxValue) X(TalkTurnOnOff) X(SendTalk) X(SendAudioLocal) X(SendVideo)    \
    X(SendText) X(GetILocalView) X(GetConfigInfo) X(GetConfiguration) X(SendConfiguration)                \
    X(SET_DeviceBlob) X(SET_ChannelBlob) X(SET_EncoderBlob) X(SET_ProtocolBlob) X(ChangeDevicePwd)        \
    X(GetVideoChannelName) X(FirmwareUpgrade)                                                              \
    X(StartImport) X(SetImportBandwidth) X(AbortImport) X(ImportCamRemoteRecording)

// Exports that the host resolves as plain addresses: their signatures carry the host's own C++ factory
// types.
#define NC_PLUGIN_UNTYPED_EXPORTS(X)                                                                       \
    X(DeleteFactory) X(CreateDecoderFactory) X(CreateAnalyticsFactory) X(SetDecoderFactory)               \
    X(SetAnalyticFactory) X(StartVideoDecoding) X(StopVideoDecoding) X(StartAnalytics) X(StopAnalytics)   \
    X(SendJSON_Kolvane) X(SendConfig_Kolvane) X(GetConfig_Kolvane)

namespace nchost {
using UntypedExport = void (*)();
}
