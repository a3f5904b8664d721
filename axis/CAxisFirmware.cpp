// CAxisCamera: firmware upgrade. The host hands the image over in chunks; the device wraps it into a
// one-part multipart form and posts it to the firmware-upgrade CGI from a thread of its own, asking the
// host for each further chunk through FwUploadClbk with 0 and reporting the outcome once at the end.
#include "CAxisCamera.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "AxisAnswerParsers.h"
#include "CNCOwnThreadScope.h"
#include "CStringBuffer.h"
#include "TSimpleDataProvider.h"

namespace {

constexpr char kPreamble[] =
    "--------------------------5c7023f32c31289b"
    "\r\n"
    "Content-Disposition: form-data; name=\"file\"\r\n"
    "filename=\"firmwarefile\";\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n";
constexpr char kTrailer[] =
    "\r\n"
    "--------------------------5c7023f32c31289b--"
    "\r\n";
constexpr uint32_t kPreambleSize = sizeof(kPreamble) - 1;
constexpr uint32_t kTrailerSize = sizeof(kTrailer) - 1;
static_assert(kPreambleSize == 157, "multipart preamble");
static_assert(kTrailerSize == 48, "multipart trailer");

constexpr const char* kUploadHeaders[] = {
    "Content-Type: multipart/form-data; boundary=------------------------5c7023f32c31289b",
    "Expect:",
    "------------------------5c7023f32c31289b",
};

constexpr char kStatusRequest[] = R"({"apiVersion":"1.0","context":"tolvan","method":"status"})";

constexpr uint32_t kThreadStackSize = 0x40000;
// How long the read callback waits for the host's next chunk: the upload's own low-speed period.
constexpr auto kChunkWait = boost::chrono::seconds(60);

}  // namespace

