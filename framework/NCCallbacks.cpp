#include "NCCallbacks.h"

uint32_t NC_STDCALL NullVideoClbk(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*,
                                  int32_t, uintptr_t) {
    return 0;
}

uint32_t NC_STDCALL NullDataClbk(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                 uintptr_t) {
    return 0;
}

uint32_t NC_STDCALL NullErrorLogClbk(const char*, int32_t, int32_t, void*) { return 0; }

NCClbkRecord DefaultVideoRecord() {
    NCClbkRecord r;
    r.function = reinterpret_cast<void*>(&NullVideoClbk);
    return r;
}

NCClbkRecord DefaultDataRecord() {
    NCClbkRecord r;
    r.function = reinterpret_cast<void*>(&NullDataClbk);
    return r;
}

NCErrorLogSink NCErrorLogSink::For(ErrorLogClbk fn, void* context) {
    NCErrorLogSink sink;
    sink.function = fn;
    sink.context = context;
    sink.set = fn != nullptr && fn != &NullErrorLogClbk;
    return sink;
}

void NCErrorLogSink::Write(const std::string& message, int32_t level) const {
    if (!set) return;
    function(message.c_str(), static_cast<int32_t>(message.size()), level, context);
}
