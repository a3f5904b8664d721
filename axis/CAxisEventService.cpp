// The device's event service. One exchange, as the device answers it (SOAP 1.2, trimmed):
//   POST /vapix/services  Content-Type: application/soap+xml; charset=utf-8;
//        action="http://www.axis.com/vapix/ws/event1/GetEventInstances"
//   <SOAP-ENV:Body><aev:GetEventInstancesResponse><wstop:TopicSet>
//     <tns1:Device aev:NiceName="Device"> ... </tns1:Device> ...
//   </wstop:TopicSet></aev:GetEventInstancesResponse></SOAP-ENV:Body>
// The first query meets the device's Digest challenge (401) and answers it on the same connection; the
// challenge is saved, so later queries authorise their first request. A challenge that is not Digest,
// or one too long to read whole, is never answered:
//   WWW-Authenticate: Digest realm="AXIS_ACCC8E000000", nonce="...", opaque="...", qop="auth"
#include "CAxisEventService.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "CAxisCamera.h"
#include "httpda.h"
#include "soapEventBindingProxy.h"

namespace {

// Connect, single-write and single-read limits of a query, in seconds.
constexpr int kConnectSeconds = 5;
constexpr int kSendSeconds = 3;
constexpr int kReceiveSeconds = 5;
// What a device may send: the whole query, challenge and answer together, within the HTTP requests'
// fixed limit (a device that trickles bytes would otherwise hold the monitor thread, or a probing
// Connect the device mutex, without end), far more than a real topic set (31 KB recorded), and elements
// nested far deeper than a topic set's dozen levels but never so deep that the reader's descent could
// exhaust the querying thread's stack.
constexpr int kTransferSeconds = 20;
constexpr ULONG64 kMaxAnswerBytes = 4u * 1024u * 1024u;
constexpr unsigned kMaxNesting = 128;
constexpr int kSocketBufferBytes = 65536;
// Below glibc's initial mmap threshold: a context served by mmap raises the process's thresholds when it
// is freed, and every thread's arena then keeps far more (the context's sizes are set in the build).
static_assert(sizeof(struct soap) < 128 * 1024, "the SOAP context must stay below the mmap threshold");

using Clock = std::chrono::steady_clock;

// gSOAP's TLS writes go through OpenSSL's socket BIO, which cannot pass MSG_NOSIGNAL: a write to a
// connection that a cut shut down or the device reset would raise SIGPIPE, whose default ends the
// host. The signal is blocked on the querying thread alone for the length of the query (the host owns
// the process's dispositions), and one that the query raised is taken before it is unblocked.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        // Pending already (the caller blocks it): not ours to take.
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        m_blocked = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    }
    ~SigpipeBlock() {
        if (!m_blocked) return;
        const int savedErrno = errno;
        sigset_t pending;
        sigemptyset(&pending);
        if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        (void)pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
        errno = savedErrno;
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_blocked = false;
};

// The digest plug-in makes each client nonce from an unlocked static counter: two devices answering
// challenges at once would race on it.
boost::mutex& ClientNonceMutex() {
    static boost::mutex mutex;
    return mutex;
}

// gSOAP's context set-up initialises OpenSSL once through an unlocked static flag: two devices making
// their first proxies at once would race on it, so it is done once here before any proxy.
void InitialiseTlsOnce() {
    static std::once_flag once;
    std::call_once(once, [] { soap_ssl_init(); });
}

bool IsAuthorization(const char* key) {
    return key != nullptr && (std::strcmp(key, "Authorization") == 0 || std::strcmp(key, "Proxy-Authorization") == 0);
}

bool IsChallenge(const char* key) {
    return key != nullptr && (soap_tag_cmp(key, "WWW-Authenticate") == 0 || soap_tag_cmp(key, "Proxy-Authenticate") == 0);
}

bool IsDigest(const char* value) { return value != nullptr && soap_tag_cmp(value, "Digest *") == 0; }

