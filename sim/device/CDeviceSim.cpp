#include "CDeviceSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace devicesim {
namespace {

constexpr unsigned kNonceTimeoutSeconds = 300;
// Nonce-count records for the Digest replay checks. Each challenge takes a slot by its nonce's hash, and
// a later challenge that lands on the slot of a nonce a client saved makes that nonce stale. The hash
// is an xor of the nonce's hex characters, so a power-of-two table uses only about a tenth of its
// slots (4096 slots: one reuse in 150 met a stale nonce after three other challenges); a prime spreads
// them over all. The table is allocated, not cleared: only the slots used become resident.
constexpr unsigned kNonceSlots = 65521;

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    headers->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

MHD_Result QueueText(MHD_Connection* connection, unsigned status, const std::string& text) {
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    const MHD_Result r = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return r;
}

const char kUnauthorisedBody[] = "<HTML><HEAD><TITLE>401 Unauthorized</TITLE></HEAD></HTML>\n";

}  // namespace

// Per request, from the raw URI (libmicrohttpd hands the handler the path without its query).
struct CDeviceSim::RequestContext {
    std::string target;
    size_t logIndex = 0;
    bool started = false;
    bool rejected = false;  // answered with 401 or 404
    bool found = false;     // a route matched
    bool checked = false;   // authentication and route looked at
    AuthMode auth = AuthMode::None;
    SimAnswer answer;
    SimRequest request;  // what a responder sees, also when the log keeps nothing
};

struct CDeviceSim::StreamReader {
    CDeviceSim* sim;
    std::shared_ptr<CStreamFeed> feed;
};

// A hostile device's answer: the same bytes over and over until the client gives up. It does end
// with a broken connection after a quarter GiB, so a client without bounds fails its test instead of
// exhausting the machine.
struct CDeviceSim::EndlessReader {
    static constexpr uint64_t kSafetyLimit = uint64_t{256} << 20;
    CDeviceSim* sim;
    std::string body;  // never empty
    size_t offset = 0;
    uint64_t sent = 0;
};

std::string SimRequest::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return std::string();
}

bool SimRequest::HasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

CDeviceSim::CDeviceSim(SimOptions options) : m_options(std::move(options)) {}

CDeviceSim::~CDeviceSim() { Stop(); }

bool CDeviceSim::IsHttps() const { return !m_options.certFile.empty() && !m_options.keyFile.empty(); }

bool CDeviceSim::Start() {
    if (m_daemon) return true;
    m_stopping = false;
    std::random_device random;
    m_nonceSeed.clear();
    m_opaque.clear();
    for (int i = 0; i < 32; ++i) m_nonceSeed.push_back(static_cast<char>('a' + random() % 26));
    for (int i = 0; i < 16; ++i) m_opaque.push_back(static_cast<char>('a' + random() % 26));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // poll() rather than select(): a process with many servers has descriptors above FD_SETSIZE.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL;
    if (m_options.errorLog) flags |= MHD_USE_ERROR_LOG;
    if (IsHttps()) {
        if (!ReadFile(m_options.certFile, &m_certPem) || !ReadFile(m_options.keyFile, &m_keyPem)) return false;
        flags |= MHD_USE_TLS;
        m_daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &CDeviceSim::OnRequest, this, MHD_OPTION_SOCK_ADDR, &address,
            MHD_OPTION_URI_LOG_CALLBACK, &CDeviceSim::OnUri, this, MHD_OPTION_NOTIFY_COMPLETED,
            &CDeviceSim::OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION, &CDeviceSim::OnConnection, this,
            MHD_OPTION_DIGEST_AUTH_RANDOM, m_nonceSeed.size(), m_nonceSeed.data(), MHD_OPTION_NONCE_NC_SIZE,
            kNonceSlots, MHD_OPTION_HTTPS_MEM_CERT, m_certPem.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
            m_keyPem.c_str(), MHD_OPTION_END);
    } else {
        m_daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &CDeviceSim::OnRequest, this, MHD_OPTION_SOCK_ADDR, &address,
            MHD_OPTION_URI_LOG_CALLBACK, &CDeviceSim::OnUri, this, MHD_OPTION_NOTIFY_COMPLETED,
            &CDeviceSim::OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION, &CDeviceSim::OnConnection, this,
            MHD_OPTION_DIGEST_AUTH_RANDOM, m_nonceSeed.size(), m_nonceSeed.data(), MHD_OPTION_NONCE_NC_SIZE,
            kNonceSlots, MHD_OPTION_END);
    }
    if (!m_daemon) return false;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : 0;
    return m_port != 0;
}

