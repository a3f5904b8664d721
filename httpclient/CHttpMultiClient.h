// Streaming client: one long-lived transfer (the motion-data GET that never ends, the talk-audio POST
// whose body is produced while it runs) that its owner drives step by step with Poll.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "CHttpClientBase.h"

// No thread of its own: the transfer advances only inside Poll. StartGet, StartAudioTransmit, Poll,
// curl_easy_getinfo and curl_easy_pause on GetEasyHandle() all belong to one owner thread; Poll, Stop and
// the destructor additionally hold the client's recursive mutex (Poll for one step only).
// One object carries one transfer: the owner builds a client per transfer and destroys it to end it.
// Owner: the device (plain owning pointer). Non-copyable.
class CHttpMultiClient : public CHttpClientBase {
public:
    static constexpr const char* kAudioTransmitPath = "/axis-cgi/audio/transmit.cgi";

    CHttpMultiClient(const std::string& host, const std::string& user, const std::string& password,
                     uint32_t port);
    ~CHttpMultiClient() override;

    // The connection is fixed by the constructor: stores nothing, answers false.
    bool SetConnection(const std::string& host, const std::string& user, const std::string& password,
                       uint32_t port, bool https) override;

    // GET of path without time limit; the body goes to writeCallback with userData.
    void StartGet(const std::string& path, curl_write_callback writeCallback, void* userData);
    // POST to the audio-transmit CGI; keeps both objects alive while the transfer runs.
    void StartAudioTransmit(const boost::shared_ptr<HttpClient::IDataProvider>& provider,
                            const boost::shared_ptr<HttpClient::IDataBuffer>& sink);
    // One driving step of at most timeoutMs of waiting, then at most about 50 ms of working off what
    // arrived: true while the transfer runs, false when it has ended or polling failed. After Stop it
    // answers true without touching libcurl.
    bool Poll(int timeoutMs);
    // Ends an active transfer and drops the sink and provider.
    void Stop();

private:
    // Undoes a start that is left by an exception: options reset, sink and provider dropped.
    class CStartGuard {
    public:
        explicit CStartGuard(CHttpMultiClient& client) : m_client(client) {}
        ~CStartGuard();
        CStartGuard(const CStartGuard&) = delete;
        CStartGuard& operator=(const CStartGuard&) = delete;
        void Started() { m_started = true; }

    private:
        CHttpMultiClient& m_client;
        bool m_started = false;
    };

    CURLM* m_multi;                                          // owned
    boost::shared_ptr<HttpClient::IDataBuffer> m_sink;       // upload's response sink while it runs
    boost::shared_ptr<HttpClient::IDataProvider> m_provider; // upload's body while it runs
    uint8_t m_stop = 0;                                      // set by Stop, cleared by a start
    uint8_t m_active = 0;                                    // the easy handle is in the multi handle
};
