#include "NCCallbacks.h"

#include "CNCDeferredNotices.h"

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
    if (CNCDeferredNotices* queue = CNCDeferredNotices::Innermost()) {
        // Written inside a locked export: the host may call back from its log, so it waits for the release.
        queue->Push([fn = function, ctx = context, message, level] {
            fn(message.c_str(), static_cast<int32_t>(message.size()), level, ctx);
        });
        return;
    }
    function(message.c_str(), static_cast<int32_t>(message.size()), level, context);
}