void CDeviceSim::Stop() {
    if (!m_daemon) return;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopSignal.notify_all();
    MHD_stop_daemon(m_daemon);  // joins every connection thread
    m_daemon = nullptr;
}

uint16_t CDeviceSim::Port() const { return m_port; }

void CDeviceSim::SetRoute(const std::string& method, const std::string& target, const SimAnswer& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[{method, target}] = answer;
}

void CDeviceSim::LoadPersona(const DevicePersona& persona) {
    for (const SimRoute& r : persona.routes) SetRoute(r.method, r.target, r.answer);
}

void CDeviceSim::ClearRoutes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.clear();
}

std::vector<SimRequest> CDeviceSim::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void CDeviceSim::ClearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

bool CDeviceSim::WaitForRequests(size_t n, std::chrono::milliseconds timeout, bool complete) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_logChanged.wait_for(lock, timeout, [&] {
        if (m_log.size() < n) return false;
        if (!complete) return true;
        for (const SimRequest& r : m_log)
            if (!r.complete) return false;
        return true;
    });
}

uint64_t CDeviceSim::Connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool CDeviceSim::FindRoute(const std::string& method, const std::string& target, SimAnswer* answer) const {
    const std::string path = target.substr(0, target.find('?'));
    for (const std::string& t : {target, path})
        for (const std::string& m : {method, std::string()}) {
            auto it = m_routes.find({m, t});
            if (it != m_routes.end()) {
                *answer = it->second;
                return true;
            }
        }
    return false;
}

uint64_t CDeviceSim::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::map<int, uint64_t> CDeviceSim::StatusCounts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statuses;
}

void CDeviceSim::SetStatus(size_t index, int status) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_statuses[status];
        if (index < m_log.size()) {
            m_log[index].status = status;
            m_log[index].answered = SimRequest::Clock::now();
        }
    }
    m_logChanged.notify_all();
}

bool CDeviceSim::Sleep(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return !m_stopSignal.wait_for(lock, delay, [this] { return m_stopping.load(); });
}

void* CDeviceSim::OnUri(void*, const char* uri, MHD_Connection*) {
    auto* ctx = new RequestContext;  // owned by libmicrohttpd's request until OnCompleted
    ctx->target = uri ? uri : "";
    return ctx;
}

void CDeviceSim::OnCompleted(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    auto* self = static_cast<CDeviceSim*>(cls);
    auto* ctx = static_cast<RequestContext*>(*context);
    if (!ctx) return;
    if (ctx->started) {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (ctx->logIndex < self->m_log.size()) self->m_log[ctx->logIndex].complete = true;
    }
    self->m_logChanged.notify_all();
    delete ctx;
    *context = nullptr;
}

void CDeviceSim::OnConnection(void* cls, MHD_Connection*, void** socketContext, MHD_ConnectionNotificationCode code) {
    if (code != MHD_CONNECTION_NOTIFY_STARTED) return;
    auto* self = static_cast<CDeviceSim*>(cls);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    *socketContext = reinterpret_cast<void*>(static_cast<uintptr_t>(++self->m_connections));
}

