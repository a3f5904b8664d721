// Stream set-up of the Axis models: which host module, address, flags and creation words each stream
// entry gets, the common tail of UpdateData, key-frame requests and the resolution override.
#include <new>

#include "CAxisCamera.h"
#include "CNC_CommProtWrap.h"
#include "NCTextUtil.h"

namespace {

// Flag bits of the creation word the host's modules read.
constexpr uint32_t kFlagHttpTunnel = 0x02;
constexpr uint32_t kFlagHttpsTunnel = 0x0E;
constexpr uint32_t kFlagSecureJpeg = 0x08;
constexpr uint32_t kFlagMulticast = 0x40;
constexpr uint32_t kFlagAudio = 0x80;
constexpr uint32_t kFlagMetadata = 0x420;

constexpr const char kModuleRtsp[] = "RTSP";
constexpr const char kModuleGStreamer[] = "RTSP GStreamer";
constexpr const char kModuleWeb[] = "Web based";

constexpr const char kTransportRtsp[] = "RTSP";
constexpr const char kTransportHttp[] = "RTSP/RTP over HTTP";
constexpr const char kTransportHttps[] = "RTSP/RTP over HTTPs";
constexpr const char kTransportMulticast[] = "RTP Multicast";
constexpr const char kTransportWeb[] = "Web based";
constexpr const char kTransportMjpeg[] = "Motion Jpeg";

constexpr const char kMpeg4Template[] = "rtsp://<IP>/mpeg4/<CHANNEL>/media.amp";
constexpr const char kMulticastTemplate[] = "http://<IP>/mpeg4/video.sdp";
constexpr const char kMjpegTemplate[] = "/mjpg/<CHANNEL>/video.mjpg";

constexpr const char kForceKeyMessage[] = "AXIS-FORCEKEY";

bool IsRtspFamily(const std::string& transport) {
    return transport == kTransportRtsp || transport == kTransportHttp || transport == kTransportHttps;
}

// HTTPS tunnelling needs the GStreamer module; everything else the plain RTSP one.
const char* RtspModule(const std::string& transport) {
    return transport == kTransportHttps ? kModuleGStreamer : kModuleRtsp;
}

uint32_t TunnelFlags(const std::string& transport) {
    if (transport == kTransportHttp) return kFlagHttpTunnel;
    if (transport == kTransportHttps) return kFlagHttpsTunnel;
    return 0;
}

const char* ProfileName(uint32_t addInfo) {
    switch (addInfo) {
        case 1: return "Quality";
        case 3: return "Bandwidth";
        case 4: return "Mobile";
        default: return "Balanced";
    }
}

// The rate part of an H.264 address: none for the camera's own rate, "&fps=0" for unlimited.
std::string FrameRateParameter(uint32_t addInfo) {
    if (addInfo == 0) return std::string();
    if (addInfo == 255) return "&fps=0";
    return "&fps=" + std::to_string(addInfo);
}

bool SameEntry(const NCStreamSettings& a, const NCStreamSettings& b) {
    return a.width == b.width && a.height == b.height && a.transport == b.transport && a.codec == b.codec &&
           a.addInfo == b.addInfo && a.videoPort == b.videoPort;
}

}  // namespace

// ---- Address builders ----

std::string CAxisCamera::ChannelText(uint16_t videoChannel) {
    return std::to_string(static_cast<uint32_t>(videoChannel) + 1);
}

std::string CAxisCamera::FillAddress(const std::string& pattern, const std::string& channel) const {
    return ReplaceAll(ReplaceAll(pattern, "<IP>", IPText()), "<CHANNEL>", channel);
}

std::string CAxisCamera::FillChannel(const std::string& pattern) const {
    return ReplaceAll(pattern, "<CHANNEL>", ChannelText());
}

std::string CAxisCamera::FillChannel(const std::string& pattern, int32_t channel) const {
    if (channel == -1) return FillChannel(pattern);
    return ReplaceAll(pattern, "<CHANNEL>", std::to_string(static_cast<int64_t>(channel) + 1));
}

std::string CAxisCamera::BuildProfileStreamUrl(const NCStreamSettings& entry, const std::string& channel,
                                               bool audio) const {
    std::string url =
        "rtsp://<IP>/axis-media/media.amp?streamprofile=<PROFILE>&camera=<CHANNEL>&audio=<AUDIO>&event=on"
        "&analytics=polygon";
    url = ReplaceAll(url, "<PROFILE>", ProfileName(entry.addInfo));
    url = ReplaceAll(url, "<AUDIO>", audio ? "1" : "0");
    return ReplaceAll(ReplaceAll(url, "<CHANNEL>", channel), "<IP>", IPText());
}