// A gSOAP time limit for what is left of the query: at most limit seconds, in microseconds (negative,
// as gSOAP reads them), never 0 (which gSOAP reads as no limit).
int TimeLimit(int limitSeconds, Clock::duration left) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    const long long bounded = std::max<long long>(1, std::min<long long>(micros, limitSeconds * 1000000LL));
    return -static_cast<int>(bounded);
}

void FreeText(char** text) {
    std::free(*text);
    *text = nullptr;
}

// The seven saved texts are the plug-in's malloc copies; this frees them without touching a context.
void FreeDigestTexts(http_da_info* info) {
    FreeText(&info->authrealm);
    FreeText(&info->userid);
    FreeText(&info->passwd);
    FreeText(&info->nonce);
    FreeText(&info->opaque);
    FreeText(&info->qop);
    FreeText(&info->alg);
}

}  // namespace

struct CAxisEventService::Impl {
    // One query at a time; a second is skipped.
    boost::mutex queryMutex;

    // Guards the four fields below: the query publishes its proxy's socket here so that Cut can shut
    // it down from another thread without touching the gSOAP context.
    mutable boost::mutex slotMutex;
    bool inFlight = false;
    // Cut or Close ran since the last Resume: the query in flight fails, and every later one ends at
    // once, so a cut that lands just before a query or between two is not lost.
    bool stopRequested = false;
    bool releaseRequested = false;  // Close ran during the query in flight: it releases the credentials
    SOAP_SOCKET socket = SOAP_INVALID_SOCKET;

    // The query thread alone touches these (under queryMutex).
    std::string certificatePath;  // copy of the certificate file path of the last query
    http_da_info digest{};        // saved credentials and the last challenge's values
    bool noDigestSaved = true;
    // The next nonce count for the saved nonce: a device that checks for replays refuses a count it
    // has seen, so each query goes on where the last one ended instead of at the plug-in's start.
    unsigned long nonceCount = 0;

    // The end of the query in flight: every connect, write and read waits at most until then.
    Clock::time_point deadline;
    // The last response brought a Digest challenge that the plug-in read whole; only that is answered.
    bool digestChallenge = false;

    // gSOAP's own functions, wrapped: the socket functions so the slot knows the socket in use and the
    // query keeps its one limit, the header functions so that credentials only ever go as Digest.
    SOAP_SOCKET (*open)(struct soap*, const char*, const char*, int) = nullptr;
    int (*closeSocket)(struct soap*, SOAP_SOCKET) = nullptr;
    int (*send)(struct soap*, const char*, size_t) = nullptr;
    size_t (*recv)(struct soap*, char*, size_t) = nullptr;
    int (*parseHeader)(struct soap*, const char*, const char*) = nullptr;  // the digest plug-in's
    int (*postHeader)(struct soap*, const char*, const char*) = nullptr;   // the digest plug-in's
    int (*wireHeader)(struct soap*, const char*, const char*) = nullptr;   // gSOAP's, below the plug-in

    Clock::duration Left() const { return deadline - Clock::now(); }

    // gSOAP calls the two hooks from its own code: nothing may unwind through it.
    static SOAP_SOCKET OpenHook(struct soap* soap, const char* endpoint, const char* host, int port) noexcept {
        try {
            return Open(soap, endpoint, host, port);
        } catch (...) {
            soap->error = SOAP_TCP_ERROR;
            return SOAP_INVALID_SOCKET;
        }
    }

    static SOAP_SOCKET Open(struct soap* soap, const char* endpoint, const char* host, int port) {
        Impl* self = static_cast<Impl*>(soap->user);
        {
            boost::mutex::scoped_lock lock(self->slotMutex);
            if (self->stopRequested || self->Left() <= Clock::duration::zero()) {
                soap->error = SOAP_TCP_ERROR;
                return SOAP_INVALID_SOCKET;
            }
        }
        // Bounds the TLS handshake too.
        soap->connect_timeout = TimeLimit(kConnectSeconds, self->Left());
        const SOAP_SOCKET socket = self->open(soap, endpoint, host, port);
        boost::mutex::scoped_lock lock(self->slotMutex);
        self->socket = socket;
        if (self->stopRequested && soap_valid_socket(socket)) (void)::shutdown(socket, SHUT_RDWR);
        return socket;
    }