bool CDeviceSim::Authorised(MHD_Connection* connection, AuthMode mode, MHD_Result* result) {
    const char* realm = m_options.realm.c_str();
    switch (mode) {
        case AuthMode::None:
            return true;
        case AuthMode::Basic: {
            char* password = nullptr;
            char* user = MHD_basic_auth_get_username_password(connection, &password);
            const bool ok = user && password && m_options.user == user && m_options.password == password;
            if (user) MHD_free(user);
            if (password) MHD_free(password);
            if (ok) return true;
            MHD_Response* response = MHD_create_response_from_buffer(
                sizeof kUnauthorisedBody - 1, const_cast<char*>(kUnauthorisedBody), MHD_RESPMEM_PERSISTENT);
            *result = response ? MHD_queue_basic_auth_fail_response(connection, realm, response) : MHD_NO;
            if (response) MHD_destroy_response(response);
            return false;
        }
        case AuthMode::Digest: {
            int check = MHD_NO;
            char* user = MHD_digest_auth_get_username(connection);
            if (user) {
                check = MHD_digest_auth_check2(connection, realm, m_options.user.c_str(), m_options.password.c_str(),
                                               kNonceTimeoutSeconds, MHD_DIGEST_ALG_MD5);
                MHD_free(user);
            }
            if (check == MHD_YES) return true;
            MHD_Response* response = MHD_create_response_from_buffer(
                sizeof kUnauthorisedBody - 1, const_cast<char*>(kUnauthorisedBody), MHD_RESPMEM_PERSISTENT);
            *result = response ? MHD_queue_auth_fail_response2(connection, realm, m_opaque.c_str(), response,
                                                               check == MHD_INVALID_NONCE ? MHD_YES : MHD_NO,
                                                               MHD_DIGEST_ALG_MD5)
                               : MHD_NO;
            if (response) MHD_destroy_response(response);
            return false;
        }
    }
    return true;
}

MHD_Result CDeviceSim::OnRequest(void* cls, MHD_Connection* connection, const char*, const char* method,
                                 const char*, const char* uploadData, size_t* uploadDataSize, void** context) {
    auto* self = static_cast<CDeviceSim*>(cls);
    auto* ctx = static_cast<RequestContext*>(*context);
    if (!ctx) return MHD_NO;

    if (!ctx->started) {
        ctx->started = true;
        SimRequest request;
        request.method = method ? method : "";
        request.target = ctx->target;
        request.arrived = SimRequest::Clock::now();
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &request.headers);
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (info) request.connection = reinterpret_cast<uintptr_t>(info->socket_context);
        bool found = false;
        AuthMode auth = self->m_options.auth;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            ++self->m_requests;
            ctx->logIndex = self->m_options.keepLog ? self->m_log.size() : std::numeric_limits<size_t>::max();
            if (self->m_options.keepLog) self->m_log.push_back(request);
            found = self->FindRoute(request.method, request.target, &ctx->answer);
        }
        if (found && ctx->answer.respond) ctx->request = request;
        self->m_logChanged.notify_all();
        if (found && ctx->answer.auth) auth = *ctx->answer.auth;
        ctx->found = found;
        ctx->auth = auth;
        // A request with a body is challenged before its body, as a device does, so the client never
        // sends a body it would have to rewind; libmicrohttpd then closes the connection. Without a body
        // the answer waits for the end of the request, which keeps the connection open.
        const bool body = !request.Header("Content-Length").empty() && request.Header("Content-Length") != "0";
        if ((body || request.HasHeader("Transfer-Encoding")) && !ctx->answer.respond) {
            ctx->checked = true;  // a Digest answer may be checked once only
            return self->Reject(connection, ctx);
        }
        return MHD_YES;
    }

    if (*uploadDataSize != 0) {
        if (!ctx->rejected) {
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                if (ctx->logIndex < self->m_log.size()) self->m_log[ctx->logIndex].body.append(uploadData, *uploadDataSize);
            }
            if (ctx->answer.respond) ctx->request.body.append(uploadData, *uploadDataSize);
            if (ctx->answer.upload) ctx->answer.upload->Append(uploadData, *uploadDataSize);
            self->m_logChanged.notify_all();
        }
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (ctx->rejected) return MHD_YES;  // already answered
    if (!ctx->checked) {
        ctx->checked = true;
        const MHD_Result r = self->Reject(connection, ctx);
        if (ctx->rejected || r != MHD_YES) return r;
    }
    return self->Answer(connection, ctx);
}

