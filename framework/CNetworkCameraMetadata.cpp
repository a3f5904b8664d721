// Metadata output: the device's analytics writer and the two documents it hands to the host's metadata
// callback. Runs on host threads (Connect), protocol-module threads (stream metadata) and the monitor
// thread; they meet at the metadata mutex, and values documents also at their order lock.
#include "CNCDeferredNotices.h"
#include "CNetworkCamera.h"
#include "NCTextUtil.h"

namespace {

// A values document this long or longer is kept but not sent.
constexpr size_t kMaxValuesDocument = 102400;

}  // namespace

void CNetworkCamera::StartMetaDataOutput(uint32_t gridWidth, uint32_t gridHeight) {
    if (!m_metadataOutputEnabled) return;
    m_metadataGridWidth = gridWidth;
    m_metadataGridHeight = gridHeight;
    const uint64_t caps = m_capabilities;
    {
        boost::mutex::scoped_lock lock(m_metadataMutex);
        m_metadataWriter = boost::make_shared<kolvane_mtd::MetadataWriter>(gridWidth, gridHeight);
        kolvane_mtd::MetadataWriter& writer = *m_metadataWriter;
        if (caps & NC_CAP_MOTION_LEVEL) writer.AddMotionLevelEvent();
        if ((caps & NC_CAP_MOTION_BOXES) && m_motionBoxesAvailable) writer.AddMotionBoxesEvent();
        struct SourceKind {
            uint64_t bit;
            std::map<std::string, NCEventSourceInfo>* sources;
            uint32_t (kolvane_mtd::MetadataWriter::*add)();
            uint32_t idBase;
            kolvane_mtd::EventSourceType type;
        };
        const SourceKind kinds[] = {
            {NC_CAP_PEOPLE_COUNTING, &m_peopleCountingSources, &kolvane_mtd::MetadataWriter::AddPeopleCountingEvent,
             30500, kolvane_mtd::EventSourceType::PeopleCounting},
            {NC_CAP_QUEUE, &m_queueSources, &kolvane_mtd::MetadataWriter::AddQueueEvent, 30400,
             kolvane_mtd::EventSourceType::Queue},
            {NC_CAP_DWELL_TIME, &m_dwellTimeSources, &kolvane_mtd::MetadataWriter::AddDwellTimeEvent, 30300,
             kolvane_mtd::EventSourceType::DwellTime},
        };
        for (const SourceKind& kind : kinds) {
            if (!(caps & kind.bit)) continue;
            for (auto& source : *kind.sources) {
                const uint32_t n = (writer.*kind.add)();
                // A name that another event carries already keeps the generated one: not an error.
                (void)writer.RenameEvent(source.first, kind.idBase + n);
                (void)writer.SetEventSourceId(kind.type, n, source.second.sourceId);
                source.second.eventNumber = n;
            }
        }
    }
    const NCClbkRecord record = m_metadataClbk.Load();
    if (!record.set) return;
    const uint64_t now = NowFileTime();
    std::string text;
    {
        boost::mutex::scoped_lock lock(m_metadataMutex);
        if (!m_metadataWriter) return;
        m_metadataWriter->WriteConfigDocument(text, now);
    }
    if (text.empty()) return;
    // The length leaves out the final line feed.
    NCDeliverNotice(this, [record, text, now] {
        record.As<MetaDataClbk>()(record.second, text.c_str(), static_cast<uint32_t>(text.size() - 1), now, 0,
                                  NC_METADATA_CONFIG_DOCUMENT, record.first);
    });
}

void CNetworkCamera::SendMotionLevel(int32_t level) {
    if (!m_metadataOutputEnabled) return;
    const uint64_t caps = m_capabilities;
    const bool boxesMode = (caps & NC_CAP_MOTION_BOXES) && m_motionBoxesAvailable;
    const bool levelMode = !boxesMode && (caps & NC_CAP_MOTION_LEVEL);
    if (!boxesMode && !levelMode) return;
    if (levelMode) {
        int highest = level;
        ForEachAlarmLocked([&highest](int id, NCAlarmsInfo& alarm) { return TakeHighestMotionLevel(highest, id, alarm); });
        level = highest;
        if (level == -1 || !m_metadataClbk.Load().set) return;
        if (level > 100) level = 100;
    }
    // Inside a locked export the document goes once the device mutex is released, as a copy; the order
    // lock is not taken there: its holder may be a notice that waits for the device mutex.
    CNCDeferredNotices* queue = CNCDeferredNotices::For(this);
    boost::unique_lock<boost::recursive_mutex> order(m_valuesOrderMutex, boost::defer_lock);
    if (queue == nullptr) order.lock();
    std::string document;
    NCClbkRecord record;
    {
        boost::mutex::scoped_lock lock(m_metadataMutex);
        if (!m_metadataWriter) return;
        if (levelMode || level != -1) m_metadataWriter->SetMotionLevel(level);
        m_metadataWriter->WriteDataDocument(m_lastValuesDocument, NowFileTime());
        record = m_metadataClbk.Load();
        const size_t length = m_lastValuesDocument.size();
        if (length == 0 || length >= kMaxValuesDocument || !record.set) return;
        document = m_lastValuesDocument;
    }
    // The writer's mutex is free during the host's call: a notice that calls Connect (which makes a new
    // writer) does not wait for this thread.
    if (queue != nullptr) {
        const uint64_t now = NowFileTime();
        queue->Push([record, document = std::move(document), now] {
            record.As<MetaDataClbk>()(record.second, document.c_str(), static_cast<uint32_t>(document.size() - 1),
                                      now, 0, NC_METADATA_VALUES_DOCUMENT, record.first);
        });
    } else if (!CNCOwnThreadScope::QuitHere(this)) {
        record.As<MetaDataClbk>()(record.second, document.c_str(), static_cast<uint32_t>(document.size() - 1),
                                  NowFileTime(), 0, NC_METADATA_VALUES_DOCUMENT, record.first);
    }
}

void CNetworkCamera::UpdateMotionBoxes(const std::vector<kolvane_mtd::MotionBox>& boxes, int32_t level) {
    const uint64_t caps = m_capabilities;
    boost::mutex::scoped_lock lock(m_metadataMutex);
    if (!m_metadataWriter) return;
    if (caps & NC_CAP_MOTION_BOXES) m_metadataWriter->SetMotionBoxes(boxes);
    if (caps & NC_CAP_MOTION_LEVEL) m_metadataWriter->SetMotionLevel(level);
}

std::string CNetworkCamera::LastValuesDocument() {
    boost::mutex::scoped_lock lock(m_metadataMutex);
    return m_lastValuesDocument;
}
