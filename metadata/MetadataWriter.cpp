/*
 * Forwards each operation unchanged to the implementation object made in the constructor; results
 * such as an event index or a refused rename are decided there, and the handle keeps no state
 * besides the pointer.
 */
#include "MetadataWriter.h"

#include "MetadataWriterImpl.h"

namespace kolvane_mtd {

MetadataWriter::MetadataWriter(uint32_t width, uint32_t height)
    : m_impl(std::make_unique<MetadataWriterImpl>(width, height)) {}

// Defaulted here and not in the header: destroying the unique_ptr needs MetadataWriterImpl as a
// complete type, and the header only forward-declares it, so an inline default would fail to
// compile in files that include the header alone.
MetadataWriter::~MetadataWriter() = default;

void MetadataWriter::AddMotionLevelEvent() { m_impl->AddMotionLevelEvent(); }
void MetadataWriter::AddMotionBoxesEvent() { m_impl->AddMotionBoxesEvent(); }
uint32_t MetadataWriter::AddPeopleCountingEvent() { return m_impl->AddPeopleCountingEvent(); }
uint32_t MetadataWriter::AddQueueEvent() { return m_impl->AddQueueEvent(); }
uint32_t MetadataWriter::AddDwellTimeEvent() { return m_impl->AddDwellTimeEvent(); }

bool MetadataWriter::SetEventSourceId(EventSourceType type, uint32_t n, uint32_t sourceId) {
    return m_impl->SetEventSourceId(type, n, sourceId);
}

bool MetadataWriter::RenameEvent(const std::string& name, uint32_t eventId) {
    return m_impl->RenameEvent(name, eventId);
}

void MetadataWriter::SetMotionLevel(int32_t level) { m_impl->SetMotionLevel(level); }
void MetadataWriter::SetMotionBoxes(const std::vector<MotionBox>& boxes) { m_impl->SetMotionBoxes(boxes); }

void MetadataWriter::WriteConfigDocument(std::string& out, uint64_t time) {
    m_impl->WriteConfigDocument(out, time);
}

void MetadataWriter::WriteDataDocument(std::string& out, uint64_t time) { m_impl->WriteDataDocument(out, time); }

}  // namespace kolvane_mtd
