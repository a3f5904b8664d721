#include "CAxisCamera.h"

bool CAxisCamera::QueryEventInstances() { return true; }