std::string CAxisCamera::BuildJpegUrl(const NCStreamSettings& entry, const std::string& channel) const {
    std::string url = OwnResolution(entry) ? "/axis-cgi/jpg/image.cgi?camera=<CHANNEL>"
                                    : "/axis-cgi/jpg/image.cgi?camera=<CHANNEL>&resolution=<WIDTH>x<HEIGHT>";
    url = ReplaceAll(url, "<WIDTH>", std::to_string(entry.width.Load()));
    url = ReplaceAll(url, "<HEIGHT>", std::to_string(entry.height.Load()));
    return ReplaceAll(ReplaceAll(url, "<CHANNEL>", channel), "<IP>", IPText());
}

std::string CAxisCamera::BuildH264StreamUrl(const NCStreamSettings& entry, const std::string& channel,
                                            bool audio) const {
    std::string url =
        OwnResolution(entry)
            ? "rtsp://<IP>/axis-media/media.amp?videocodec=<CODEC>&audio=<AUDIO>&camera=<CHANNEL><FRAME_PER_SEC>"
              "&event=on&analytics=polygon"
            : "rtsp://<IP>/axis-media/media.amp?videocodec=<CODEC>&resolution=<WIDTH>x<HEIGHT>&audio=<AUDIO>"
              "&camera=<CHANNEL><FRAME_PER_SEC>&event=on&analytics=polygon";
    url = ReplaceAll(url, "<CODEC>", "h264");
    url = ReplaceAll(url, "<WIDTH>", std::to_string(entry.width.Load()));
    url = ReplaceAll(url, "<HEIGHT>", std::to_string(entry.height.Load()));
    url = ReplaceAll(url, "<AUDIO>", audio ? "1" : "0");
    url = ReplaceAll(url, "<FRAME_PER_SEC>", FrameRateParameter(entry.addInfo));
    return ReplaceAll(ReplaceAll(url, "<CHANNEL>", channel), "<IP>", IPText());
}

// ---- Stream instances ----

boost::shared_ptr<INC_CommProtocol> CAxisCamera::CreateStream(const char* module, uint32_t flags,
                                                               const std::string& address, uint32_t index,
                                                               uint16_t videoPort, bool frameCallback) {
    NCCreationWords words;
    words.address = IPv4Address();
    words.flags = flags;
    words.user = User();
    words.password = Password();
    words.streamAddress = address.c_str();
    words.videoPort = videoPort;
    // Motion JPEG frames come back through the device, which looks for trigger data in them.
    words.frameCallback = frameCallback ? &CNetworkCamera::ProtStreamDataClbk : nullptr;
    words.streamIndex = index;
    words.frameContext = frameCallback ? static_cast<void*>(this) : nullptr;
    // The shared pointer releases the instance even when its own allocation fails.
    return boost::shared_ptr<INC_CommProtocol>(CNC_CommProtWrap::CreateCommProtocol(module, words));
}

