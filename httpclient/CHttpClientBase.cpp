// CURLOPT_HTTPPOST has a restore entry although no request sets it; keep its deprecation quiet.
#define CURL_DISABLE_DEPRECATION 1

#include "CHttpClientBase.h"

#include <cstdio>
#include <cstring>

#include <boost/thread/lock_guard.hpp>

namespace {

using Lock = boost::lock_guard<boost::recursive_mutex>;

constexpr CURLcode kPeerFailedVerification = CURLE_PEER_FAILED_VERIFICATION;  // 60
// Device answers are small or streamed slowly; libcurl's 16 KiB default receive buffer is kept by every
// handle for its lifetime, two or three handles a device.
constexpr long kReceiveBufferBytes = 4096;

// Reason appended to the certificate text, by X.509 verification result.
std::string VerifyReason(long verify) {
    switch (verify) {
        case 1:
            return " Wrong CN";
        case 9:
            return " Cert not yet valid";
        case 10:
            return " Expired";
        case 18:
            return " Self Signed  not found";
        case 20:
            return " CA cert not found";
        default:
            return "Error :" + std::to_string(verify);
    }
}

}  // namespace

CHttpClientBase::CHttpClientBase(const std::string& host, const std::string& user, const std::string& password,
                                 uint32_t port)
    : m_handle(curl_easy_init()), m_host(host), m_user(user), m_password(password), m_port(port) {
    if (m_handle) curl_easy_setopt(m_handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
#if LIBCURL_VERSION_NUM >= 0x075400
    // CURLOPT_CAINFO null would drop the built-in bundle for every later request on this handle.
    char* caInfo = nullptr;
    if (m_handle && curl_easy_getinfo(m_handle, CURLINFO_CAINFO, &caInfo) == CURLE_OK && caInfo)
        m_defaultCaInfo = caInfo;
    char* caPath = nullptr;
    if (m_handle && curl_easy_getinfo(m_handle, CURLINFO_CAPATH, &caPath) == CURLE_OK && caPath)
        m_defaultCaPath = caPath;
#endif
}

CHttpClientBase::~CHttpClientBase() {
    Lock lock(m_mutex);
    if (m_handle) curl_easy_cleanup(m_handle);
    m_handle = nullptr;
}

bool CHttpClientBase::SetConnection(const std::string& host, const std::string& user, const std::string& password,
                                    uint32_t port, bool https) {
    Lock lock(m_mutex);
    m_host = host;
    m_user = user;
    m_password = password;
    m_port = port;
    m_https = https ? 1 : 0;
    return true;
}

void CHttpClientBase::SetTls(bool https, const std::string& certificatePath) {
    Lock lock(m_mutex);
    m_https = https ? 1 : 0;
    m_certificatePath = certificatePath;
    if (!certificatePath.empty()) m_verificationFailed = 0;
}

void CHttpClientBase::SetLogSink(const NCErrorLogSink& sink) {
    Lock lock(m_mutex);
    m_logSink = sink;
}

bool CHttpClientBase::VerificationFailed() const {
    Lock lock(m_mutex);
    return m_verificationFailed != 0;
}

uint64_t CHttpClientBase::OptionMask() const {
    Lock lock(m_mutex);
    return m_optionMask;
}

std::string CHttpClientBase::BuildUrl(const std::string& path) const {
    Lock lock(m_mutex);  // the event-service query calls it from outside a request
    std::string url = m_schemeBase;
    url += m_https ? "s://" : "://";
    url += m_host;
    if (m_port != 0) url += ":" + std::to_string(m_port);
    url += path;
    return url;
}

size_t CHttpClientBase::DiscardWrite(char*, size_t size, size_t count, void*) noexcept { return size * count; }

void CHttpClientBase::PrepareRequest(const std::string& path, HttpClient::IDataBuffer* sink, const char* body,
                                     long timeLimitMs, uint32_t flags) {
    m_lastUrl = BuildUrl(path);
    SetOpt(OPT_URL, CURLOPT_URL, m_lastUrl.c_str());
    SetOpt(OPT_USERNAME, CURLOPT_USERNAME, m_user.c_str());
    SetOpt(OPT_PASSWORD, CURLOPT_PASSWORD, m_password.c_str());
    if (m_https) {
        if (m_certificatePath.empty()) {
            // Devices ship with self-signed certificates: without a file of trusted certificates the
            // connection is encrypted but the device is not verified.
            SetOpt(OPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYPEER, 0L);
            SetOpt(OPT_SSL_VERIFYHOST, CURLOPT_SSL_VERIFYHOST, 0L);
        } else {
            // Peer and host-name checks keep libcurl's defaults: the certificate must chain to the file
            // and name the address used. The file is the only trust anchor: libcurl's CA directory
            // (the system's trusted CAs) would otherwise vouch for any certificate they signed.
            SetOpt(OPT_CAINFO, CURLOPT_CAINFO, m_certificatePath.c_str());
            SetOpt(OPT_CAPATH, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
    }
    SetOpt(OPT_NOSIGNAL, CURLOPT_NOSIGNAL, 1L);
    if (body) {
        SetOpt(OPT_POSTFIELDSIZE, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(body)));
        SetOpt(OPT_POSTFIELDS, CURLOPT_POSTFIELDS, body);
        SetOpt(OPT_POST, CURLOPT_POST, 1L);
    }
    SetOpt(OPT_TIMEOUT_MS, CURLOPT_TIMEOUT_MS, timeLimitMs);
    if (flags & HRF_WITH_HEADERS) {
        SetOpt(OPT_HEADER, CURLOPT_HEADER, 1L);
        if (sink) {
            m_headerRemover.Wrap(sink);
            sink = &m_headerRemover;
        }
    }
    if (sink) {
        sink->Reset();
        SetOpt(OPT_WRITEFUNCTION, CURLOPT_WRITEFUNCTION, sink->GetWriteFunction());
        SetOpt(OPT_WRITEDATA, CURLOPT_WRITEDATA, static_cast<void*>(sink));
    } else {
        SetOpt(OPT_WRITEFUNCTION, CURLOPT_WRITEFUNCTION, &CHttpClientBase::DiscardWrite);
        SetOpt(OPT_WRITEDATA, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    }
    if (flags & HRF_COOKIE_SESSION) {
        SetOpt(OPT_COOKIEFILE, CURLOPT_COOKIEFILE, "");
        SetOpt(OPT_FORBID_REUSE, CURLOPT_FORBID_REUSE, 1L);
    }
    if (flags & HRF_LOW_SPEED_LIMIT) SetOpt(OPT_LOW_SPEED_LIMIT, CURLOPT_LOW_SPEED_LIMIT, 1L);
    if (flags & HRF_LOW_SPEED_20S)
        SetOpt(OPT_LOW_SPEED_TIME, CURLOPT_LOW_SPEED_TIME, m_lowSpeedTime20s);
    else if (flags & HRF_LOW_SPEED_60S)
        SetOpt(OPT_LOW_SPEED_TIME, CURLOPT_LOW_SPEED_TIME, m_lowSpeedTime60s);
    const unsigned long auth = (flags & HRF_DIGEST_ONLY) ? CURLAUTH_DIGEST : CURLAUTH_ANY;
    SetOpt(OPT_HTTPAUTH, CURLOPT_HTTPAUTH, auth);
}

bool CHttpClientBase::Request(const std::string& path, HttpClient::IDataBuffer* sink, HttpResult* result,
                              const char* body, uint32_t flags) {
    Lock lock(m_mutex);
    if (!m_handle) return false;
    if (m_cut.load()) {
        // Refused before anything is sent; the sink holds nothing of an earlier answer.
        if (sink) sink->Reset();
        return CheckResult(CURLE_ABORTED_BY_CALLBACK, sink, result);
    }
    const COptionReset reset(*this);
    PrepareRequest(path, sink, body, kRequestTimeLimitMs, flags);
    // libcurl calls the progress function at least once a second while a transfer waits, so a cut from
    // another thread ends even a device that trickles or says nothing.
    SetOpt(OPT_NOPROGRESS, CURLOPT_NOPROGRESS, 0L);
    SetOpt(OPT_XFERINFOFUNCTION, CURLOPT_XFERINFOFUNCTION, &CHttpClientBase::EndWhenCut);
    SetOpt(OPT_XFERINFODATA, CURLOPT_XFERINFODATA, static_cast<void*>(this));
    const CURLcode code = curl_easy_perform(m_handle);
    return CheckResult(code, sink, result);
}

void CHttpClientBase::Cut() { m_cut.store(true); }

void CHttpClientBase::Resume() { m_cut.store(false); }

int CHttpClientBase::EndWhenCut(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return static_cast<CHttpClientBase*>(client)->m_cut.load() ? 1 : 0;
}

bool CHttpClientBase::UploadFirmware(HttpClient::IDataProvider* provider, HttpClient::IDataBuffer* sink,
                                     HttpResult* result) {
    Lock lock(m_mutex);
    if (!m_handle) return false;
    const COptionReset reset(*this);
    PrepareRequest("/axis-cgi/firmwareupgrade.cgi", sink, nullptr, 0,
                   HRF_LOW_SPEED_60S | HRF_LOW_SPEED_LIMIT | HRF_DIGEST_ONLY | HRF_COOKIE_SESSION);
    if (provider) {
        SetOpt(OPT_POSTFIELDSIZE, CURLOPT_POSTFIELDSIZE, static_cast<long>(provider->GetSize()));
        SetOpt(OPT_READFUNCTION, CURLOPT_READFUNCTION, provider->GetReadFunction());
        SetOpt(OPT_READDATA, CURLOPT_READDATA, static_cast<void*>(provider));
        SetOpt(OPT_POST, CURLOPT_POST, 1L);
        SetOpt(OPT_HTTPHEADER, CURLOPT_HTTPHEADER, provider->GetHeaders());
    }
    // Without a total limit, a device that answers without end would hold the upload for good, even
    // with an answer libcurl drops unseen (the one to the bodiless first pass of Digest-only
    // authentication); the progress callback sees every byte.
    m_answerTooLong = false;
    SetOpt(OPT_NOPROGRESS, CURLOPT_NOPROGRESS, 0L);
    SetOpt(OPT_XFERINFOFUNCTION, CURLOPT_XFERINFOFUNCTION, &CHttpClientBase::BoundUploadAnswer);
    SetOpt(OPT_XFERINFODATA, CURLOPT_XFERINFODATA, static_cast<void*>(this));
    CURLcode code = curl_easy_perform(m_handle);
    if (code == CURLE_ABORTED_BY_CALLBACK && m_answerTooLong) {
        Log("Http Client Buffer Overflow, URL: " + m_lastUrl);
        code = CURLE_OUT_OF_MEMORY;  // reported as the overflow of a sink
    }
    return CheckResult(code, sink, result);
}

int CHttpClientBase::BoundUploadAnswer(void* client, curl_off_t, curl_off_t downloaded, curl_off_t,
                                       curl_off_t) noexcept {
    auto* self = static_cast<CHttpClientBase*>(client);
    if (downloaded <= kUploadAnswerLimit) return 0;
    self->m_answerTooLong = true;
    return 1;
}

bool CHttpClientBase::CheckResult(CURLcode curlCode, HttpClient::IDataBuffer* sink, HttpResult* result) {
    uint32_t code = static_cast<uint32_t>(curlCode);
    bool ok = code == 0;
    // A sink that filled up either lets the transfer run to its end or ends it with a write error.
    if ((code == 0 || code == static_cast<uint32_t>(CURLE_WRITE_ERROR)) && sink && sink->IsOverflow()) {
        Log("Http Client Buffer Overflow, URL: " + m_lastUrl);
        code = CURLE_OUT_OF_MEMORY;  // 27
        ok = false;
    }
    if (!result) return ok;
    int32_t status = 0;
    int32_t verify = 0;
    if (code == 0) {
        long responseCode = 0;
        (void)curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &responseCode);  // stays 0 on failure
        status = static_cast<int32_t>(responseCode);
    } else if (code == static_cast<uint32_t>(kPeerFailedVerification)) {
        long verifyResult = 0;
        (void)curl_easy_getinfo(m_handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);  // stays 0 on failure
        verify = static_cast<int32_t>(verifyResult);
        Log("HTTPS Client Peer verification failed, URL: " + m_lastUrl + VerifyReason(verifyResult));
        m_verificationFailed = 1;
    }
    result->code = code;
    result->status = status;
    result->verify = verify;
    return ok;
}

void CHttpClientBase::ResetOptions() noexcept {
    if (!m_handle || m_optionMask == 0) return;
    const uint64_t mask = m_optionMask;
    auto noted = [mask](OptionBit bit) { return (mask >> bit) & 1u; };
    auto restore = [this](CURLoption option, auto value) { (void)curl_easy_setopt(m_handle, option, value); };
    // The URL stays until the next request replaces it.
    if (noted(OPT_USERNAME)) restore(CURLOPT_USERNAME, "");
    if (noted(OPT_PASSWORD)) restore(CURLOPT_PASSWORD, "");
    if (noted(OPT_HTTPAUTH)) restore(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
    if (noted(OPT_HEADER)) restore(CURLOPT_HEADER, 0L);
    if (noted(OPT_HTTPHEADER)) restore(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (noted(OPT_HTTPPOST)) restore(CURLOPT_HTTPPOST, static_cast<curl_httppost*>(nullptr));
    if (noted(OPT_CAPATH))
        restore(CURLOPT_CAPATH, m_defaultCaPath.empty() ? static_cast<const char*>(nullptr) : m_defaultCaPath.c_str());
    if (noted(OPT_SSL_VERIFYPEER)) restore(CURLOPT_SSL_VERIFYPEER, 1L);
    if (noted(OPT_SSL_VERIFYHOST)) restore(CURLOPT_SSL_VERIFYHOST, 2L);
    if (noted(OPT_CAINFO))
        restore(CURLOPT_CAINFO, m_defaultCaInfo.empty() ? static_cast<const char*>(nullptr) : m_defaultCaInfo.c_str());
    if (noted(OPT_NOSIGNAL)) restore(CURLOPT_NOSIGNAL, 0L);
    if (noted(OPT_POSTFIELDSIZE)) restore(CURLOPT_POSTFIELDSIZE, -1L);
    if (noted(OPT_POSTFIELDS)) restore(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    if (noted(OPT_POST)) restore(CURLOPT_POST, 0L);
    if (noted(OPT_INFILESIZE)) restore(CURLOPT_INFILESIZE, -1L);
    if (noted(OPT_UPLOAD)) restore(CURLOPT_UPLOAD, 0L);
    if (noted(OPT_NOPROGRESS)) restore(CURLOPT_NOPROGRESS, 1L);
    if (noted(OPT_XFERINFOFUNCTION)) restore(CURLOPT_XFERINFOFUNCTION, static_cast<curl_xferinfo_callback>(nullptr));
    if (noted(OPT_XFERINFODATA)) restore(CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    if (noted(OPT_TIMEOUT_MS)) restore(CURLOPT_TIMEOUT_MS, 0L);
    if (noted(OPT_EXPECT_100_TIMEOUT_MS)) restore(CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
    if (noted(OPT_LOW_SPEED_LIMIT)) restore(CURLOPT_LOW_SPEED_LIMIT, 0L);
    if (noted(OPT_LOW_SPEED_TIME)) restore(CURLOPT_LOW_SPEED_TIME, 0L);
    if (noted(OPT_TCP_KEEPALIVE)) restore(CURLOPT_TCP_KEEPALIVE, 0L);
    if (noted(OPT_TCP_KEEPIDLE)) restore(CURLOPT_TCP_KEEPIDLE, 60L);
    if (noted(OPT_TCP_KEEPINTVL)) restore(CURLOPT_TCP_KEEPINTVL, 60L);
    if (noted(OPT_COOKIEFILE)) restore(CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
    if (noted(OPT_FORBID_REUSE)) restore(CURLOPT_FORBID_REUSE, 0L);
    if (noted(OPT_READFUNCTION)) restore(CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr));
    if (noted(OPT_READDATA)) restore(CURLOPT_READDATA, static_cast<void*>(stdin));
    if (noted(OPT_WRITEFUNCTION)) restore(CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(nullptr));
    if (noted(OPT_WRITEDATA)) restore(CURLOPT_WRITEDATA, static_cast<void*>(stdout));
    if (noted(OPT_SEEKFUNCTION)) restore(CURLOPT_SEEKFUNCTION, static_cast<curl_seek_callback>(nullptr));
    if (noted(OPT_SEEKDATA)) restore(CURLOPT_SEEKDATA, static_cast<void*>(nullptr));
    if (noted(OPT_CLOSESOCKETFUNCTION))
        restore(CURLOPT_CLOSESOCKETFUNCTION, static_cast<curl_closesocket_callback>(nullptr));
    if (noted(OPT_CLOSESOCKETDATA)) restore(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(nullptr));
    if (noted(OPT_RTSP_STREAM_URI)) restore(CURLOPT_RTSP_STREAM_URI, static_cast<const char*>(nullptr));
    if (noted(OPT_RTSP_REQUEST)) restore(CURLOPT_RTSP_REQUEST, static_cast<long>(CURL_RTSPREQ_OPTIONS));
    m_optionMask = 0;
}

void CHttpClientBase::Log(const std::string& text) { NCWriteErrorLog(m_logSink, text, 100); }

// --- CMultipleHeaderRemoval ---

curl_write_callback CHttpClientBase::CMultipleHeaderRemoval::GetWriteFunction() {
    return &CMultipleHeaderRemoval::WriteCallback;
}

bool CHttpClientBase::CMultipleHeaderRemoval::IsOverflow() { return m_inner && m_inner->IsOverflow(); }

void CHttpClientBase::CMultipleHeaderRemoval::Reset() {
    m_state = 0;
    if (m_inner) m_inner->Reset();
}

void CHttpClientBase::CMultipleHeaderRemoval::Wrap(HttpClient::IDataBuffer* inner) {
    m_inner = inner;
    m_state = 0;
}

// What libcurl hands over with CURLOPT_HEADER after a Digest challenge, one header line per chunk:
//   "HTTP/1.1 401 Unauthorized\r\n" "WWW-Authenticate: Digest realm=\"AXIS_ACCC8E000000\", ...\r\n" "\r\n"
//   "<HTML>...401...</HTML>" "HTTP/1.1 200 OK\r\n" "Content-Type: text/plain\r\n" "\r\n" "root.Brand..."
size_t CHttpClientBase::CMultipleHeaderRemoval::WriteCallback(char* data, size_t size, size_t count,
                                                              void* remover) noexcept {
    auto* self = static_cast<CMultipleHeaderRemoval*>(static_cast<HttpClient::IDataBuffer*>(remover));
    const size_t n = size * count;
    if (!self->m_inner) return n;
    if (self->m_state != 1) {
        if (n == 2 && data[0] == '\r' && data[1] == '\n') self->m_state = 1;
    } else if (n > 8 && (std::memcmp(data, "HTTP/1.1", 8) == 0 || std::memcmp(data, "HTTP/1.0", 8) == 0)) {
        self->m_inner->Reset();
        self->m_state = 2;
    }
    IDataBuffer* inner = self->m_inner;
    try {
        return inner->GetWriteFunction()(data, size, count, static_cast<void*>(inner));
    } catch (...) {
        return 0;  // nothing may cross libcurl; the short answer ends the transfer
    }
}