    static int SendHook(struct soap* soap, const char* data, size_t length) noexcept {
        Impl* self = static_cast<Impl*>(soap->user);
        const Clock::duration left = self->Left();
        if (left <= Clock::duration::zero()) return SOAP_EOF;
        soap->send_timeout = TimeLimit(kSendSeconds, left);
        return self->send(soap, data, length);
    }

    static size_t RecvHook(struct soap* soap, char* data, size_t length) noexcept {
        Impl* self = static_cast<Impl*>(soap->user);
        const Clock::duration left = self->Left();
        if (left <= Clock::duration::zero()) return 0;
        soap->recv_timeout = TimeLimit(kReceiveSeconds, left);
        return self->recv(soap, data, length);
    }

    // Each header of a response. A challenge is handed to the digest plug-in only while no Digest
    // challenge of this response has been read, so a Basic one beside it cannot replace its realm.
    static int ParseHeaderHook(struct soap* soap, const char* key, const char* value) noexcept {
        Impl* self = static_cast<Impl*>(soap->user);
        if (!IsChallenge(key)) return self->parseHeader(soap, key, value);
        if (self->digestChallenge) return SOAP_OK;
        http_da_data* data = Plugin(soap);
        if (!IsDigest(value) || data == nullptr) return self->parseHeader(soap, key, value);
        // Read afresh: neither a Basic realm before it nor the nonce of restored credentials counts.
        soap->authrealm = nullptr;
        data->nonce = nullptr;
        const int result = self->parseHeader(soap, key, value);
        // gSOAP cuts attribute values to its short buffer: a cut realm or nonce is no challenge to answer.
        const size_t cut = sizeof(soap->tmpbuf) - 1;
        self->digestChallenge = result == SOAP_OK && soap->authrealm != nullptr && data->nonce != nullptr &&
                                std::strlen(soap->authrealm) < cut && std::strlen(data->nonce) < cut;
        return result;
    }

    static int PostHeaderHook(struct soap* soap, const char* key, const char* value) noexcept {
        Impl* self = static_cast<Impl*>(soap->user);
        if (!IsAuthorization(key)) return self->postHeader(soap, key, value);
        try {
            boost::mutex::scoped_lock lock(ClientNonceMutex());
            return self->postHeader(soap, key, value);
        } catch (...) {
            return soap->error = SOAP_EOM;
        }
    }

    // What the digest plug-in passes on: it hands gSOAP's Basic authorisation through unchanged when
    // it has no challenge to answer, and a password never goes in clear text.
    static int WireHeaderHook(struct soap* soap, const char* key, const char* value) noexcept {
        Impl* self = static_cast<Impl*>(soap->user);
        if (IsAuthorization(key) && !IsDigest(value)) return SOAP_OK;
        return self->wireHeader(soap, key, value);
    }

    static int CloseSocketHook(struct soap* soap, SOAP_SOCKET socket) noexcept {
        Impl* self = static_cast<Impl*>(soap->user);
        try {
            // Forgotten before it is closed, so Cut never shuts down a number the system hands out again.
            boost::mutex::scoped_lock lock(self->slotMutex);
            if (self->socket == socket) self->socket = SOAP_INVALID_SOCKET;
        } catch (...) {
            // A lock that cannot be taken leaves the record; the socket is closed all the same.
        }
        return self->closeSocket(soap, socket);
    }

    // From another thread: the query in flight fails at its next socket operation and later ones end
    // at once until Resume; with release the query in flight also gives its credentials up when it ends.
    void Interrupt(bool release) {
        boost::mutex::scoped_lock lock(slotMutex);
        stopRequested = true;
        if (!inFlight) return;
        releaseRequested = releaseRequested || release;
        if (soap_valid_socket(socket)) (void)::shutdown(socket, SHUT_RDWR);
    }

    void Release(struct soap* soap) {
        if (soap != nullptr) http_da_release(soap, &digest);  // clears the context's fields as well
        FreeDigestTexts(&digest);
        noDigestSaved = true;
        nonceCount = 0;
    }

