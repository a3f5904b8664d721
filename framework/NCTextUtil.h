// Small text and time functions shared by the framework and the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// First occurrence of the zero-terminated needle inside the first length bytes of buffer, or null.
// Reads nothing beyond length bytes; the buffer need not be zero-terminated.
const char* FindInBuffer(const char* buffer, int32_t length, const char* needle);

// source with every occurrence of search replaced by replacement (search must not be empty; an empty
// search returns source unchanged).
std::string ReplaceAll(const std::string& source, const std::string& search, const std::string& replacement);

// The same into a caller buffer of destinationSize bytes (destination may be source itself). Never writes
// past the buffer: when the result does not fit, destination receives the empty text and the answer is
// false.
bool ReplaceAll(const char* source, const char* search, const char* replacement, char* destination,
                size_t destinationSize);

// Leading blanks, an optional sign and decimal digits, as strtol reads them, saturated to the range
// lowest..highest (lowest <= 0 <= highest). False, and *value untouched, when no digit follows. Reads
// only the view: the text need not be terminated. The one reader of leading numbers in device texts.
bool ReadLeadingInteger(std::string_view text, int64_t lowest, int64_t highest, int64_t* value);

// The same kept in the 32-bit range (device texts are not trusted to fit).
bool ReadInt32(std::string_view text, int32_t* value);

// Current system time as FILETIME (100 ns units since 1601-01-01 UTC).
uint64_t NowFileTime();

// Replaces the clock that NowFileTime reads (null: the system clock again). A seam for tests that run a
// sequence of monitor passes or alarm expiries without waiting; the plug-in never sets it.
using NCFileTimeClock = uint64_t (*)();
void SetFileTimeClock(NCFileTimeClock clock);
