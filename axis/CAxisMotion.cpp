// Motion detection set-up (event mode only so far: the query of the device's event topics).
#include "CAxisCamera.h"

NCResult CAxisCamera::SetupMotionDetection() {
    const int32_t counter = static_cast<int32_t>(m_discoveryCounter.load());
    if ((counter & 1) != 0) return ENC_SUCCESSFUL;
    if (!m_eventMode) return ENC_SUCCESSFUL;
    if (counter < 4) return ENC_SUCCESSFUL;
    return QueryEventInstances() ? ENC_SUCCESSFUL : ENC_CAMERA_ERROR;
}
