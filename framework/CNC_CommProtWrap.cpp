#include "CNC_CommProtWrap.h"

#include <memory>
#include <mutex>

namespace {

std::mutex g_bindingMutex;
NCHostProtocolBinding g_binding;  // guarded by g_bindingMutex

}  // namespace

void SetHostProtocolBinding(const NCHostProtocolBinding& binding) {
    std::lock_guard<std::mutex> lock(g_bindingMutex);
    g_binding = binding;
}

NCHostProtocolBinding GetHostProtocolBinding() {
    std::lock_guard<std::mutex> lock(g_bindingMutex);
    return g_binding;
}

CNC_CommProtWrap::CNC_CommProtWrap(const char* moduleName) : m_protocolName(moduleName ? moduleName : "") {}

INC_CommProtocol* CNC_CommProtWrap::CreateCommProtocol(const char* moduleName, const NCCreationWords& w) {
    const NCHostProtocolBinding binding = GetHostProtocolBinding();
    if (binding.getTable == nullptr) return nullptr;
    std::unique_ptr<CNC_CommProtWrap> wrap(new CNC_CommProtWrap(moduleName));
    wrap->m_table = binding.getTable(binding.hostContext, wrap->m_protocolName.c_str());
    if (wrap->m_table == nullptr) return nullptr;  // nothing to release: the getter found no module
    wrap->m_handle = wrap->m_table->Create(w.address, w.flags, w.user, w.password, w.streamAddress,
                                           w.videoPort, 0, w.frameCallback, w.streamIndex, w.frameContext);
    return wrap.release();
}

CNC_CommProtWrap::~CNC_CommProtWrap() {
    if (m_table == nullptr) return;
    m_table->Destroy(m_handle);
    // The binding in force now, not the one at creation, releases the table.
    const NCHostProtocolBinding binding = GetHostProtocolBinding();
    if (binding.releaseTable != nullptr) binding.releaseTable(binding.hostContext, m_protocolName.c_str());
}

uint32_t CNC_CommProtWrap::Op1() { return m_table->Op2(m_handle); }
uint32_t CNC_CommProtWrap::Op2() { return m_table->Op3(m_handle); }
uint32_t CNC_CommProtWrap::Op3() { return m_table->Op4(m_handle); }
uint32_t CNC_CommProtWrap::Op4() { return m_table->Op5(m_handle); }
uint32_t CNC_CommProtWrap::SetSecureParam(const char* file) { return m_table->SetSecureParam(m_handle, file); }
uint32_t CNC_CommProtWrap::Start() { return m_table->Start(m_handle); }
uint32_t CNC_CommProtWrap::SetToStop() { return m_table->SetToStop(m_handle); }
uint32_t CNC_CommProtWrap::Stop() { return m_table->Stop(m_handle); }
uint32_t CNC_CommProtWrap::ForceKeyFrame() { return m_table->ForceKeyFrame(m_handle); }
uint32_t CNC_CommProtWrap::Destroy() { return m_table->Destroy(m_handle); }
uint32_t CNC_CommProtWrap::Op11(uintptr_t w1, uintptr_t w2, uintptr_t w3) { return m_table->Op1(m_handle, w1, w2, w3); }
uint32_t CNC_CommProtWrap::SetVideoClbk(NCProtVideoClbk fn, void* c) { return m_table->SetVideoClbk(m_handle, fn, c); }
uint32_t CNC_CommProtWrap::SetAudioClbk(NCProtAudioClbk fn, void* c) { return m_table->SetAudioClbk(m_handle, fn, c); }
uint32_t CNC_CommProtWrap::Op14(uintptr_t w1, uintptr_t w2) { return m_table->Op14(m_handle, w1, w2); }
uint32_t CNC_CommProtWrap::SetDomeDataClbk(NCProtDomeDataClbk fn, void* c) {
    return m_table->SetDomeDataClbk(m_handle, fn, c);
}
uint32_t CNC_CommProtWrap::SetNotifyClbk(NCProtNotifyClbk fn, void* c) { return m_table->SetNotifyClbk(m_handle, fn, c); }
uint32_t CNC_CommProtWrap::SetAlarmClbks(NCProtAlarmClbk a, NCProtAlarmStateClbk s, void* c) {
    return m_table->SetAlarmClbks(m_handle, a, s, c);
}
uint32_t CNC_CommProtWrap::SetAuxClbks(NCProtAuxEventClbk e, NCProtAuxStateClbk s, void* c) {
    return m_table->SetAuxClbks(m_handle, e, s, c);
}
uint32_t CNC_CommProtWrap::SetConfigChangedClbk(NCProtConfigChangedClbk fn, void* c) {
    return m_table->SetConfigChangedClbk(m_handle, fn, c);
}
uint32_t CNC_CommProtWrap::SetMetaDataClbk(NCProtMetaDataClbk fn, void* c) {
    return m_table->SetMetaDataClbk(m_handle, fn, c);
}
uint32_t CNC_CommProtWrap::SetErrorLogClbk(ErrorLogClbk fn, void* c) { return m_table->SetErrorLogClbk(m_handle, fn, c); }
uint32_t CNC_CommProtWrap::IsConnected() { return m_table->IsConnected(m_handle); }
uint32_t CNC_CommProtWrap::SendMsg(const char* m, uint32_t len) { return m_table->SendMsg(m_handle, m, len); }
uint32_t CNC_CommProtWrap::Op24() { return m_table->Op24(m_handle); }
uint32_t CNC_CommProtWrap::Op25(uintptr_t w1, uintptr_t w2) { return m_table->Op25(m_handle, w1, w2); }
