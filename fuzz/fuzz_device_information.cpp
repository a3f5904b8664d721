// The device-information answer (listdefinitions in XML) and the device JSON text built from it: the
// MAC text from the serial number, the host name and the motion-boxes flag from the firmware version.
// The JSON text must stay one complete JSON object of its three string members, each value within its
// cut, whatever the device names; and the whole must fit the host's description buffer.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "AxisAnswerParsers.h"
#include "CAxisCamera.h"
#include "FuzzChecks.h"
#include "FuzzStack.h"

namespace {

using fuzzchecks::Check;

constexpr size_t kDescriptionBuffer = 2047;  // GetDeviceInformation's cut of the description

bool IsPrefix(const std::string& prefix, const std::string& text) { return text.compare(0, prefix.size(), prefix) == 0; }

using Members = std::vector<std::pair<std::string, std::string>>;

// A strict reader of a JSON object whose members are all strings (RFC 8259 grammar): false on any
// deviation, trailing text included. Escapes are decoded; \u escapes above 0x7F are only checked.
class CFlatJsonReader {
public:
    explicit CFlatJsonReader(const std::string& text) : m_text(text) {}

    bool ReadObject(Members* members) {
        SkipBlanks();
        if (!Take('{')) return false;
        SkipBlanks();
        if (!Take('}')) {
            do {
                std::pair<std::string, std::string> member;
                SkipBlanks();
                if (!ReadString(&member.first)) return false;
                SkipBlanks();
                if (!Take(':')) return false;
                SkipBlanks();
                if (!ReadString(&member.second)) return false;
                SkipBlanks();
                members->push_back(std::move(member));
            } while (Take(','));
            if (!Take('}')) return false;
        }
        SkipBlanks();
        return m_at == m_text.size();
    }

private:
    bool Take(char c) {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void SkipBlanks() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' ||
                                        m_text[m_at] == '\r'))
            ++m_at;
    }
    bool ReadString(std::string* out) {
        if (!Take('"')) return false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (m_at >= m_text.size()) return false;
            const char e = m_text[m_at++];
            static const std::string kSimple = "\"\\/bfnrt";
            static const std::string kDecoded = "\"\\/\b\f\n\r\t";
            const size_t simple = kSimple.find(e);
            if (simple != std::string::npos) {
                *out += kDecoded[simple];
                continue;
            }
            if (e != 'u' || m_at + 4 > m_text.size()) return false;
            unsigned value = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = m_text[m_at++];
                const int digit = h >= '0' && h <= '9' ? h - '0'
                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                         : -1;
                if (digit < 0) return false;
                value = value * 16 + static_cast<unsigned>(digit);
            }
            if (value < 0x80) *out += static_cast<char>(value);
        }
        return false;  // no closing quote
    }

    const std::string& m_text;
    size_t m_at = 0;
};

void CheckMac(const std::string& serial, const std::string& mac) {
    if (serial.find(':') != std::string::npos) {
        Check(mac == serial);
        return;
    }
    // Colons at 2, 5, 8, 11 and 14 only, each in front of a serial character; the rest the serial.
    Check(mac.size() <= 17);
    std::string characters;
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i % 3 == 2) {
            Check(mac[i] == ':' && i + 1 < mac.size());
        } else {
            characters += mac[i];
        }
    }
    Check(IsPrefix(characters, serial));
    Check(mac.size() == 17 || characters == serial);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    fuzzstack::RunOnWorkerStack([&] {
        const AxisAnswers::DeviceInformation info = AxisAnswers::ParseDeviceInformation(answer);
        // A value stops at its end marker.
        Check(!info.hasModel || info.model.find("</model>") == std::string::npos);
        Check(!info.hasFirmware || info.firmwareVersion.find("</firmwareVersion>") == std::string::npos);
        Check(info.serialNumber.find('"') == std::string::npos && info.hostName.find('"') == std::string::npos);

        const std::string mac = CAxisCamera::MacFromSerial(info.serialNumber);
        CheckMac(info.serialNumber, mac);
        const bool boxes = !info.firmwareVersion.empty() && CAxisCamera::FirmwareAtLeast(info.firmwareVersion, 9, 50);
        const std::string boxesText = boxes ? "true" : "false";
        const std::string description = AxisAnswers::DeviceDescription(mac, info.hostName, boxesText);

        const std::string frame = "{\n\"MAC\":\"\",\n\"HostName\":\"\",\n\"MotionBoxesSupported\":\"\"\n}";
        Check(description.size() <=
              frame.size() + AxisAnswers::kMaxMacText + AxisAnswers::kMaxHostName + boxesText.size());
        Check(description.size() <= kDescriptionBuffer);
        Check(IsPrefix("{\n\"MAC\":\"", description));

        Members members;
        Check(CFlatJsonReader(description).ReadObject(&members));
        Check(members.size() == 3 && members[0].first == "MAC" && members[1].first == "HostName" &&
              members[2].first == "MotionBoxesSupported");
        const std::string& macValue = members[0].second;
        Check(IsPrefix(macValue, mac));
        Check(macValue == mac || mac.size() > AxisAnswers::kMaxMacText / 6);
        const std::string& hostValue = members[1].second;
        Check(IsPrefix(hostValue, info.hostName));
        Check(hostValue == info.hostName || info.hostName.size() > AxisAnswers::kMaxHostName / 6);
        Check(members[2].second == boxesText);
    });
    return 0;
}
