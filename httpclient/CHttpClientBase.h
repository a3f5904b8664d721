// One libcurl easy handle with a device's connection settings: every HTTP(S) request to a device goes
// through an object of this class or of a derived one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/thread/recursive_mutex.hpp>
#include <curl/curl.h>

#include "HttpRequestFlags.h"
#include "HttpResult.h"
#include "IDataBuffer.h"
#include "IDataProvider.h"
#include "NCCallbacks.h"  // NCErrorLogSink, NullErrorLogClbk

// Each request sets its libcurl options while noting them in a 64-bit mask and, once the transfer is
// over, puts exactly the noted ones back to libcurl's defaults: requests on one client never inherit each
// other's options, while libcurl keeps the connection to the device open between them.
//
// Thread-safety: one recursive mutex serialises whole synchronous transfers (up to 20 s each, the
// firmware upload without limit), the setters of the fields a request reads, the streaming steps of the
// derived streaming client and the destructor; a second caller waits. While it holds the mutex the client
// calls no host code except the error-log function. Cut and Resume take no lock: they are how another
// thread ends the transfer that holds it.
// Owner: the device object (directly, or through a Boost shared pointer for a dome's PTZ client).
// Non-copyable. Credentials are only ever handed to libcurl, never into a URL or a log text.
class CHttpClientBase {
public:
    // Option-mask bit numbers; the order of this list is the order in which ResetOptions restores.
    enum OptionBit : unsigned {
        OPT_URL = 0,
        OPT_USERNAME = 1,
        OPT_PASSWORD = 2,
        OPT_HTTPAUTH = 3,
        OPT_HEADER = 4,
        OPT_HTTPHEADER = 5,
        OPT_HTTPPOST = 6,
        OPT_CAPATH = 7,
        OPT_SSL_VERIFYPEER = 8,
        OPT_SSL_VERIFYHOST = 9,
        OPT_CAINFO = 10,
        OPT_NOSIGNAL = 11,
        OPT_POSTFIELDSIZE = 12,
        OPT_POSTFIELDS = 13,
        OPT_POST = 14,
        OPT_INFILESIZE = 15,
        OPT_UPLOAD = 16,
        OPT_NOPROGRESS = 17,
        OPT_XFERINFOFUNCTION = 18,
        OPT_XFERINFODATA = 19,
        OPT_TIMEOUT_MS = 20,
        OPT_EXPECT_100_TIMEOUT_MS = 21,
        OPT_LOW_SPEED_LIMIT = 24,
        OPT_LOW_SPEED_TIME = 25,
        OPT_TCP_KEEPALIVE = 28,
        OPT_TCP_KEEPIDLE = 29,
        OPT_TCP_KEEPINTVL = 30,
        OPT_COOKIEFILE = 32,
        OPT_FORBID_REUSE = 33,
        OPT_READFUNCTION = 36,
        OPT_READDATA = 37,
        OPT_WRITEFUNCTION = 38,
        OPT_WRITEDATA = 39,
        OPT_SEEKFUNCTION = 40,
        OPT_SEEKDATA = 41,
        OPT_CLOSESOCKETFUNCTION = 42,
        OPT_CLOSESOCKETDATA = 43,
        OPT_RTSP_STREAM_URI = 44,
        OPT_RTSP_REQUEST = 45,
    };

    // Sink wrapper for HRF_WITH_HEADERS: when a second response follows a finished header block (an
    // authentication challenge answered, say), it resets the inner sink, so the inner sink ends up with
    // the last response's header block and body only. Relies on libcurl handing each header line to the
    // write callback as one chunk. Same thread rules as any sink; embedded in the client.
    class CMultipleHeaderRemoval : public HttpClient::IDataBuffer {
    public:
        curl_write_callback GetWriteFunction() override;
        bool IsOverflow() override;
        void Reset() override;
        void Wrap(HttpClient::IDataBuffer* inner);

        static size_t WriteCallback(char* data, size_t size, size_t count, void* remover) noexcept;

    private:
        uint32_t m_state = 0;  // 0 initial, 1 a header block just ended, 2 a new response began
        HttpClient::IDataBuffer* m_inner = nullptr;  // not owned
    };

    static constexpr long kRequestTimeLimitMs = 20000;  // every synchronous request, whatever it asks
    // Bytes a device may send back to the firmware upload, which has no total time limit.
    static constexpr curl_off_t kUploadAnswerLimit = curl_off_t{4} << 20;

    CHttpClientBase(const std::string& host, const std::string& user, const std::string& password,
                    uint32_t port);
    virtual ~CHttpClientBase();
    CHttpClientBase(const CHttpClientBase&) = delete;
    CHttpClientBase& operator=(const CHttpClientBase&) = delete;

