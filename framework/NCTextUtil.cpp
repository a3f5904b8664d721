/*
 * Reads numbers out of text, searches and replaces within buffers, and supplies the current time.
 * ReadInt32 narrows a value that ReadLeadingInteger has already clamped, and the buffer form of
 * ReplaceAll gets its result from the string form before copying it out. The clock pointer is the
 * only shared state.
 */
#include "NCTextUtil.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>

#include "NCPlatform.h"

bool ReadLeadingInteger(std::string_view text, int64_t lowest, int64_t highest, int64_t* value) {
    size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    const size_t digits = pos;
    // The magnitude is held unsigned and stops at the bound of its sign, so no digit count overflows.
    const uint64_t bound = negative ? uint64_t{0} - static_cast<uint64_t>(std::min<int64_t>(lowest, 0))
                                    : static_cast<uint64_t>(std::max<int64_t>(highest, 0));
    uint64_t magnitude = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        const auto digit = static_cast<uint64_t>(text[pos] - '0');
        // Comparing with bound / 10 first keeps the multiplication from wrapping. With bound
        // 2147483647, 214748364 followed by 9 would make 2147483649 and is cut to the bound;
        // further digits are consumed and leave it there.
        magnitude = magnitude > bound / 10 ? bound : std::min(magnitude * 10 + digit, bound);
    }
    if (pos == digits) return false;
    *value = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool ReadInt32(std::string_view text, int32_t* value) {
    int64_t wide = 0;
    if (!ReadLeadingInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &wide)) {
        return false;
    }
    *value = static_cast<int32_t>(wide);
    return true;
}

const char* FindInBuffer(const char* buffer, int32_t length, const char* needle) {
    if (buffer == nullptr || needle == nullptr || length < 1) return nullptr;
    const size_t needleLength = std::strlen(needle);
    if (needleLength == 0 || needleLength > static_cast<size_t>(length)) return nullptr;
    // Cannot wrap, as the needle is no longer than the buffer here; length 5 and a needle of 3
    // give starts 0 to 2.
    const size_t lastStart = static_cast<size_t>(length) - needleLength;
    for (size_t i = 0; i <= lastStart; ++i) {
        if (std::memcmp(buffer + i, needle, needleLength) == 0) return buffer + i;
    }
    return nullptr;
}

std::string ReplaceAll(const std::string& source, const std::string& search, const std::string& replacement) {
    if (search.empty()) return source;
    std::string result;
    result.reserve(source.size());
    size_t from = 0;
    // The search resumes behind the match in source, so inserted text is not searched again: "aa"
    // to "b" turns "aaa" into "ba".
    for (size_t at = source.find(search); at != std::string::npos; at = source.find(search, from)) {
        result.append(source, from, at - from);
        result += replacement;
        from = at + search.size();
    }
    result.append(source, from, std::string::npos);
    return result;
}

bool ReplaceAll(const char* source, const char* search, const char* replacement, char* destination,
                size_t destinationSize) {
    if (destination == nullptr || destinationSize == 0) return false;
    // Built apart first, so source and destination may be the same buffer.
    const std::string result = ReplaceAll(source ? source : "", search ? search : "", replacement ? replacement : "");
    // An equal size fails too, because the terminator needs a byte: four characters take a
    // destinationSize of 5.
    if (result.size() >= destinationSize) {
        destination[0] = '\0';
        return false;
    }
    std::memcpy(destination, result.c_str(), result.size() + 1);
    return true;
}

namespace {
std::atomic<NCFileTimeClock> g_clock{nullptr};
}  // namespace

uint64_t NowFileTime() {
    // One load into a local makes the null test and the call use the same pointer, even when
    // SetFileTimeClock runs in between.
    const NCFileTimeClock clock = g_clock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : ncplatform::SystemTimeAsFileTime();
}

void SetFileTimeClock(NCFileTimeClock clock) { g_clock.store(clock); }
