#include "CHttpMultiClient.h"

#include <chrono>

#include <boost/thread/lock_guard.hpp>

namespace {
using Lock = boost::lock_guard<boost::recursive_mutex>;

// How long one step may work off activity after its wait: a device that sends without pause must not
// keep the owner's thread (the host's, for talk) beyond its step.
constexpr auto kWorkOffBudget = std::chrono::milliseconds(50);
}  // namespace

CHttpMultiClient::CHttpMultiClient(const std::string& host, const std::string& user, const std::string& password,
                                   uint32_t port)
    : CHttpClientBase(host, user, password, port), m_multi(curl_multi_init()) {}

CHttpMultiClient::~CHttpMultiClient() {
    {
        Lock lock(m_mutex);
        Stop();
        // The easy handle is out of the multi handle now, so the order of the two cleanups is safe.
        if (m_multi) (void)curl_multi_cleanup(m_multi);  // nothing left to do on failure
        m_multi = nullptr;
    }
    m_sink.reset();
    m_provider.reset();
}

bool CHttpMultiClient::SetConnection(const std::string&, const std::string&, const std::string&, uint32_t,
                                     bool) {
    return false;
}

void CHttpMultiClient::StartGet(const std::string& path, curl_write_callback writeCallback, void* userData) {
    if (!m_handle || !m_multi) return;
    CStartGuard guard(*this);
    PrepareRequest(path, nullptr, nullptr, 0, 0);
    SetOpt(OPT_WRITEFUNCTION, CURLOPT_WRITEFUNCTION, writeCallback);
    SetOpt(OPT_WRITEDATA, CURLOPT_WRITEDATA, userData);
    (void)curl_multi_add_handle(m_multi, m_handle);  // a failure shows as the first Poll answering false
    m_stop = 0;
    m_active = 1;
    guard.Started();
}

void CHttpMultiClient::StartAudioTransmit(const boost::shared_ptr<HttpClient::IDataProvider>& provider,
                                          const boost::shared_ptr<HttpClient::IDataBuffer>& sink) {
    m_provider = provider;
    m_sink = sink;
    if (!m_handle || !m_multi) return;
    CStartGuard guard(*this);
    PrepareRequest(kAudioTransmitPath, sink.get(), nullptr, 0, 0);
    if (provider) {
        const uint32_t size = provider->GetSize();
        if (size != 0) SetOpt(OPT_POSTFIELDSIZE, CURLOPT_POSTFIELDSIZE, static_cast<long>(size));
        SetOpt(OPT_READFUNCTION, CURLOPT_READFUNCTION, provider->GetReadFunction());
        SetOpt(OPT_READDATA, CURLOPT_READDATA, static_cast<void*>(provider.get()));
        SetOpt(OPT_POST, CURLOPT_POST, 1L);
        SetOpt(OPT_HTTPHEADER, CURLOPT_HTTPHEADER, provider->GetHeaders());
    }
    (void)curl_multi_add_handle(m_multi, m_handle);  // a failure shows as the first Poll answering false
    m_stop = 0;
    m_active = 1;
    guard.Started();
}

CHttpMultiClient::CStartGuard::~CStartGuard() {
    if (m_started) return;
    // Thrown out of a start: nothing may stay set that points at the objects of the failed start.
    m_client.ResetOptions();
    m_client.m_sink.reset();
    m_client.m_provider.reset();
}

bool CHttpMultiClient::Poll(int timeoutMs) {
    Lock lock(m_mutex);
    if (m_stop) return true;
    if (!m_multi) return false;
    int running = 0;
    int descriptors = 0;
    CURLMcode rc = curl_multi_poll(m_multi, nullptr, 0, timeoutMs, &descriptors);
    const auto workOffEnd = std::chrono::steady_clock::now() + kWorkOffBudget;
    while (descriptors != 0) {
        if (rc != CURLM_OK) return false;
        while (curl_multi_perform(m_multi, &running) == CURLM_CALL_MULTI_PERFORM) {
        }
        if (running == 0) return false;
        if (std::chrono::steady_clock::now() >= workOffEnd) break;  // the rest waits for the next step
        rc = curl_multi_poll(m_multi, nullptr, 0, 0, &descriptors);
    }
    if (running == 0) {
        // Nothing was performed yet: run libcurl's timers even without socket activity.
        while (curl_multi_perform(m_multi, &running) == CURLM_CALL_MULTI_PERFORM) {
        }
    }
    return running != 0;
}

void CHttpMultiClient::Stop() {
    Lock lock(m_mutex);
    if (m_active) m_stop = 1;
    if (m_multi && m_handle) (void)curl_multi_remove_handle(m_multi, m_handle);  // harmless when not added
    m_active = 0;
    // Options first: the handle still points at the provider's header list.
    ResetOptions();
    m_sink.reset();
    m_provider.reset();
}
