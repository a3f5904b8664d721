#include "NCCallbacks.h"

uint32_t NC_STDCALL NullVideoClbk(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*,
                                  int32_t, uintptr_t) {
    return 0;
}

uint32_t NC_STDCALL NullDataClbk(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                 uintptr_t) {
    return 0;
}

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
