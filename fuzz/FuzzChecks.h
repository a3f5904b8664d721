// Checks shared by the fuzz targets: a failed check aborts, which libFuzzer reports as a crash and
// keeps the input for.
#pragma once

#include <cstdlib>
#include <cstring>
#include <utility>

#include <boost/thread/thread.hpp>
#include <curl/curl.h>

#include "FuzzStack.h"
#include "NCKeyFrame.h"

namespace fuzzchecks {

inline void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// True when after equals before in every byte outside the picture size and display aspect: the only
// fields a parameter set or frame header may write.
inline bool OnlySizeAndAspectChanged(const NCFrameInfo& before, const NCFrameInfo& after) {
    NCFrameInfo masked = after;
    masked.width = before.width;
    masked.height = before.height;
    masked.aspectWidth = before.aspectWidth;
    masked.aspectHeight = before.aspectHeight;
    return std::memcmp(&masked, &before, sizeof before) == 0;
}

// One device object of type Camera for the whole run, made after libcurl's process-wide set-up as the
// plug-in's registration makes it.
template <typename Camera>
Camera& OneCamera() {
    static const bool curl = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    (void)curl;
    static Camera camera;
    return camera;
}

// Runs fn on a thread with the monitor thread's 256 KiB stack, where the driver's monitor-pass code
// runs in the plug-in: a parser that recurses or keeps large locals fails here as it would there.
template <typename Fn>
void RunOnMonitorStack(Fn&& fn) {
    fuzzstack::RunOnWorkerStack(std::function<void()>(std::forward<Fn>(fn)));
}

}  // namespace fuzzchecks