MHD_Result CDeviceSim::Reject(MHD_Connection* connection, RequestContext* ctx) {
    MHD_Result result = MHD_NO;
    if (!Authorised(connection, ctx->auth, &result)) {
        ctx->rejected = true;
        SetStatus(ctx->logIndex, MHD_HTTP_UNAUTHORIZED);
        return result;
    }
    if (!ctx->found) {
        ctx->rejected = true;
        SetStatus(ctx->logIndex, MHD_HTTP_NOT_FOUND);
        return QueueText(connection, MHD_HTTP_NOT_FOUND, "404 Not Found\r\n");
    }
    return MHD_YES;
}

MHD_Result CDeviceSim::Answer(MHD_Connection* connection, RequestContext* ctx) {
    if (ctx->answer.respond) {
        SimAnswer decided = ctx->answer.respond(ctx->request);
        decided.respond = nullptr;
        ctx->answer = std::move(decided);
    }
    const SimAnswer& answer = ctx->answer;
    if (answer.stall) {
        Sleep(std::chrono::hours(24));
        return MHD_NO;
    }
    if (answer.delayMs > 0 && !Sleep(std::chrono::milliseconds(answer.delayMs))) return MHD_NO;

    MHD_Response* response = nullptr;
    if (answer.stream) {
        answer.stream->AddReader();
        auto* reader = new StreamReader{this, answer.stream};  // freed by FreeStream
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &CDeviceSim::ReadStream, reader,
                                                     &CDeviceSim::FreeStream);
        if (!response) delete reader;
    } else if (answer.endless) {
        const std::string& body = answer.cycle ? answer.cycle->Next() : answer.body;
        auto* reader = new EndlessReader{this, body.empty() ? std::string(1, 'x') : body};  // freed by FreeEndless
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &CDeviceSim::ReadEndless, reader,
                                                     &CDeviceSim::FreeEndless);
        if (!response) delete reader;
    } else {
        const std::string& body = answer.cycle ? answer.cycle->Next() : answer.body;
        response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    }
    if (!response) return MHD_NO;
    for (const auto& h : answer.headers) (void)MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
    SetStatus(ctx->logIndex, answer.status);
    const MHD_Result r = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return r;
}

ssize_t CDeviceSim::ReadStream(void* cls, uint64_t, char* buffer, size_t max) {
    auto* reader = static_cast<StreamReader*>(cls);
    const long n = reader->feed->Read(buffer, max, reader->sim->m_stopping);
    if (n == CStreamFeed::kEndOfStream) return MHD_CONTENT_READER_END_OF_STREAM;
    if (n == CStreamFeed::kAbort) return MHD_CONTENT_READER_END_WITH_ERROR;
    return static_cast<ssize_t>(n);
}

void CDeviceSim::FreeStream(void* cls) { delete static_cast<StreamReader*>(cls); }

ssize_t CDeviceSim::ReadEndless(void* cls, uint64_t, char* buffer, size_t max) {
    auto* reader = static_cast<EndlessReader*>(cls);
    if (reader->sim->m_stopping || reader->sent >= EndlessReader::kSafetyLimit)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    size_t written = 0;
    while (written < max) {
        const size_t n = std::min(max - written, reader->body.size() - reader->offset);
        std::memcpy(buffer + written, reader->body.data() + reader->offset, n);
        written += n;
        reader->offset = (reader->offset + n) % reader->body.size();
    }
    reader->sent += written;
    return static_cast<ssize_t>(written);
}

void CDeviceSim::FreeEndless(void* cls) { delete static_cast<EndlessReader*>(cls); }

}  // namespace devicesim
