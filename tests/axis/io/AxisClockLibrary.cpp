// Exports of libncaxisclock.so (test-only, never shipped): the plug-in's own exports over the real Axis
// driver, plus the fake time that drives its monitor thread one pass at a time.
#include "FakeMonitorTime.h"
#include "NCPluginApi.h"

extern "C" {
NC_EXPORT monitortest::IMonitorTime* AxisClock_Time() { return &monitortest::FakeTime::Get(); }
}
