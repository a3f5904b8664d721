// ScriptedDevice writes the answers of a camera as routes of the simulated device, in the device's own
// formats, for the cases that the persona tables do not cover (firmware texts, failure statuses), and
// the request targets the probe sends.
#pragma once

#include <string>

#include "CDeviceSim.h"

namespace axistest {

// The listdefinitions answer of a device, trimmed to what a real one sends around the parts read.
inline std::string ListDefinitions(const std::string& model, const std::string& firmware, const std::string& serial,
                                   const std::string& hostName) {
    // The probe's fields sit in two forms: model and firmware as element text, serial and host
    // name as value attributes. The arguments go in as they are, without XML escaping, so a test
    // can send backslashes and control characters, but a quote or an angle bracket would break the
    // markup.
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n<parameterDefinitions\n"
           "xmlns=\"http://www.axis.com/ParameterDefinitionsSchema\"\nversion=\"1.0\">\n"
           "  <model>" + model + "</model>\n  <firmwareVersion>" + firmware + "</firmwareVersion>\n"
           "  <group name=\"root\">\n    <group name=\"Properties\">\n      <group name=\"System\">\n"
           "        <parameter name=\"SerialNumber\" value=\"" + serial +
           "\" securityLevel=\"7707\" niceName=\"Serial number\">\n"
           "          <type>\n            <string />\n          </type>\n        </parameter>\n"
           "      </group>\n    </group>\n    <group name=\"Network\">\n"
           "      <parameter name=\"HostName\" value=\"" + hostName +
           "\" securityLevel=\"7766\" niceName=\"Host name\">\n"
           "        <type>\n          <string maxlen=\"63\" />\n        </type>\n      </parameter>\n"
           "    </group>\n  </group>\n</parameterDefinitions>\n";
}

// The motion level is written as yes whatever the arguments say, so a list with it switched off
// has to be written by hand. The resolution line is extra text that a list of the whole image
// group also carries.
inline std::string ImageGroup(const std::string& chan, const char* enabled, const char* io, const char* motion,
                              const char* tampering) {
    const std::string p = "root.Image.I" + chan + ".TriggerData.";
    return std::string("root.Image.TriggerDataEnabled=") + enabled + "\n" + p + "IOEnabled=" + io + "\n" + p +
           "MotionDetectionEnabled=" + motion + "\n" + p + "MotionLevelEnabled=yes\n" + p +
           "TamperingEnabled=" + tampering + "\n" + "root.Image.I" + chan + ".Appearance.Resolution=1920x1080\n";
}

// The two image-size paths stand without a query because the tests append ?camera= and a number.
// The param.cgi constants carry their whole query and are compared with complete request targets.
constexpr const char kImageSizePath[] = "/axis-cgi/view/imagesize.cgi";
constexpr const char kOldImageSizePath[] = "/axis-cgi/imagesize.cgi";
constexpr const char kApiPath[] = "/axis-cgi/param.cgi?action=list&group=root.Properties.API.HTTP";
constexpr const char kInfoPath[] =
    "/axis-cgi/param.cgi?action=listdefinitions&listformat=xmlschema&group=Properties,root.Network";
constexpr const char kImageGroupPath[] = "/axis-cgi/param.cgi?action=list&group=root.Image";
constexpr const char kRestartPath[] = "/axis-cgi/admin/restart.cgi";

inline std::string RotationPath(const std::string& chan) {
    return "/axis-cgi/param.cgi?action=list&group=root.Image.I" + chan + ".Appearance.Rotation";
}
// An update names its parameters without the "root." prefix that the list answers have. All parts
// are switched on together, whichever one was off, and the order counts because the tests compare
// the target as one text.
inline std::string UpdatePath(const std::string& chan) {
    const std::string p = "Image.I" + chan + ".TriggerData.";
    return "/axis-cgi/param.cgi?action=update&Image.TriggerDataEnabled=yes&" + p + "IOEnabled=yes&" + p +
           "MotionDetectionEnabled=yes&" + p + "MotionLevelEnabled=yes&" + p + "TamperingEnabled=yes";
}

// A test changes the fields it needs and then calls Install. The answers are built at that moment,
// so a later change to a field has no effect until Install runs again, while a later SetRoute for
// the same target replaces a single answer.
struct ScriptedDevice {
    std::string model = "AXIS P1375";
    std::string firmware = "9.80.3";
    std::string serial = "ACCC8E123456";
    std::string hostName = "axis-accc8e123456";
    int infoStatus = 200;
    int apiStatus = 200;
    int imageSizeStatus = 200;
    std::string imageSize = "image width = 1920\r\nimage height = 1080\r\n";
    std::string chan = "0";       // "<CHAN>" of the trigger-data answer and rotation group
    int rotation = 0;
    std::string imageGroup;       // empty: trigger data all on for chan

    void Install(devicesim::CDeviceSim& sim) const {
        using devicesim::MakeAnswer;
        // Unlike the API and device-information answers below, the body here does not follow the
        // status, so a test that sets a 404 also sets the text that goes with it.
        sim.SetRoute("GET", kImageSizePath, MakeAnswer(imageSizeStatus, "text/plain", imageSize));
        sim.SetRoute("GET", kApiPath,
                     MakeAnswer(apiStatus, "text/plain",
                                apiStatus == 200 ? "root.Properties.API.HTTP.Version=3\n" : "Not Found\n"));
        sim.SetRoute("GET", kInfoPath,
                     MakeAnswer(infoStatus, "text/xml",
                                infoStatus == 200 ? ListDefinitions(model, firmware, serial, hostName) : "Error\n"));
        sim.SetRoute("GET", RotationPath(chan),
                     MakeAnswer(200, "text/plain",
                                "root.Image.I" + chan + ".Appearance.Rotation=" + std::to_string(rotation) + "\n"));
        // The default list is written for chan, the channel that the rotation route uses too. A
        // device that keeps its trigger data under another channel needs its own imageGroup.
        sim.SetRoute("GET", kImageGroupPath,
                     MakeAnswer(200, "text/plain",
                                imageGroup.empty() ? ImageGroup(chan, "yes", "yes", "yes", "yes") : imageGroup));
        // The long update target has no route of its own and is answered through its bare path.
        // The list requests above go to the same CGI but have routes with their full query.
        sim.SetRoute("GET", "/axis-cgi/param.cgi", MakeAnswer(200, "text/plain", "OK\n"));  // updates
        sim.SetRoute("GET", kRestartPath, MakeAnswer(200, "text/plain", "Restarting...\n"));
        sim.SetRoute("GET", "/axis-cgi/mpeg4/restart_stream.cgi", MakeAnswer(200, "text/plain", "OK\n"));
    }
};

}  // namespace axistest