    static http_da_data* Plugin(struct soap* soap) {
        return static_cast<http_da_data*>(soap_lookup_plugin(soap, http_da_id));
    }

    void Restore(struct soap* soap) {
        http_da_restore(soap, &digest);
        if (http_da_data* data = Plugin(soap)) data->nc = nonceCount;
    }

    // After a query that keeps the credentials: remember where the nonce count stands.
    void KeepNonceCount(struct soap* soap) {
        if (noDigestSaved) return;
        if (http_da_data* data = Plugin(soap)) nonceCount = data->nc;
    }

    // The proxy's context after a 401: answer the challenge from now on with the device's credentials.
    void SaveChallenge(struct soap* soap, const Settings& settings) {
        // The challenge's realm lives in the context; copy it before the old texts go.
        const std::string realm = soap->authrealm != nullptr ? soap->authrealm : "";
        // Saved into fresh texts before the old ones go: a challenge that is not Digest leaves the
        // plug-in's nonce pointing at the restored texts, which http_da_save copies.
        http_da_info fresh{};
        http_da_save(soap, &fresh, realm.c_str(), settings.user.c_str(), settings.password.c_str());
        FreeDigestTexts(&digest);
        digest = fresh;
        // The context and the plug-in now read only the texts kept here.
        http_da_restore(soap, &digest);
        noDigestSaved = false;
    }
};

namespace {

// Literal texts of a response's topic set; false when it has none.
bool TopicTexts(const _ns1__GetEventInstancesResponse& response, std::vector<std::string>* texts) {
    if (response.wstop__TopicSet == nullptr) return false;
    texts->clear();
    for (const char* text : response.wstop__TopicSet->__any) {
        if (text != nullptr) texts->emplace_back(text);
    }
    return true;
}

}  // namespace

CAxisEventService::CAxisEventService() : m_impl(std::make_unique<Impl>()) {}

CAxisEventService::~CAxisEventService() { FreeDigestTexts(&m_impl->digest); }