NCResult CAxisCamera::FirmwareUpgrade(const uint8_t* data, uint32_t length, uint32_t total, uint32_t last,
                                      uint32_t continuation) {
    // An abort request only aborts, whatever its continuation word says.
    if (data == nullptr && length == 0 && last == 1) {
        {
            boost::mutex::scoped_lock lock(m_fwMutex);
            m_fwAbort = 1;
        }
        m_fwChunkArrived.notify_all();
        return ENC_SUCCESSFUL;
    }
    if (data == nullptr && length != 0) return ENC_INVALID_DATA;
    const bool lastChunk = last != 0;
    const char* bytes = reinterpret_cast<const char*>(data);

    if (continuation != 0) {
        {
            boost::unique_lock<boost::mutex> lock(m_fwMutex);
            // A chunk is taken only when the upload asked for it; anything else would overwrite bytes
            // that are still being sent.
            if (!m_fwRunning || m_fwAbort != 0 || m_fwData.uploadClient == nullptr || m_fwData.waiting == 0 ||
                m_fwData.lastChunk != 0 || m_fwData.available != 0)
                return ENC_NOT_AVAILABLE;
            // The body size was announced from the first call's total.
            if (length > m_fwImageTotal - m_fwImageHanded) return ENC_INVALID_DATA;
            if (lastChunk && m_fwImageHanded + length != m_fwImageTotal) return ENC_INVALID_DATA;
            if (!lastChunk && length == 0) {
                // Nothing to send yet: this answers the ask, the buffer stays used up, and the read
                // callback asks again.
                m_fwData.waiting = 0;
                lock.unlock();
                m_fwChunkArrived.notify_all();
                return ENC_SUCCESSFUL;
            }
            m_fwBuffer.assign(bytes, bytes + length);
            if (lastChunk) m_fwBuffer.insert(m_fwBuffer.end(), kTrailer, kTrailer + kTrailerSize);
            m_fwImageHanded += length;
            m_fwData.available = static_cast<uint32_t>(m_fwBuffer.size());
            m_fwData.cursor = m_fwBuffer.data();
            m_fwData.lastChunk = lastChunk ? 1 : 0;
            m_fwData.waiting = 0;
        }
        m_fwChunkArrived.notify_all();
        return ENC_SUCCESSFUL;
    }

    if (total > std::numeric_limits<uint32_t>::max() - kPreambleSize - kTrailerSize) return ENC_INVALID_DATA;
    if (length > total || (lastChunk && length != total)) return ENC_INVALID_DATA;
    {
        boost::mutex::scoped_lock lock(m_fwMutex);
        if (m_fwRunning) return ENC_NOT_AVAILABLE;  // one upload at a time
        m_fwRunning = true;                         // reserved: a second first call is refused meanwhile
        // From here on an abort request ends this upgrade, even one that comes during the status
        // request below; the upload thread reports it.
        m_fwAbort = 0;
    }
    // Whatever fails from here on must give the reservation back.
    try {
        // The previous upload has delivered its final value; only its thread's end is left.
        if (m_fwThread.joinable()) m_fwThread.join();

        const FirmwareTarget target{IPTextCopy(), m_user, m_password, m_port, Secure() != 0, GetSecureConnParam()};
        uint32_t status = 0;
        if (!lastChunk && m_mainClient && m_fwAbort == 0) {
            // Informational only: neither the answer nor a failure changes the upgrade.
            HttpResult result;
            (void)m_mainClient->Request("/axis-cgi/firmwaremanagement.cgi", nullptr, &result, kStatusRequest,
                                        HRF_COOKIE_SESSION | HRF_DIGEST_ONLY);
            status = static_cast<uint32_t>(result.status);
        }

        {
            boost::mutex::scoped_lock lock(m_fwMutex);
            m_fwBuffer.clear();
            m_fwBuffer.reserve(kPreambleSize + length + (lastChunk ? kTrailerSize : 0));
            m_fwBuffer.insert(m_fwBuffer.end(), kPreamble, kPreamble + kPreambleSize);
            m_fwBuffer.insert(m_fwBuffer.end(), bytes, bytes + length);
            if (lastChunk) m_fwBuffer.insert(m_fwBuffer.end(), kTrailer, kTrailer + kTrailerSize);
            m_fwData = FirmwareData();
            m_fwData.cursor = m_fwBuffer.data();
            m_fwData.remaining = kPreambleSize + total + kTrailerSize;
            m_fwData.available = static_cast<uint32_t>(m_fwBuffer.size());
            m_fwData.lastChunk = lastChunk ? 1 : 0;
            m_fwData.result = status;
            m_fwData.device = this;
            m_fwStalled = false;
            m_fwImageTotal = total;
            m_fwImageHanded = length;
        }
        boost::thread::attributes attributes;
        attributes.set_stack_size(kThreadStackSize);
        // The thread may free the device (and with it m_fwThread) from its first callback, and a short
        // upload gives its reservation back under the mutex, after which another first call joins
        // m_fwThread: it starts only once the handle has been stored, which the mutex orders.
        boost::mutex::scoped_lock gate(m_fwMutex);
        m_fwThread = boost::thread(attributes, [this, target] {
            { boost::mutex::scoped_lock stored(m_fwMutex); }
            // A Quit from the upload's callback leaves the freeing of the device to this scope.
            CNCOwnThreadScope scope(this, [this] { return m_fwAbort.load() != 0; });
            FirmwareUploadRun(this, target);
        });
    } catch (...) {
        boost::mutex::scoped_lock lock(m_fwMutex);
        m_fwRunning = false;
        return ENC_INTERNAL_ERROR;
    }
    return ENC_SUCCESSFUL;
}

void CAxisCamera::FirmwareUploadRun(CAxisCamera* device, const FirmwareTarget& target) {
    uint32_t finalValue = ENC_INTERNAL_ERROR;
    try {
        CHttpClient client(target.host, target.user, target.password, target.port);
        client.SetTls(target.https, target.certificateFile);
        uint32_t size = 0;
        bool aborted = false;
        {
            boost::mutex::scoped_lock lock(device->m_fwMutex);
            device->m_fwData.uploadClient = &client;
            device->m_fwData.device = device;
            size = device->m_fwData.remaining;
            aborted = device->m_fwAbort != 0;
        }
        // Host threads resume through the registered client: it is unregistered before it goes away.
        struct Unregister {
            CAxisCamera* device;
            ~Unregister() {
                boost::mutex::scoped_lock lock(device->m_fwMutex);
                device->m_fwData.uploadClient = nullptr;
            }
        } unregister{device};

        if (aborted) {
            // Aborted before the transfer began (during the status request, say): the device never
            // sees the upload, and the host gets the value of an aborted transfer.
            finalValue = static_cast<uint32_t>(CURLE_ABORTED_BY_CALLBACK);
        } else {
            curl_slist* headers = nullptr;
            for (const char* line : kUploadHeaders) {
                curl_slist* grown = curl_slist_append(headers, line);
                if (grown == nullptr) {
                    curl_slist_free_all(headers);
                    throw std::bad_alloc();
                }
                headers = grown;
            }
            HttpClient::TSimpleDataProvider<FirmwareData> provider(headers, &FirmwareReadCallback, &device->m_fwData,
                                                                   size);
            HttpClient::CStringBuffer sink(512);
            HttpResult result;
            const bool ok = client.UploadFirmware(&provider, &sink, &result);
            boost::mutex::scoped_lock lock(device->m_fwMutex);
            // A host that stopped handing chunks over ends the upload as the low-speed rule would.
            finalValue = device->m_fwStalled ? static_cast<uint32_t>(CURLE_OPERATION_TIMEDOUT)
                                             : AxisAnswers::ClassifyFirmwareAnswer(ok, result.code, sink.m_text);
        }
    } catch (...) {
        finalValue = ENC_INTERNAL_ERROR;
    }
    {
        boost::mutex::scoped_lock lock(device->m_fwMutex);
        device->m_fwData.result = finalValue;
    }
    const NCClbkRecord clbk = device->FwUploadRecord();
    // Not after the host quit the device from an earlier callback of this upload.
    if (clbk.set && !CNCOwnThreadScope::QuitHere(device)) clbk.As<FwUploadClbk>()(clbk.second, finalValue, clbk.first);
    boost::mutex::scoped_lock lock(device->m_fwMutex);
    device->m_fwRunning = false;
}