void CAxisCamera::SetUpStreamEntries(const NCSettingsRead& read, const StreamSetupRules& rules) {
    KeepSettingsRead(read);
    // The device's metadata and its audio travel in one stream each: the first rebuilt one that can
    // carry them.
    bool metadataOffer = MetadataRecord().set;
    bool audioOffer = read.audioChannel != 0xFFFF;
    const bool sameAudio = read.audioChannel == SnapshotAudioChannel();
    const bool sameVideo = !rules.compareVideoChannel || read.videoChannel == SnapshotVideoChannel();
    const uint32_t secureJpeg = Secure() ? kFlagSecureJpeg : 0;
    const std::string channel = ChannelText(read.videoChannel);

    for (uint32_t i = 0; i < kNCStreamCount; ++i) {
        const NCStreamSettings& entry = read.entries[i];
        if (SameEntry(entry, m_snapshot[i]) && sameAudio && sameVideo && !AddressChanged()) continue;

        const uint32_t codec = entry.codec;
        const std::string& transport = entry.transport;
        const char* module = nullptr;
        std::string address;
        uint32_t flags = 0;
        bool takesOffers = false;  // metadata and audio
        bool takesMetadata = false;
        bool frameCallback = false;

        if (codec == NC_CODEC_STREAM_PROFILE) {
            module = RtspModule(transport);
            flags = TunnelFlags(transport);
            takesOffers = true;
            address = BuildProfileStreamUrl(entry, channel, audioOffer);
        } else if (codec == NC_CODEC_MPEG4 && IsRtspFamily(transport)) {
            module = RtspModule(transport);
            flags = TunnelFlags(transport);
            takesOffers = true;
            address = FillAddress(kMpeg4Template, rules.mpeg4Channel);
        } else if (codec == NC_CODEC_MPEG4 && transport == kTransportMulticast) {
            module = kModuleRtsp;
            flags = kFlagMulticast;
            takesOffers = true;
            address = FillAddress(kMulticastTemplate, channel);
        } else if (codec == NC_CODEC_H264 && IsRtspFamily(transport)) {
            module = RtspModule(transport);
            flags = TunnelFlags(transport);
            takesOffers = true;
            address = BuildH264StreamUrl(entry, channel, audioOffer);
        } else if (codec == NC_CODEC_JPEG && transport == kTransportWeb) {
            module = kModuleWeb;
            flags = secureJpeg;
            address = BuildJpegUrl(entry, channel);
        } else if (codec == NC_CODEC_JPEG && transport == kTransportMjpeg) {
            module = kModuleWeb;
            flags = secureJpeg;
            takesMetadata = true;
            frameCallback = true;
            address = FillAddress(kMjpegTemplate, channel);
        } else {
            continue;  // no stream of ours for this combination: the slot keeps what it has
        }

        if (takesOffers) {
            if (metadataOffer) flags |= kFlagMetadata;
            if (audioOffer) flags |= kFlagAudio;
            metadataOffer = false;
            audioOffer = false;
        } else if (takesMetadata) {
            metadataOffer = false;
        }
        SetChannel(i, CreateStream(module, flags, address, i, entry.videoPort, frameCallback));
    }
}

void CAxisCamera::SetUpMegaJpegEntries(const NCSettingsRead& read) {
    KeepSettingsRead(read);
    const NCStreamSettings& entry = read.entries[0];
    if (entry.transport == m_snapshot[0].transport && !AddressChanged()) return;
    SetChannel(0, {});
    if (entry.codec != NC_CODEC_JPEG) return;
    const uint32_t flags = Secure() ? kFlagSecureJpeg : 0;
    const std::string channel = ChannelText(read.videoChannel);
    if (entry.transport == kTransportWeb) {
        SetChannel(0, CreateStream(kModuleWeb, flags, BuildJpegUrl(entry, channel), 0,
                                   entry.videoPort, false));
    } else if (entry.transport == kTransportMjpeg) {
        SetChannel(0, CreateStream(kModuleWeb, flags, FillAddress(kMjpegTemplate, channel), 0, entry.videoPort, true));
    }
}

// ---- Common tail ----

NCResult CAxisCamera::UpdateData() {
    try {
        const NCErrorLogSink sink = ErrorLogSink();
        if (m_mainClient) m_mainClient->SetLogSink(sink);
        if (m_secondClient) m_secondClient->SetLogSink(sink);
        ApplyHttpSettings();
        return CNetworkCamera::UpdateData();
    } catch (...) {
        return ENC_INTERNAL_ERROR;
    }
}

// ---- Key frames and resolution ----

NCResult CAxisCamera::ForceKeyFrame(uint32_t channel) { return RequestKeyFrame(channel, "1"); }

NCResult CAxisCamera::RequestKeyFrame(uint32_t channel, const std::string& restartChannel) {
    if (channel >= kNCStreamCount) return ENC_NOT_CONNECTED;
    const uint32_t codec = m_current[channel].codec;
    if (codec == NC_CODEC_MPEG4) {
        // Any HTTP status counts: the request reached the device.
        return m_mainClient->Get("/axis-cgi/mpeg4/restart_stream.cgi?camera=" + restartChannel, nullptr, nullptr)
                   ? ENC_SUCCESSFUL
                   : ENC_NOT_CONNECTED;
    }
    if (EventMode() && codec != NC_CODEC_JPEG) {
        // The stream's own module asks the device; the terminating NUL travels with the text.
        if (const auto instance = GetChannel(channel)) {
            return static_cast<NCResult>(instance->SendMsg(kForceKeyMessage, sizeof kForceKeyMessage));
        }
    }
    return ENC_NOT_CONNECTED;
}

NCResult CAxisCamera::SetResolution(const char* text, uint32_t index) {
    if (index >= kNCStreamCount) return ENC_INVALID_DATA;
    // The width and height under the settings lock: a pass reads them as one pair (ReadSettings).
    boost::mutex::scoped_lock lock(m_textSettingsMutex);
    (void)CNetworkCamera::SetResolution(text, index);
    return ENC_SUCCESSFUL;
}
