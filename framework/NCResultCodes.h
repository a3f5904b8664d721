// Result codes of every device operation and their fixed texts.
#pragma once

#include <cstddef>
#include <string>

#include "NCPluginApi.h"  // ENC_RETURN_VALUES_ENUM

// Number of result codes; the codes run from 0 to kNCResultCodeCount - 1 without gaps.
constexpr size_t kNCResultCodeCount = 23;

// Text of code n at index n. Built during static initialisation and never changed afterwards; nothing
// sent to the host is taken from it.
extern const std::string g_NCResultCodeTexts[kNCResultCodeCount];
