// The only INC_CommProtocol: a host protocol-module instance reached through the module's function
// table. Also holds the process-wide host binding that SetProtInt stores.
#pragma once

#include <string>

#include "INC_CommProtocol.h"

// The host's table getter and release, stored by SetProtInt for every device of the process.
struct NCHostProtocolBinding {
    void* hostContext = nullptr;
    GetProtocolTableFn getTable = nullptr;
    ReleaseProtocolTableFn releaseTable = nullptr;
};

void SetHostProtocolBinding(const NCHostProtocolBinding& binding);
NCHostProtocolBinding GetHostProtocolBinding();

// The ten creation words of table entry 0, in order.
struct NCCreationWords {
    uint32_t address = 0;             // device IPv4 address, network byte order
    uint32_t flags = 0;               // flag word of the stream
    const char* user = "";
    const char* password = "";
    const char* streamAddress = "";   // URL or path
    uint16_t videoPort = 0;
    NCStreamDataClbk frameCallback = nullptr;
    uint32_t streamIndex = 0;
    void* frameContext = nullptr;     // the device when frameCallback is given
};

class CNC_CommProtWrap final : public INC_CommProtocol {
public:
    // Null when the host has no module of that name or no binding was stored yet; then neither entry 0
    // nor the release function has been called. Every non-null result is released exactly once.
    static INC_CommProtocol* CreateCommProtocol(const char* moduleName, const NCCreationWords& words);

    ~CNC_CommProtWrap() override;

    uint32_t Op1() override;
    uint32_t Op2() override;
    uint32_t Op3() override;
    uint32_t Op4() override;
    uint32_t SetSecureParam(const char* certificateFile) override;
    uint32_t Start() override;
    uint32_t SetToStop() override;
    uint32_t Stop() override;
    uint32_t ForceKeyFrame() override;
    uint32_t Destroy() override;
    uint32_t Op11(uintptr_t w1, uintptr_t w2, uintptr_t w3) override;
    uint32_t SetVideoClbk(NCProtVideoClbk fn, void* context) override;
    uint32_t SetAudioClbk(NCProtAudioClbk fn, void* context) override;
    uint32_t Op14(uintptr_t w1, uintptr_t w2) override;
    uint32_t SetDomeDataClbk(NCProtDomeDataClbk fn, void* context) override;
    uint32_t SetNotifyClbk(NCProtNotifyClbk fn, void* context) override;
    uint32_t SetAlarmClbks(NCProtAlarmClbk alarmFn, NCProtAlarmStateClbk stateFn, void* context) override;
    uint32_t SetAuxClbks(NCProtAuxEventClbk eventFn, NCProtAuxStateClbk stateFn, void* context) override;
    uint32_t SetConfigChangedClbk(NCProtConfigChangedClbk fn, void* context) override;
    uint32_t SetMetaDataClbk(NCProtMetaDataClbk fn, void* context) override;
    uint32_t SetErrorLogClbk(ErrorLogClbk fn, void* context) override;
    uint32_t IsConnected() override;
    uint32_t SendMsg(const char* message, uint32_t length) override;
    uint32_t Op24() override;
    uint32_t Op25(uintptr_t w1, uintptr_t w2) override;

private:
    explicit CNC_CommProtWrap(const char* moduleName);

    std::string m_protocolName;               // module name, used again for the release
    const NCProtocolTable* m_table = nullptr; // host-owned; null only during a failed creation
    uintptr_t m_handle = 0;                   // entry 0's answer, never interpreted
};
