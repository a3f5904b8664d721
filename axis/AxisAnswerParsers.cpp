#include "AxisAnswerParsers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "NCTextUtil.h"

namespace AxisAnswers {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A size or mode value longer than this is no value the device means.
constexpr size_t kMaxNumberText = 64;
constexpr size_t kMaxModeLength = 64;

// Text between startMarker and the next endMarker; false when either is missing.
bool Between(const std::string& text, const std::string& startMarker, const std::string& endMarker,
             std::string* out) {
    const size_t start = text.find(startMarker);
    if (start == std::string::npos) return false;
    const size_t valueStart = start + startMarker.size();
    const size_t end = text.find(endMarker, valueStart);
    if (end == std::string::npos) return false;
    *out = text.substr(valueStart, end - valueStart);
    return true;
}

// Leading blanks, an optional sign and digits, as strtol reads them into a long (saturated at its
// range); false when no digit follows.
bool ReadLeadingNumber(const std::string& text, long* value) {
    int64_t read = 0;
    if (!ReadLeadingInteger(text, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(), &read)) {
        return false;
    }
    *value = static_cast<long>(read);
    return true;
}

// An image size the answer gives: the number, or none when it is no size a stream entry can hold.
bool ReadImageSize(const std::string& text, uint16_t* size) {
    long value = 0;
    if (!ReadLeadingNumber(text, &value)) value = 0;  // atoi of a text without a number
    if (value < 0 || value > 0xFFFF) return false;
    *size = static_cast<uint16_t>(value);
    return true;
}

// Appends text with JSON string escapes, stopping before the character whose escape would take the
// appended part past cut characters.
void AppendJsonString(std::string* out, const std::string& text, size_t cut) {
    static const char kHex[] = "0123456789abcdef";
    size_t written = 0;
    for (const char c : text) {
        char escaped[6] = {c};
        size_t length = 1;
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = c;
            length = 2;
        } else if (byte < 0x20) {
            const char control[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
            std::copy(control, control + sizeof control, escaped);
            length = sizeof control;
        }
        if (written + length > cut) return;
        out->append(escaped, length);
        written += length;
    }
}

}  // namespace

ImageSize ParseImageSize(const std::string& answer) {
    ImageSize size;
    const size_t width = answer.find("width");
    if (width == std::string::npos || width + 7 > answer.size()) return size;
    const size_t widthEnd = answer.find("image", width + 7);
    if (widthEnd == std::string::npos) return size;
    if (widthEnd - (width + 7) < kMaxNumberText) {
        size.hasWidth = ReadImageSize(answer.substr(width + 7, widthEnd - width - 7), &size.width);
    }
    const size_t height = answer.find("height", widthEnd);
    if (height == std::string::npos || height + 9 > answer.size()) return size;
    const size_t heightEnd = answer.find('\n', height + 9);
    if (heightEnd == std::string::npos) return size;
    if (heightEnd - (height + 9) < kMaxNumberText) {
        size.hasHeight = ReadImageSize(answer.substr(height + 9, heightEnd - height - 9), &size.height);
    }
    size.complete = true;
    return size;
}

long ParseRotationDegrees(const std::string& answer) {
    long degrees = 0;
    const size_t equals = answer.find('=');
    const size_t newline = answer.rfind('\n');
    if (equals != std::string::npos && newline != std::string::npos && newline > equals) {
        if (!ReadLeadingNumber(answer.substr(equals + 1, newline - equals - 1), &degrees)) degrees = 0;
    }
    return degrees;
}

std::array<double, 4> RotationMatrix(long degrees) {
    const double t = static_cast<double>(degrees) * kPi / 180.0;
    return {{std::cos(t), -std::sin(t), std::sin(t), std::cos(t)}};
}

// "root.Image.TriggerDataEnabled=yes\nroot.Image.I0.TriggerData.IOEnabled=yes\n..."
TriggerDataAction ParseTriggerData(const std::string& answer, const std::string& channel) {
    if (answer.find("root.Image.TriggerDataEnabled=no") != std::string::npos) {
        return TriggerDataAction::kUpdateAndRestart;
    }
    const std::string prefix = "Image.I" + channel + ".TriggerData.";
    if (answer.find("root.Image.TriggerDataEnabled=yes") != std::string::npos &&
        (answer.find(prefix + "IOEnabled=no") != std::string::npos ||
         answer.find(prefix + "MotionDetectionEnabled=no") != std::string::npos ||
         answer.find(prefix + "TamperingEnabled=no") != std::string::npos)) {
        return TriggerDataAction::kUpdate;
    }
    return TriggerDataAction::kNone;
}

DeviceInformation ParseDeviceInformation(const std::string& answer) {
    DeviceInformation info;
    info.hasModel = Between(answer, "<model>", "</model>", &info.model);
    info.hasFirmware = Between(answer, "<firmwareVersion>", "</firmwareVersion>", &info.firmwareVersion);
    info.hasSerial = Between(answer, "name=\"SerialNumber\" value=\"", "\"", &info.serialNumber);
    if (!Between(answer, "name=\"HostName\" value=\"", "\"", &info.hostName)) info.hostName.clear();
    return info;
}

std::string DeviceDescription(const std::string& mac, const std::string& hostName,
                              const std::string& motionBoxesText) {
    std::string description = "{\n\"MAC\":\"";
    AppendJsonString(&description, mac, kMaxMacText);
    description += "\",\n\"HostName\":\"";
    AppendJsonString(&description, hostName, kMaxHostName);
    description += "\",\n\"MotionBoxesSupported\":\"";
    description += motionBoxesText;
    description += "\"\n}";
    return description;
}

bool ParsePtzMode(const std::string& answer, const char* key, uint32_t* mode) {
    const size_t at = answer.find(key);
    if (at == std::string::npos) return false;
    const size_t start = at + std::char_traits<char>::length(key);
    const size_t end = answer.find('\r', start);
    if (end == std::string::npos || end - start >= kMaxModeLength) return false;
    *mode = answer.compare(start, end - start, "off") == 0 ? 0u : 1u;
    return true;
}

// "<HTML>...Error: Unauthorized...</HTML>"
uint32_t ClassifyFirmwareAnswer(bool ok, uint32_t curlCode, const std::string& answer) {
    if (!ok || answer.find("Error") == std::string::npos) return curlCode;
    std::string lower(answer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("unauthorized") != std::string::npos) return 201;
    if (lower.find("invalid fwinfo") != std::string::npos) return 202;
    return 200;
}

}  // namespace AxisAnswers