    // Replaces the connection data; waits for a request under way. Answers true.
    virtual bool SetConnection(const std::string& host, const std::string& user, const std::string& password,
                               uint32_t port, bool https);
    // A non-empty path verifies the device's certificate against that file and clears the record of an
    // earlier verification failure; with an empty one HTTPS requests do not verify the device.
    void SetTls(bool https, const std::string& certificatePath);
    // The device copies its error-log sink in; a client without one logs nothing.
    void SetLogSink(const NCErrorLogSink& sink);

    // scheme://host[:port]path; never carries credentials.
    std::string BuildUrl(const std::string& path) const;

    // One synchronous request: GET, or POST of the NUL-terminated body when one is given. True when
    // libcurl succeeded and the sink did not overflow, whatever the HTTP status. Without an easy handle
    // answers false and leaves result untouched.
    bool Request(const std::string& path, HttpClient::IDataBuffer* sink, HttpResult* result, const char* body,
                 uint32_t flags);
    // POST of the provider's body to the firmware-upgrade CGI: Digest only, no reuse, no total limit,
    // abandoned below 1 byte/s for 60 s. An answer beyond kUploadAnswerLimit, also one that libcurl
    // reads past without handing it to the sink, fails the upload as an overflow (code 27).
    bool UploadFirmware(HttpClient::IDataProvider* provider, HttpClient::IDataBuffer* sink, HttpResult* result);

    // From any thread: the synchronous request in flight ends within about a second, and every later one
    // answers at once without sending anything, both with libcurl's code 42, until Resume. Each
    // request keeps its own limits otherwise; the firmware upload and the streaming steps are not cut.
    void Cut();
    void Resume();
    bool IsCut() const { return m_cut.load(); }

    // True after a request with a result record ended with a rejected device certificate, until SetTls
    // with a certificate path.
    bool VerificationFailed() const;
    // Options set and not yet restored; 0 between requests.
    uint64_t OptionMask() const;
    // The easy handle, for the thread that drives a streaming transfer between two steps.
    CURL* GetEasyHandle() const { return m_handle; }

    static size_t DiscardWrite(char* data, size_t size, size_t count, void* userData) noexcept;
    // Progress callback of the firmware upload: ends the transfer once the answer outgrows its limit.
    static int BoundUploadAnswer(void* client, curl_off_t downloadTotal, curl_off_t downloaded,
                                 curl_off_t uploadTotal, curl_off_t uploaded) noexcept;
    // Progress callback of every synchronous request: ends the transfer once the client is cut.
    static int EndWhenCut(void* client, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                          curl_off_t uploaded) noexcept;

protected:
    // Puts the noted options back when a request is left, by whatever path.
    class COptionReset {
    public:
        explicit COptionReset(CHttpClientBase& client) : m_client(client) {}
        ~COptionReset() { m_client.ResetOptions(); }
        COptionReset(const COptionReset&) = delete;
        COptionReset& operator=(const COptionReset&) = delete;

    private:
        CHttpClientBase& m_client;
    };

    // Sets the request's options, noting each in the mask. timeLimitMs 0 means no total limit.
    void PrepareRequest(const std::string& path, HttpClient::IDataBuffer* sink, const char* body, long timeLimitMs,
                        uint32_t flags);
    bool CheckResult(CURLcode code, HttpClient::IDataBuffer* sink, HttpResult* result);
    void ResetOptions() noexcept;

    template <typename V>
    void SetOpt(OptionBit bit, CURLoption option, V value) {
        // A failing setopt leaves libcurl's default, which is what the request would get anyway.
        (void)curl_easy_setopt(m_handle, option, value);
        m_optionMask |= uint64_t{1} << bit;
    }

    // Guards every field below and every use of the easy handle outside a streaming owner's thread.
    mutable boost::recursive_mutex m_mutex;
    CURL* m_handle;                        // owned; null when creation failed
    NCErrorLogSink m_logSink;              // copy of the device's sink
    const std::string m_schemeBase = "http";
    std::string m_host;                    // device address as text
    std::string m_user;
    std::string m_password;
    uint32_t m_port;                       // 0: the scheme's default port
    uint8_t m_https = 0;
    uint8_t m_verificationFailed = 0;
    std::string m_certificatePath;         // trusted certificates for the device; empty: not verified
    std::string m_defaultCaInfo;           // libcurl's built-in CA bundle, restored after a CAINFO
    std::string m_defaultCaPath;           // libcurl's built-in CA directory, restored after a CAINFO
    std::string m_lastUrl;                 // of the latest request; used in log texts
    uint64_t m_optionMask = 0;
    CMultipleHeaderRemoval m_headerRemover;
    bool m_answerTooLong = false;          // set by BoundUploadAnswer during one upload
    std::atomic<bool> m_cut{false};        // set by Cut, cleared by Resume; read without the mutex
    // Seconds of HRF_LOW_SPEED_20S and HRF_LOW_SPEED_60S; only tests shorten them, to see the cut.
    long m_lowSpeedTime20s = 20;
    long m_lowSpeedTime60s = 60;

private:
    void Log(const std::string& text);
};
