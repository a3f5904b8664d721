// The device's event service. One exchange, as the device answers it (SOAP 1.2, trimmed):
//   POST /vapix/services  Content-Type: application/soap+xml; charset=utf-8;
//        action="http://www.axis.com/vapix/ws/event1/GetEventInstances"
//   <SOAP-ENV:Body><aev:GetEventInstancesResponse><wstop:TopicSet>
//     <tns1:Device aev:NiceName="Device"> ... </tns1:Device> ...
//   </wstop:TopicSet></aev:GetEventInstancesResponse></SOAP-ENV:Body>
// The first query meets the device's Digest challenge (401) and answers it on the same connection; the
// challenge is saved, so later queries authorise their first request.
#include "CAxisEventService.h"

#include <sys/socket.h>

#include <cstdlib>
#include <new>

#include "CAxisCamera.h"
#include "httpda.h"
#include "soapEventBindingProxy.h"

namespace {

// Connect, single-write and single-read limits of a query, in seconds.
constexpr int kConnectSeconds = 5;
constexpr int kSendSeconds = 3;
constexpr int kReceiveSeconds = 5;
// What a device may send: a whole answer within the HTTP requests' fixed limit (a device that trickles
// bytes would otherwise hold the monitor thread without end), far more than a real topic set (31 KB
// recorded), and elements nested far deeper than a topic set's dozen levels but never so deep that the
// reader's descent could exhaust the querying thread's stack.
constexpr int kTransferSeconds = 20;
constexpr ULONG64 kMaxAnswerBytes = 4u * 1024u * 1024u;
constexpr unsigned kMaxNesting = 128;
constexpr int kSocketBufferBytes = 65536;
// Below glibc's initial mmap threshold: a context served by mmap raises the process's thresholds when it
// is freed, and every thread's arena then keeps far more (the context's sizes are set in the build).
static_assert(sizeof(struct soap) < 128 * 1024, "the SOAP context must stay below the mmap threshold");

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

    // Guards the three fields below: the query publishes its proxy's socket here so that Cut can shut
    // it down from another thread without touching the gSOAP context.
    mutable boost::mutex slotMutex;
    bool inFlight = false;
    bool closeRequested = false;  // Cut or Close ran during the query in flight
    bool releaseRequested = false;  // Close ran: the query releases the credentials when it ends
    SOAP_SOCKET socket = SOAP_INVALID_SOCKET;

    // The query thread alone touches these (under queryMutex).
    std::string certificatePath;  // copy of the certificate file path of the last query
    http_da_info digest{};        // saved credentials and the last challenge's values
    bool noDigestSaved = true;
    // The next nonce count for the saved nonce: a device that checks for replays refuses a count it
    // has seen, so each query goes on where the last one ended instead of at the plug-in's start.
    unsigned long nonceCount = 0;

    // gSOAP's own socket functions, wrapped so the slot knows the socket in use.
    SOAP_SOCKET (*open)(struct soap*, const char*, const char*, int) = nullptr;
    int (*closeSocket)(struct soap*, SOAP_SOCKET) = nullptr;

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
            if (self->closeRequested) {
                soap->error = SOAP_TCP_ERROR;
                return SOAP_INVALID_SOCKET;
            }
        }
        const SOAP_SOCKET socket = self->open(soap, endpoint, host, port);
        boost::mutex::scoped_lock lock(self->slotMutex);
        self->socket = socket;
        if (self->closeRequested && soap_valid_socket(socket)) (void)::shutdown(socket, SHUT_RDWR);
        return socket;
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

    // From another thread: the query in flight fails at its next socket operation; with release it
    // also gives its credentials up when it ends.
    void Interrupt(bool release) {
        boost::mutex::scoped_lock lock(slotMutex);
        if (!inFlight) return;
        closeRequested = true;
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
    Impl& impl = *m_impl;
    boost::mutex::scoped_lock query(impl.queryMutex, boost::try_to_lock);
    if (!query.owns_lock()) return true;

    // Keep-alive lets the answer to a challenge reuse the connection; UTF-8 texts stay UTF-8.
    std::unique_ptr<EventBindingProxy> proxy(
        new (std::nothrow) EventBindingProxy(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING, SOAP_IO_KEEPALIVE));
    if (!proxy || proxy->soap == nullptr) return true;
    struct soap* soap = proxy->soap;
    soap->connect_timeout = kConnectSeconds;
    soap->send_timeout = kSendSeconds;
    soap->recv_timeout = kReceiveSeconds;
    // A query cut while it sends (Disconnect shuts its socket down) must fail, not raise SIGPIPE.
    soap->socket_flags = MSG_NOSIGNAL;
    soap->transfer_timeout = kTransferSeconds;
    soap->recv_maxlength = kMaxAnswerBytes;
    soap->maxlevel = kMaxNesting;
    // The context's own buffer is small; the kernel's socket buffers keep gSOAP's usual size.
    soap->sndbuf = kSocketBufferBytes;
    soap->rcvbuf = kSocketBufferBytes;
    soap->user = &impl;
    impl.open = soap->fopen;
    impl.closeSocket = soap->fclosesocket;
    soap->fopen = &Impl::OpenHook;
    soap->fclosesocket = &Impl::CloseSocketHook;

    impl.certificatePath = settings.certificateFile;
    if (!impl.certificatePath.empty()) {
        // Loads the file at once, also for plain HTTP: a file that cannot be read means no request.
        if (soap_ssl_client_context(soap, SOAP_SSL_DEFAULT, nullptr, nullptr, impl.certificatePath.c_str(),
                                    nullptr, nullptr) != SOAP_OK) {
            return false;
        }
    }
    if (soap_register_plugin(soap, http_da) != SOAP_OK) return true;

    {
        boost::mutex::scoped_lock lock(impl.slotMutex);
        impl.inFlight = true;
        impl.closeRequested = false;
        impl.releaseRequested = false;
        impl.socket = SOAP_INVALID_SOCKET;
    }
    // Whatever happens below, the slot is empty again before the proxy goes.
    struct SlotGuard {
        Impl& impl;
        ~SlotGuard() {
            boost::mutex::scoped_lock lock(impl.slotMutex);
            impl.inFlight = false;
            impl.closeRequested = false;
            impl.releaseRequested = false;
        }
    } slotGuard{impl};

    if (!impl.noDigestSaved) impl.Restore(soap);

    std::vector<std::string> texts;
    bool gotTopics = false;
    bool answered = false;  // the first call went through (with or without a topic set)
    try {
        {
            _ns1__GetEventInstances request;
            _ns1__GetEventInstancesResponse response;
            answered = proxy->GetEventInstances(settings.endpoint.c_str(), nullptr, &request, response) == SOAP_OK;
            if (answered) {
                gotTopics = TopicTexts(response, &texts);
            } else if (soap->status == 401 || soap->error == 401) {
                impl.SaveChallenge(soap, settings);  // sets the context's user and password too
                _ns1__GetEventInstancesResponse second;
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