bool CAxisEventService::Query(const Settings& settings, const TopicHandler& onTopics) {
    // Before the proxy: its destruction may still write (TLS close-notify).
    const SigpipeBlock sigpipe;
    Impl& impl = *m_impl;
    boost::mutex::scoped_lock query(impl.queryMutex, boost::try_to_lock);
    if (!query.owns_lock()) return true;
    {
        boost::mutex::scoped_lock lock(impl.slotMutex);
        // A cut since the last Connect: nothing is sent and the saved credentials stay as they are.
        if (impl.stopRequested) return true;
        impl.inFlight = true;
        impl.releaseRequested = false;
        impl.socket = SOAP_INVALID_SOCKET;
    }
    // Whatever happens below, the slot is empty again when the query ends.
    struct SlotGuard {
        Impl& impl;
        ~SlotGuard() {
            boost::mutex::scoped_lock lock(impl.slotMutex);
            impl.inFlight = false;
            impl.releaseRequested = false;
        }
    } slotGuard{impl};
    impl.deadline = Clock::now() + std::chrono::seconds(kTransferSeconds);

    InitialiseTlsOnce();
    // Keep-alive lets the answer to a challenge reuse the connection; UTF-8 texts stay UTF-8.
    std::unique_ptr<EventBindingProxy> proxy(
        new (std::nothrow) EventBindingProxy(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING, SOAP_IO_KEEPALIVE));
    if (!proxy || proxy->soap == nullptr) return true;
    struct soap* soap = proxy->soap;
    soap->connect_timeout = kConnectSeconds;
    soap->send_timeout = kSendSeconds;
    soap->recv_timeout = kReceiveSeconds;
    soap->transfer_timeout = kTransferSeconds;
    soap->recv_maxlength = kMaxAnswerBytes;
    soap->maxlevel = kMaxNesting;
    // Plain writes to a connection that is gone answer EPIPE instead of raising SIGPIPE.
    soap->socket_flags = MSG_NOSIGNAL;
    // The context's own buffer is small; the kernel's socket buffers keep gSOAP's usual size.
    soap->sndbuf = kSocketBufferBytes;
    soap->rcvbuf = kSocketBufferBytes;
    soap->user = &impl;
    impl.open = soap->fopen;
    impl.closeSocket = soap->fclosesocket;
    impl.send = soap->fsend;
    impl.recv = soap->frecv;
    soap->fopen = &Impl::OpenHook;
    soap->fclosesocket = &Impl::CloseSocketHook;
    soap->fsend = &Impl::SendHook;
    soap->frecv = &Impl::RecvHook;

    impl.certificatePath = settings.certificateFile;
    if (!impl.certificatePath.empty()) {
        // Loads the file at once, also for plain HTTP: a file that cannot be read means no request.
        if (soap_ssl_client_context(soap, SOAP_SSL_DEFAULT, nullptr, nullptr, impl.certificatePath.c_str(),
                                    nullptr, nullptr) != SOAP_OK) {
            return false;
        }
    }
    if (soap_register_plugin(soap, http_da) != SOAP_OK) return true;
    http_da_data* plugin = Impl::Plugin(soap);
    if (plugin == nullptr) return true;
    impl.parseHeader = soap->fparsehdr;
    impl.postHeader = soap->fposthdr;
    impl.wireHeader = plugin->fposthdr;
    soap->fparsehdr = &Impl::ParseHeaderHook;
    soap->fposthdr = &Impl::PostHeaderHook;
    plugin->fposthdr = &Impl::WireHeaderHook;

    if (!impl.noDigestSaved) impl.Restore(soap);

    std::vector<std::string> texts;
    bool gotTopics = false;
    bool answered = false;  // the first call went through (with or without a topic set)
    try {
        {
            _ns1__GetEventInstances request;
            _ns1__GetEventInstancesResponse response;
            impl.digestChallenge = false;
            answered = proxy->GetEventInstances(settings.endpoint.c_str(), nullptr, &request, response) == SOAP_OK;
            if (answered) {
                gotTopics = TopicTexts(response, &texts);
            } else if ((soap->status == 401 || soap->error == 401) && impl.digestChallenge) {
                // Only a challenge read whole as Digest is answered; any other 401 ends the query.
                impl.SaveChallenge(soap, settings);  // sets the context's user and password too
                _ns1__GetEventInstancesResponse second;
                impl.digestChallenge = false;
                if (proxy->GetEventInstances(settings.endpoint.c_str(), nullptr, &request, second) == SOAP_OK) {
                    gotTopics = TopicTexts(second, &texts);
                }
            }
        }
        if (gotTopics) {
            // The read answer is copied out: free it before the registration's own allocations.
            soap_destroy(soap);
            soap_end(soap);
            onTopics(texts);
        }
    } catch (...) {
        // The topic registration reports nothing; a failure of memory ends this query only.
        answered = false;
        gotTopics = false;
    }
    // A failed first call that brought no topic set, even after a challenge, keeps no credentials.
    if (!answered && !gotTopics && !impl.noDigestSaved) impl.Release(soap);

    impl.KeepNonceCount(soap);
    bool release = false;
    {
        boost::mutex::scoped_lock lock(impl.slotMutex);
        release = impl.releaseRequested;
    }
    if (release && !impl.noDigestSaved) impl.Release(soap);
    return true;
}

void CAxisEventService::Cut() { m_impl->Interrupt(false); }

void CAxisEventService::Close() { m_impl->Interrupt(true); }

void CAxisEventService::Resume() {
    boost::mutex::scoped_lock lock(m_impl->slotMutex);
    m_impl->stopRequested = false;
}

bool CAxisEventService::DigestSaved() const {
    boost::mutex::scoped_lock lock(m_impl->queryMutex);
    return !m_impl->noDigestSaved;
}

// ---- The camera's side ----

bool CAxisCamera::QueryEventInstances() {
    CAxisEventService::Settings settings;
    settings.endpoint = m_mainClient->BuildUrl("/vapix/services");
    settings.certificateFile = GetSecureConnParam();
    settings.user = User();
    settings.password = Password();
    return m_eventService->Query(settings,
                                 [this](const std::vector<std::string>& texts) { ParseEventInstances(texts); });
}
