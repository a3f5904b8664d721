// The event-topic registration on arbitrary topic sets, on a thread with the monitor thread's 256 KiB
// stack (the query runs there): the input is split at 0x1E bytes (record separator) into topic texts, each handed over as
// the event-service query hands the topic set's children. Inputs reach 1 MB (the seeds set the size).
// Besides the absence of a fault, the nesting bound is checked against another XML reader (libxml2, which
// keeps its own limit of 256 levels): a text that it reads nested deeper than the bound registers nothing.
#include <curl/curl.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CAxisModels.h"
#include "FuzzChecks.h"
#include "FuzzStack.h"

namespace {

class FuzzCamera : public CAxisGenericCamera {
public:
    FuzzCamera() : CAxisGenericCamera(1, "root", "pass", 9, "127.0.0.1") {}
    ~FuzzCamera() override { DeviceDisconnect(); }
    void SetVmd4(bool on) { m_vmd4LevelAvailable = on ? 1 : 0; }
    bool Grown() const { return m_eventIds.size() > 4096 || m_topicMap.size() > 4096; }
};

std::vector<std::string> Texts(const uint8_t* data, size_t size) {
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x1E) {
            texts.emplace_back();
        } else {
            texts.back() += static_cast<char>(data[i]);
        }
    }
    return texts;
}

void Silent(void*, const char*, ...) {}

// The deepest element of text (groups at 1) as libxml2 reads it inside the same kind of wrapper; -1 when
// it does not read it (not well-formed to it, deeper than its own limit, or a text with a declaration).
int OtherReadersNesting(const std::string& text) {
    if (text.compare(0, 5, "<?xml") == 0) return -1;
    const std::string wrapped = "<r>" + text + "</r>";
    xmlTextReaderPtr reader = xmlReaderForMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr, nullptr,
                                                 XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
    if (reader == nullptr) return -1;
    int deepest = 0;
    int status = 0;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) deepest = std::max(deepest, xmlTextReaderDepth(reader));
    }
    xmlFreeTextReader(reader);
    return status == 0 ? deepest : -1;
}

// Anything the camera holds from the registration: learnt ids, fixed-rule alarms, outputs, records.
bool RegisteredAnything(FuzzCamera& camera) {
    bool any = camera.TopicRegistrations() != 0 || camera.TopicCount() != 0;
    camera.ForEachAlarm([&any](int, CNC_PluginAlarms::NCAlarmsInfo&) {
        any = true;
        return true;
    });
    return any;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    curl_global_init(CURL_GLOBAL_ALL);
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, &Silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<FuzzCamera> camera;
    if (!camera || camera->Grown()) camera = std::make_unique<FuzzCamera>();
    const std::vector<std::string> texts = Texts(data, size);
    camera->SetVmd4(size > 0 && (data[0] & 1) != 0);
    fuzzstack::RunOnWorkerStack([&] { camera->ParseEventInstances(texts); });
    for (const std::string& text : texts) {
        if (OtherReadersNesting(text) <= CAxisCamera::kMaxTopicNesting) continue;
        FuzzCamera alone;
        alone.SetVmd4(size > 0 && (data[0] & 1) != 0);
        fuzzstack::RunOnWorkerStack([&] { alone.ParseEventInstances({text}); });
        fuzzchecks::Check(!RegisteredAnything(alone));  // a text nested deeper than the bound registered something
    }
    return 0;
}
