// VAPIX personas: simulated Axis devices that answer what the driver asks while it probes a device and
// opens its streams, with answers in the devices' own formats (param.cgi lists of root.Group.Name=value
// lines, listdefinitions XML, imagesize text, JPEG pictures), written after recordings of real devices.
//
// Each persona is one row of the identity table in AxisPersonas.cpp plus a few rows that replace or add
// routes; the shared route set is built from the row. Look personas up with FindPersona (DevicePersona.h).
#pragma once

#include <string>
#include <vector>

#include "DevicePersona.h"

namespace devicesim {

// Persona names, for tests and the axis-devicesim --persona option.
namespace persona {
constexpr const char* kCamera980 = "camera-9.80";              // current camera: event mode, motion boxes, rotation 180
constexpr const char* kCamera540 = "camera-5.40";              // older camera: polling mode
constexpr const char* kImageSize404 = "camera-imagesize-404";  // first image-size path 404, second one 1280x720
constexpr const char* kTriggerOff = "camera-trigger-off";      // root.Image.TriggerDataEnabled=no
constexpr const char* kTamperingOff = "camera-tampering-off";  // tampering trigger data of channel 0 off
constexpr const char* kDeviceInfo401 = "camera-401";           // device-information request answers 401
constexpr const char* kDome = "dome-5.51";                     // PTZ dome, event mode, no motion boxes
constexpr const char* kEncoder = "encoder-4ch";                // four-channel video encoder
constexpr const char* kCamera360 = "camera-360";               // 360-degree camera
constexpr const char* kMegaJpeg = "megajpeg";                  // JPEG-only camera
constexpr const char* kSpeaker = "speaker";                    // network speaker: no video channel
constexpr const char* kCameraIo = "camera-5.40-io";            // polling: a nameless input, a gap in the ports
constexpr const char* kCamera440 = "camera-4.40";              // API 200: input.cgi/output.cgi checks
constexpr const char* kVmdRefused = "camera-9.80-vmd-refused"; // the motion-level start answers an error
// The 9.80 camera with another event service: never answers, challenges every request, no topic set.
constexpr const char* kEventServiceStall = "camera-9.80-soap-stall";
constexpr const char* kEventService401 = "camera-9.80-soap-401";
constexpr const char* kEventServiceNoTopics = "camera-9.80-soap-no-topics";
}  // namespace persona

// The event service's namespace and the SOAP action of GetEventInstances, as the devices define them.
extern const char kEventNamespace[];
extern const char kGetEventInstancesAction[];
// POST /vapix/services: body answers a request for GetEventInstances in SOAP 1.2 with the right action;
// anything else gets a SOAP fault (400).
SimAnswer EventServiceAnswer(const std::string& body);
// What a persona's event service answers a proper GetEventInstances request with; empty when it has
// no event service or its route answers otherwise (a stall, a challenge).
std::string EventServiceBody(const std::string& personaName);

// What a persona says about itself, for tests that compare the driver's read-out with it.
struct PersonaFacts {
    std::string name;
    std::string model;      // <model> of the listdefinitions answer; empty: that request gets no 200
    std::string firmware;   // <firmwareVersion>
    std::string serial;     // Properties.System.SerialNumber
    std::string hostName;   // Network.HostName
    unsigned channels = 1;  // video channels (encoder: 4)
    unsigned width = 0;     // imagesize answer of every channel
    unsigned height = 0;
    int rotation[4] = {0, 0, 0, 0};  // root.Image.I<n>.Appearance.Rotation
    bool apiHttp = true;             // answers the root.Properties.API.HTTP list (else 404)
    std::string jpegSize;            // size of the pictures that image.cgi sends without a resolution
};

std::vector<DevicePersona> AxisPersonas();
// Facts of an Axis persona (the event-service variants have the 9.80 camera's); null for other names.
const PersonaFacts* FindPersonaFacts(const std::string& name);

}  // namespace devicesim
