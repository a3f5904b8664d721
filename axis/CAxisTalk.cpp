// Talk audio: the host's audio bytes go to the device as the body of one long POST to the audio-transmit
// CGI. The host's calling thread drives the transfer itself inside SendTalk; no thread of our own.
#include <curl/curl.h>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include "CAxisCamera.h"

namespace {

constexpr uint32_t kTalkUploadLimit = HttpClient::TVectorProvider<char>::kAnnouncedSize;  // bytes per upload
constexpr size_t kTalkBacklogLimit = 0x80000;  // unread bytes kept queued for a device that lags
constexpr uint32_t kTalkStallPasses = 4;       // passes without progress before a call gives up
constexpr int kTalkStepMs = 100;

// Sample bits, sample rate, channels, encoding word, as the host expects them.
constexpr uint32_t kTalkFormat[4] = {16, 8000, 1, 0};

}  // namespace

NCResult CAxisCamera::TalkTurnOnOff(uintptr_t w1, uint32_t on, uint32_t* format) {
    if (on == 0) {
        StopTalk();
        return ENC_SUCCESSFUL;
    }
    if (format != nullptr) {
        for (size_t i = 0; i < 4; ++i) format[i] = kTalkFormat[i];
    }
    (void)SendTalk(w1, nullptr, 0);  // starts the upload; a failed start shows at the next SendTalk
    return ENC_SUCCESSFUL;
}

NCResult CAxisCamera::SendTalk(uintptr_t, const uint8_t* data, uint32_t length) {
    if (data == nullptr) length = 0;
    boost::mutex::scoped_lock lock(m_talkMutex);

    // One call can never fit an upload: it would overflow the body the device was promised. Refused
    // before anything else, so the running upload goes on.
    if (length > kTalkUploadLimit) return ENC_INVALID_DATA;
    // The announced size is a promise to the device: a call that would break it starts a new upload.
    if (m_talkClient && static_cast<uint64_t>(m_talkBytesSent) + length > kTalkUploadLimit) EndTalkUpload();

    if (!m_talkClient) {
        auto provider = boost::make_shared<HttpClient::TVectorProvider<char>>();
        provider->m_headers = curl_slist_append(provider->m_headers, "Content-Type: audio/basic");
        if (provider->m_headers != nullptr) {
            curl_slist* more = curl_slist_append(provider->m_headers, "Expect: 100-Continue");
            if (more != nullptr) provider->m_headers = more;
        }
        m_talkProvider = provider;
        // Nothing reads the device's answer, and a device may answer without end while it listens.
        m_talkSink = boost::make_shared<HttpClient::CDiscardBuffer>();
        m_talkBytesSent = 0;
        m_talkClient = std::make_unique<CHttpMultiClient>(IPTextCopy(), m_user, m_password, m_port);
        m_talkClient->SetTls(Secure() != 0, GetSecureConnParam());
        m_talkClient->StartAudioTransmit(m_talkProvider, m_talkSink);
        (void)m_talkClient->Poll(0);
    }

    HttpClient::TVectorProvider<char>& provider = *m_talkProvider;
    CURL* const handle = m_talkClient->GetEasyHandle();

    // A device that lags behind loses the old audio, not the new.
    const size_t backlog = provider.m_data.size() - provider.m_readPosition;
    if (backlog > kTalkBacklogLimit) {
        m_talkBytesSent -= static_cast<uint32_t>(backlog);
        provider.Reset();
    }

    if (length != 0) {
        provider.m_data.insert(provider.m_data.end(), reinterpret_cast<const char*>(data),
                               reinterpret_cast<const char*>(data) + length);
        m_talkBytesSent += length;
        // The read callback pauses the transfer whenever the queue runs empty.
        if (handle != nullptr) (void)curl_easy_pause(handle, CURLPAUSE_CONT);
    }
    (void)m_talkClient->Poll(0);

    uint32_t stalls = 0;
    size_t previous = 0;
    while (provider.m_data.size() > provider.m_readPosition) {
        if (m_talkStopRequest.load() != 0) return ENC_SUCCESSFUL;  // StopTalk waits to end the upload
        const size_t unread = provider.m_data.size() - provider.m_readPosition;
        if (unread == previous) {
            if (handle != nullptr) (void)curl_easy_pause(handle, CURLPAUSE_CONT);
            if (stalls == kTalkStallPasses) return ENC_SUCCESSFUL;  // the bytes wait for the next call
            ++stalls;
        } else {
            previous = unread;
        }
        TalkStep();
        if (!m_talkClient->Poll(0)) {
            EndTalkUpload();
            return ENC_NOT_AVAILABLE;
        }
    }
    return ENC_SUCCESSFUL;
}

void CAxisCamera::TalkStep() { boost::this_thread::sleep_for(boost::chrono::milliseconds(kTalkStepMs)); }

void CAxisCamera::StopTalk() {
    ++m_talkStopRequest;
    {
        boost::mutex::scoped_lock lock(m_talkMutex);
        EndTalkUpload();
    }
    --m_talkStopRequest;
}

void CAxisCamera::EndTalkUpload() {
    m_talkClient.reset();  // the client's destructor ends the transfer
    m_talkBytesSent = 0;
    m_talkProvider.reset();
    m_talkSink.reset();
}

uint32_t CAxisCamera::TalkBytesSent() const {
    boost::mutex::scoped_lock lock(m_talkMutex);
    return m_talkBytesSent;
}

uint32_t CAxisCamera::TalkBacklog() const {
    boost::mutex::scoped_lock lock(m_talkMutex);
    if (!m_talkProvider) return 0;
    return static_cast<uint32_t>(m_talkProvider->m_data.size() - m_talkProvider->m_readPosition);
}

bool CAxisCamera::TalkActive() const {
    boost::mutex::scoped_lock lock(m_talkMutex);
    return m_talkClient != nullptr;
}
