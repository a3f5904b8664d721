// The parsers of device answers that the probe, the dome's position query and the firmware upload read:
// pure functions of the answer text, so that each can be driven without a device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace AxisAnswers {

// What an image-size answer gives. The connection test fills a stream entry's width and height only
// where the entry has none yet.
struct ImageSize {
    bool complete = false;   // both markers found: the device answered the test
    bool hasWidth = false;   // a width within 0..65535 was read
    uint16_t width = 0;
    bool hasHeight = false;  // a height within 0..65535 was read
    uint16_t height = 0;
};
// "image width = 640\nimage height = 480\n". The width is read even when the height markers are missing.
ImageSize ParseImageSize(const std::string& answer);

// Degrees of "root.Image.I0.Appearance.Rotation=180\n": the number between the first '=' and the last
// '\n', 0 when either is missing or the text there does not start with a number.
long ParseRotationDegrees(const std::string& answer);
// (cos t, -sin t, sin t, cos t) of the rotation by degrees.
std::array<double, 4> RotationMatrix(long degrees);

// What the probe does after reading the root.Image parameter list.
enum class TriggerDataAction {
    kNone,               // trigger data is on for the channel (or the list says nothing about it)
    kUpdate,             // switched on, but some of the channel's kinds are off: update only
    kUpdateAndRestart,   // switched off: update, then restart the device
};
// channel: the decimal "<CHAN>" of "Image.I<CHAN>.TriggerData.".
TriggerDataAction ParseTriggerData(const std::string& answer, const std::string& channel);

// Values of the device-information answer; a value whose markers are missing is not found.
struct DeviceInformation {
    bool hasModel = false;
    std::string model;
    bool hasFirmware = false;
    std::string firmwareVersion;
    bool hasSerial = false;
    std::string serialNumber;
    std::string hostName;  // empty when missing
};
// <parameter name="SerialNumber" value="00408C1A2B3C"/> ... <model>P1448-LE</model> ...
DeviceInformation ParseDeviceInformation(const std::string& answer);

// Cuts applied to the device's texts in the device JSON text: the MAC text like the serial number it
// comes from, the host name to the longest DNS name. Each cut counts the characters as written.
constexpr size_t kMaxMacText = 99;
constexpr size_t kMaxHostName = 255;
// The device JSON text of the MAC text, host name and motion-boxes text ("true"/"false"). A character
// that cannot stand in a JSON string as it is gets its JSON escape, so any device text leaves one
// complete JSON object.
std::string DeviceDescription(const std::string& mac, const std::string& hostName,
                              const std::string& motionBoxesText);

// Mode of key ("autoiris=" or "autofocus=") in a position answer ("autoiris=off\r\nautofocus=on\r\n"):
// 0 for "off", 1 otherwise. False when the key is missing, no carriage return follows or the value is
// 64 characters or longer.
bool ParsePtzMode(const std::string& answer, const char* key, uint32_t* mode);

// Final value of a firmware upload: libcurl's code unless the transfer went through and the answer
// holds "Error"; then 201 (unauthorized), 202 (invalid fwinfo) or 200, without regard to case.
uint32_t ClassifyFirmwareAnswer(bool ok, uint32_t curlCode, const std::string& answer);

}  // namespace AxisAnswers