size_t CAxisCamera::FirmwareReadCallback(char* destination, size_t size, size_t count, void* provider) {
    // Runs inside libcurl: nothing may be thrown from here (a failed lock or wait ends the transfer).
    try {
        auto* simple =
            static_cast<HttpClient::TSimpleDataProvider<FirmwareData>*>(static_cast<HttpClient::IDataProvider*>(provider));
        FirmwareData* fw = simple->m_data;
        CAxisCamera* device = fw->device;
        const size_t want = size * count;
        if (want == 0) return CURL_READFUNC_ABORT;

        boost::unique_lock<boost::mutex> lock(device->m_fwMutex);
        if (device->m_fwAbort != 0) return CURL_READFUNC_ABORT;
        if (fw->available == 0) {
            fw->waiting = 1;
            fw->result = 0;
            if (fw->lastChunk != 0) return 0;  // the body is complete
            // An empty chunk answers an ask without bytes: the host is asked again, all within one wait,
            // since empty chunks are no progress.
            const auto deadline = boost::chrono::steady_clock::now() + kChunkWait;
            while (fw->available == 0) {
                fw->waiting = 1;
                // The host may hand the next chunk over inside the callback, which takes the mutex.
                lock.unlock();
                const NCClbkRecord clbk = device->FwUploadRecord();
                if (clbk.set) clbk.As<FwUploadClbk>()(clbk.second, 0, clbk.first);
                lock.lock();
                // Waiting here instead of pausing keeps every use of the easy handle on this thread.
                const bool answered = device->m_fwChunkArrived.wait_until(lock, deadline, [&] {
                    return device->m_fwAbort != 0 || fw->available != 0 || fw->waiting == 0;
                });
                if (!answered) {
                    device->m_fwStalled = true;
                    return CURL_READFUNC_ABORT;
                }
                if (device->m_fwAbort != 0) return CURL_READFUNC_ABORT;
            }
        }
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(fw->available, want));
        std::memcpy(destination, fw->cursor, n);
        fw->cursor += n;
        fw->remaining -= std::min(fw->remaining, n);
        fw->available -= n;
        return n;
    } catch (...) {
        return CURL_READFUNC_ABORT;
    }
}

void CAxisCamera::MarkQuitting() {
    CNetworkCamera::MarkQuitting();
    if (CNCOwnThreadScope::Of(this) == nullptr) return;  // from the host's thread the destructor aborts it
    {
        boost::mutex::scoped_lock lock(m_fwMutex);
        m_fwAbort = 1;
    }
    m_fwChunkArrived.notify_all();
}

void CAxisCamera::EndFirmwareUpload() {
    {
        boost::mutex::scoped_lock lock(m_fwMutex);
        m_fwAbort = 1;
    }
    m_fwChunkArrived.notify_all();
    try {
        if (m_fwThread.joinable() && m_fwThread.get_id() == boost::this_thread::get_id()) {
            // The device is freed on the upload thread itself (a Quit from its callback), after the run.
            m_fwThread.detach();
        } else if (m_fwThread.joinable()) {
            m_fwThread.join();
        }
    } catch (...) {
        // A failed join leaves nothing to undo.
    }
}
