// The plug-in library itself carries no code of its own: its exports come whole from the subsystem
// libraries. This unit only gives the shared library a translation unit to be built from.
#include "NCPluginApi.h"
