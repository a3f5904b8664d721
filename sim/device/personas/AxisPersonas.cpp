/*
 * Turns a table of simulated network devices into canned HTTP routes, one DevicePersona per row
 * plus three copies of the kCamera980 persona with a different event service. Data runs from
 * kTable and kOverrides through Rows, which prepares them once, into Build, which writes the
 * routes of a row; AxisPersonas hands out the result. Routes are keyed by method and full target
 * text, and a later one replaces an earlier one, so the overrides are added last. Pictures and
 * some readings cycle through several bodies, and the event service works out its answer from the
 * request. FindPersonaFacts returns the very facts the routes were built from.
 */
#include "AxisPersonas.h"

#include <cstring>
#include <string>
#include <utility>

#include "CDeviceSim.h"
#include "PersonaMedia.h"

namespace devicesim {
namespace {

// ImageGroup turns this into two separate switches. Off writes root.Image.TriggerDataEnabled=no
// and leaves the per-channel lines at yes; TamperingOff keeps that line at yes and sets
// TamperingEnabled=no for channel 0 alone.
enum class TriggerData { On, Off, TamperingOff };

// Families of requests a persona answers besides the probe's and the pictures.
enum Feature : unsigned {
    // The values are single bits, so a row can combine them with | and Build can test each by
    // itself.
    kEventApi = 1,   // VMD4 motion-level control and the SOAP event service (firmware 5.50 and newer)
    kMotionCgi = 2,  // motion windows and the motion-data stream of the polling devices
    kMpeg4 = 4,      // the MPEG-4 restart CGI (older firmware only)
    kPtz = 8,        // ptz.cgi with the position query
    kOldCgi = 16,    // API 200: no root.Properties.API.HTTP list; ports asked one by one (input.cgi, output.cgi)
    // Has no routes of its own: it changes the motion stream only together with kMotionCgi, and
    // the port states only when the first port is 'i' and kOldCgi is not set.
    kLively = 32,    // input 1 switches every second poll, the motion data rises and falls from answer to answer
};

// One line of the persona table.
struct TableRow {
    // Identifies the persona everywhere: kOverrides and FindPersonaFacts match on this text, so it
    // has to be unique among the rows.
    const char* name;
    const char* model;
    const char* firmware;
    const char* serial;
    // At most 4 channels, because rotation holds four entries and is indexed by channel. With 0
    // channels the per-channel routes drop out, while the imagesize answer is still sent, with the
    // row's width and height.
    unsigned channels, width, height;  // the imagesize answer of every channel
    int rotation[4];                   // per channel
    // Also selects the stored pictures: JpegPictures looks for names that start with "jpeg/", this
    // size and a slash.
    const char* pictures;              // size of the pictures sent without a resolution
    const char* buildDate;
    const char* architecture;
    const char* soc;
    const char* hardwareId;
    const char* ipAddress;  // the device's own network settings
    TriggerData triggerData;
    unsigned features;
    // The position counts. Without kOldCgi, position n is root.IOPort.I<n> and port number n + 1,
    // so in "iIo" the output is I2 and port 3. With kOldCgi, inputs and outputs are counted apart,
    // and the same "iIo" gives inputs 1 and 2 and output 1.
    const char* ports;      // I/O connectors by port: 'i' input, 'o' output, upper case while active,
                            // '-' a number the device leaves out
    const char* portNames;  // their names, separated by '|'; an input named "-" has no Input.Name line
};

using persona::kCamera360;
using persona::kCamera440;
using persona::kCamera540;
using persona::kCameraIo;
using persona::kVmdRefused;
using persona::kCamera980;
using persona::kDeviceInfo401;
using persona::kDome;
using persona::kEncoder;
using persona::kImageSize404;
using persona::kMegaJpeg;
using persona::kSpeaker;
using persona::kTamperingOff;
using persona::kTriggerOff;

// The 9.80 rows follow the AXIS Companion Bullet LE recording (9.80.2.2; I/O connectors added), the
// dome row the AXIS P5512 recording (5.51.7; trigger data switched on).
// clang-format off
const TableRow kTable[] = {
    // name          model                       firmware    serial          ch  width height rotation      pictures
    //               build date           arch       SoC              hw id   IP address      trigger data
    //               features                     ports   port names
    {kCamera980,     "AXIS Companion Bullet LE", "9.80.2.2", "ACCC8EF7DE6B", 1, 1920, 1080, {180, 0, 0, 0}, "1920x1080",
                     "Jul 09 2020 08:35", "mips",    "Axis Artpec-5", "805",  "192.168.0.90", TriggerData::On,
                     kEventApi,                   "io",   "Door|Siren"},
    {kCamera540,     "AXIS P1344",               "5.40.9.2", "00408C1A2B3C", 1, 1280, 800,  {0, 0, 0, 0},   "1280x720",
                     "Mar 28 2013 10:51", "crisv32", "Axis Artpec-3", "16F",  "192.168.0.91", TriggerData::On,
                     kMotionCgi | kMpeg4 | kLively, "iIo", "Door|Window|Siren"},
    {kImageSize404,  "AXIS Companion Bullet LE", "9.80.2.2", "ACCC8EF7DE71", 1, 1280, 720,  {0, 0, 0, 0},   "1280x720",
                     "Jul 09 2020 08:35", "mips",    "Axis Artpec-5", "805",  "192.168.0.92", TriggerData::On,
                     kEventApi,                   "",     ""},
    {kTriggerOff,    "AXIS Companion Bullet LE", "9.80.2.2", "ACCC8EF7DE6C", 1, 1920, 1080, {0, 0, 0, 0},   "1920x1080",
                     "Jul 09 2020 08:35", "mips",    "Axis Artpec-5", "805",  "192.168.0.93", TriggerData::Off,
                     kEventApi,                   "",     ""},
    {kTamperingOff,  "AXIS Companion Bullet LE", "9.80.2.2", "ACCC8EF7DE6D", 1, 1920, 1080, {0, 0, 0, 0},   "1920x1080",
                     "Jul 09 2020 08:35", "mips",    "Axis Artpec-5", "805",  "192.168.0.94", TriggerData::TamperingOff,
                     kEventApi,                   "",     ""},
    {kDeviceInfo401, "AXIS Companion Bullet LE", "9.80.2.2", "ACCC8EF7DE6E", 1, 1920, 1080, {0, 0, 0, 0},   "1920x1080",
                     "Jul 09 2020 08:35", "mips",    "Axis Artpec-5", "805",  "192.168.0.95", TriggerData::On,
                     kEventApi,                   "",     ""},
    {kDome,          "AXIS P5512",               "5.51.7",   "00408CFB6888", 1, 704,  576,  {0, 0, 0, 0},   "704x576",
                     "Jul 16 2020 14:38", "crisv32", "",              "18C.2", "192.168.0.96", TriggerData::On,
                     kEventApi | kMpeg4 | kPtz,   "iiii", "Input 1|Input 2|Input 3|Input 4"},
    {kEncoder,       "AXIS P7304",               "9.80.3.1", "ACCC8E2C4F10", 4, 704,  576,  {0, 0, 90, 0},  "704x576",
                     "Oct 14 2021 11:02", "armv7hf", "Axis Artpec-6", "76E",  "192.168.0.97", TriggerData::On,
                     kEventApi | kPtz,            "iIoo", "Input 1|Input 2|Output 1|Output 2"},
    {kCamera360,     "AXIS M3057-PLVE",          "9.80.3.8", "ACCC8EB01C2D", 1, 2016, 2016, {0, 0, 0, 0},   "1920x1080",
                     "Feb 02 2022 09:15", "armv7hf", "Axis Artpec-7", "8A4",  "192.168.0.98", TriggerData::On,
                     kEventApi | kPtz,            "",     ""},
    {kMegaJpeg,      "AXIS M1054",               "5.50.3.4", "00408CD9A1B2", 1, 1280, 800,  {0, 0, 0, 0},   "1280x720",
                     "Nov 12 2014 16:20", "crisv32", "Axis Artpec-3", "1A5",  "192.168.0.99", TriggerData::On,
                     kEventApi | kMpeg4,          "",     ""},
    {kSpeaker,       "AXIS C1004-E",             "9.80.3.2", "ACCC8E5A1B2C", 0, 0,    0,    {0, 0, 0, 0},   "",
                     "Oct 14 2021 11:02", "armv7hf", "Axis Artpec-6", "7A1",  "192.168.0.100", TriggerData::On,
                     0,                           "",     ""},
    {kCameraIo,      "AXIS P1344",               "5.40.9.2", "00408C1A2B3D", 1, 1280, 800,  {0, 0, 0, 0},   "1280x720",
                     "Mar 28 2013 10:51", "crisv32", "Axis Artpec-3", "16F",  "192.168.0.101", TriggerData::On,
                     kMotionCgi | kMpeg4,         "iIo-i", "Door||Siren||Hall"},
    {kCamera440,     "AXIS 211",                 "4.40.1",   "00408C7E1A2B", 1, 640,  480,  {0, 0, 0, 0},   "640x480",
                     "Jun 20 2008 13:05", "crisv32", "Axis Artpec-1", "1E",   "192.168.0.102", TriggerData::On,
                     kMotionCgi | kMpeg4 | kOldCgi, "iIo", "Input 1|Input 2|Output 1"},
    {kVmdRefused,    "AXIS Companion Bullet LE", "9.80.2.2", "ACCC8EF7DE6F", 1, 1920, 1080, {0, 0, 0, 0},   "1920x1080",
                     "Jul 09 2020 08:35", "mips",    "Axis Artpec-5", "805",  "192.168.0.103", TriggerData::On,
                     kEventApi,                   "io",   "Door|Siren"},
};

// Routes that replace or add to what a persona's row gives.
const struct {
    // Compared with the row's name in Rows; several entries may name the same persona, and they
    // are applied in the order they stand here. An entry replaces a built route only if its method
    // and target match that route character for character; otherwise it adds a new one.
    const char* persona;
    RouteRow route;
} kOverrides[] = {
    {kImageSize404, {"GET", "/axis-cgi/view/imagesize.cgi", 404, "text/html",
                     "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>"
                     "The requested URL was not found on this server.</BODY></HTML>\n"}},
    {kImageSize404, {"GET", "/axis-cgi/imagesize.cgi", 200, "text/plain",
                     "image width = 1280\r\nimage height = 720\r\n"}},
    // The account may view but not read the parameter definitions.
    {kDeviceInfo401, {"GET", "/axis-cgi/param.cgi?action=listdefinitions&listformat=xmlschema&group=Properties,"
                             "root.Network", 401, "text/html",
                      "<HTML><HEAD><TITLE>401 Unauthorized</TITLE></HEAD><BODY><H1>401 Unauthorized</H1>"
                      "Your client does not have permission to get URL from this server.</BODY></HTML>\n"}},
    {kSpeaker, {"GET", "/axis-cgi/param.cgi?action=list&group=Audio.DuplexMode", 200, "text/plain",
                "root.Audio.DuplexMode=full\n"}},
    // This firmware ends the port-state lines with CR LF.
    {kCameraIo, {"GET", "/axis-cgi/io/port.cgi?checkactive=1,2", 200, "text/plain",
                 "port1=inactive\r\nport2=active\r\n"}},
    // Windows on two image sources: a view of channel 1 only sees M0 and M2.
    {kCamera440, {"GET", "/axis-cgi/operator/param.cgi?action=list&group=Motion", 200, "text/plain",
                  "root.Motion.M0.Name=Door\nroot.Motion.M0.ImageSource=0\nroot.Motion.M0.Left=0\n"
                  "root.Motion.M0.Right=5000\nroot.Motion.M1.Name=Hall\nroot.Motion.M1.ImageSource=1\n"
                  "root.Motion.M1.Left=5000\nroot.Motion.M1.Right=9999\nroot.Motion.M2.Name=Yard\n"
                  "root.Motion.M2.ImageSource=0\nroot.Motion.M2.Left=0\nroot.Motion.M2.Right=9999\n"}},
    {kVmdRefused, {"POST", "/local/vmd/control.cgi", 200, "application/json",
                   "{\"apiVersion\":\"1.4\",\"context\":\"\",\"method\":\"startMotionLevel\","
                   "\"error\":{\"code\":2101,\"message\":\"Motion level not supported\"}}"}},
};
// clang-format on

// A table row made ready for the route builders.
struct PersonaRow {
    // FindPersonaFacts hands out the address of this member, so a finished row must stay where it
    // is.
    PersonaFacts facts;
    // Points into kTable, which lives as long as the program, and gives access to the fields that
    // are not copied into facts.
    const TableRow* table;
    // Has the same index as the characters of the row's ports, the '-' positions included.
    std::vector<std::string> portNames;
    std::vector<RouteRow> overrides;
};

// Prepares the rows on the first call and returns the same vector from then on. Since the vector
// is const and static, pointers to its elements stay valid until the program ends.
const std::vector<PersonaRow>& Rows() {
    static const std::vector<PersonaRow> rows = [] {
        std::vector<PersonaRow> r;
        for (const TableRow& t : kTable) {
            PersonaRow row;
            row.table = &t;
            PersonaFacts& f = row.facts;
            f.name = t.name;
            f.model = t.model;
            f.firmware = t.firmware;
            f.serial = t.serial;
            f.hostName = "axis-" + f.serial;
            // Lowers the ASCII capitals without regard to the locale: serial ACCC8EF7DE6B gives
            // the host name axis-accc8ef7de6b.
            for (char& c : f.hostName) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            f.channels = t.channels;
            f.width = t.width;
            f.height = t.height;
            for (int c = 0; c < 4; ++c) f.rotation[c] = t.rotation[c];
            f.jpegSize = t.pictures;
            // Rows with kOldCgi get false, which makes Build leave out the
            // root.Properties.API.HTTP list.
            f.apiHttp = (t.features & kOldCgi) == 0;
            // Splits at each '|' and keeps empty names between two bars, so "Door||Siren||Hall"
            // gives five entries, matching the five characters of "iIo-i". The loop stops at the
            // end of the text, so an empty name after a final bar would yield no entry; the last
            // port therefore needs a name with text in it.
            for (const char* n = t.portNames; *n;) {
                const char* bar = std::strchr(n, '|');
                row.portNames.emplace_back(n, bar ? bar - n : std::strlen(n));
                n = bar ? bar + 1 : n + std::strlen(n);
            }
            // Keeps the table order, so of two overrides with the same method and target the later
            // one takes effect.
            for (const auto& o : kOverrides)
                if (f.name == o.persona) row.overrides.push_back(o.route);
            r.push_back(std::move(row));
        }
        return r;
    }();
    return rows;
}

// Replaces each occurrence of from. The search goes on behind the inserted text, so to may itself
// contain from without being replaced again. from must not be empty: an empty text is found at
// every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Fills the @...@ marks of one fixed XML text with the values of the row. The values go in
// unescaped, so table texts must not contain characters such as '&', '<' or a double quote, which
// would break the XML.
std::string ListDefinitions(const PersonaRow& row) {
    const PersonaFacts& f = row.facts;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
        "<parameterDefinitions\n"
        "xmlns=\"http://www.axis.com/ParameterDefinitionsSchema\"\n"
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "xsi:schemaLocation=\"http://www.axis.com/ParameterDefinitionsSchema "
        "http://@IP@/pub/parameterdefinitions.xsd\"\n"
        "version=\"1.0\">\n"
        "  <model>@MODEL@</model>\n"
        "  <firmwareVersion>@FIRMWARE@</firmwareVersion>\n"
        "  <group name=\"root\">\n"
        "    <group name=\"Network\">\n"
        "      <parameter name=\"BootProto\" value=\"dhcp\" securityLevel=\"7766\" niceName=\"Boot proto\">\n"
        "        <type>\n"
        "          <enum>\n"
        "            <entry value=\"dhcp\" niceValue=\"DHCP\" />\n"
        "            <entry value=\"none\" niceValue=\"NONE\" />\n"
        "          </enum>\n"
        "        </type>\n"
        "      </parameter>\n"
        "      <parameter name=\"DefaultRouter\" value=\"192.168.0.1\" securityLevel=\"7766\" "
        "niceName=\"Default router\">\n"
        "        <type>\n"
        "          <ip />\n"
        "        </type>\n"
        "      </parameter>\n"
        "      <parameter name=\"HostName\" value=\"@HOST@\" securityLevel=\"7766\" niceName=\"Host name\">\n"
        "        <type>\n"
        "          <string maxlen=\"63\" />\n"
        "        </type>\n"
        "      </parameter>\n"
        "      <parameter name=\"IPAddress\" value=\"@IP@\" securityLevel=\"7766\" niceName=\"IP address\">\n"
        "        <type>\n"
        "          <ip />\n"
        "        </type>\n"
        "      </parameter>\n"
        "      <parameter name=\"SubnetMask\" value=\"255.255.255.0\" securityLevel=\"7766\" "
        "niceName=\"Subnet mask\">\n"
        "        <type>\n"
        "          <ip />\n"
        "        </type>\n"
        "      </parameter>\n"
        "    </group>\n"
        "    <group name=\"Properties\">\n"
        "      <group name=\"API\">\n"
        "        <group name=\"HTTP\">\n"
        "          <parameter name=\"AdminPath\" value=\"/index.html\" securityLevel=\"7707\" "
        "niceName=\"Admin path\">\n"
        "            <type readonly=\"true\" const=\"true\">\n"
        "              <string />\n"
        "            </type>\n"
        "          </parameter>\n"
        "          <parameter name=\"Version\" value=\"3\" securityLevel=\"7707\" niceName=\"Version\">\n"
        "            <type readonly=\"true\" const=\"true\">\n"
        "              <int />\n"
        "            </type>\n"
        "          </parameter>\n"
        "        </group>\n"
        "      </group>\n"
        "      <group name=\"Firmware\">\n"
        "        <parameter name=\"BuildDate\" value=\"@BUILD@\" securityLevel=\"7707\" niceName=\"Build date\">\n"
        "          <type readonly=\"true\">\n"
        "            <string />\n"
        "          </type>\n"
        "        </parameter>\n"
        "        <parameter name=\"Version\" value=\"@FIRMWARE@\" securityLevel=\"7707\" niceName=\"Version\">\n"
        "          <type readonly=\"true\" const=\"true\">\n"
        "            <string />\n"
        "          </type>\n"
        "        </parameter>\n"
        "      </group>\n"
        "      <group name=\"Image\">\n"
        "        <parameter name=\"Format\" value=\"jpeg,mjpeg,h264,bitmap\" securityLevel=\"7707\" "
        "niceName=\"Format\">\n"
        "          <type readonly=\"true\" const=\"true\">\n"
        "            <string />\n"
        "          </type>\n"
        "        </parameter>\n"
        "        <parameter name=\"NbrOfViews\" value=\"@VIEWS@\" securityLevel=\"7707\" niceName=\"Nbr of views\">\n"
        "          <type readonly=\"true\" const=\"true\">\n"
        "            <int />\n"
        "          </type>\n"
        "        </parameter>\n"
        "        <parameter name=\"Resolution\" value=\"@RESOLUTION@\" securityLevel=\"7707\" "
        "niceName=\"Resolution\">\n"
        "          <type readonly=\"true\" const=\"true\">\n"
        "            <string />\n"
        "          </type>\n"
        "        </parameter>\n"
        "      </group>\n"
        "      <group name=\"PTZ\">\n"
        "        <parameter name=\"PTZ\" value=\"@PTZ@\" securityLevel=\"7707\" niceName=\"PTZ\">\n"
        "          <type readonly=\"true\" const=\"true\">\n"
        "            <bool true=\"yes\" false=\"no\" />\n"
        "          </type>\n"
        "        </parameter>\n"
        "      </group>\n"
        "      <group name=\"System\">\n"
        "        <parameter name=\"Architecture\" value=\"@ARCH@\" securityLevel=\"7707\" niceName=\"Architecture\">\n"
        "          <type readonly=\"true\" const=\"true\">\n"
        "            <string />\n"
        "          </type>\n"
        "        </parameter>\n"
        "        <parameter name=\"HardwareID\" value=\"@HWID@\" securityLevel=\"7707\" niceName=\"Hardware ID\">\n"
        "          <type>\n"
        "            <string />\n"
        "          </type>\n"
        "        </parameter>\n"
        "        <parameter name=\"SerialNumber\" value=\"@SERIAL@\" securityLevel=\"7707\" "
        "niceName=\"Serial number\">\n"
        "          <type>\n"
        "            <string />\n"
        "          </type>\n"
        "        </parameter>\n"
        "        <parameter name=\"Soc\" value=\"@SOC@\" securityLevel=\"7707\" niceName=\"Soc\">\n"
        "          <type>\n"
        "            <string />\n"
        "          </type>\n"
        "        </parameter>\n"
        "      </group>\n"
        "    </group>\n"
        "  </group>\n"
        "</parameterDefinitions>\n";
    // The row's own size leads, followed by seven fixed sizes, so a size can occur twice: for
    // kDome 704x576 is both the first and the fourth entry.
    const std::string resolution = std::to_string(f.width) + "x" + std::to_string(f.height) +
                                   ",1280x720,800x600,704x576,640x480,480x360,320x240,160x120";
    // Each mark used in the text above needs an entry here, or it would reach the client as it
    // stands.
    const std::pair<const char*, std::string> values[] = {
        {"@MODEL@", f.model},
        {"@FIRMWARE@", f.firmware},
        {"@HOST@", f.hostName},
        {"@IP@", row.table->ipAddress},
        {"@BUILD@", row.table->buildDate},
        {"@VIEWS@", std::to_string(f.channels)},
        {"@RESOLUTION@", resolution},
        {"@PTZ@", row.table->features & kPtz ? "yes" : "no"},
        {"@ARCH@", row.table->architecture},
        {"@HWID@", row.table->hardwareId},
        {"@SERIAL@", f.serial},
        {"@SOC@", row.table->soc},
    };
    // @IP@ and @FIRMWARE@ both occur twice in the text, which is why every occurrence has to be
    // replaced and not just the first. The marks are handled one after the other, so a value must
    // not contain a mark that comes later in the list.
    for (const auto& v : values) xml = Replace(xml, v.first, v.second);
    return xml;
}

// The root.Image group as a device lists it, one block of lines per video channel.
std::string ImageGroup(const PersonaRow& row) {
    const PersonaFacts& f = row.facts;
    // Every line written here ends in a line feed. Build relies on that when it cuts the
    // trigger-data lines of one channel out of this text.
    std::string text =
        "root.Image.DateFormat=YYYY-MM-DD\n"
        "root.Image.MaxViewers=10\n"
        "root.Image.MotionDetection=no\n"
        "root.Image.NbrOfConfigs=" +
        std::to_string(f.channels) +
        "\n"
        "root.Image.OverlayPath=/etc/overlays/axis(128x44).ovl\n"
        "root.Image.Referrers=\n"
        "root.Image.ReferrersEnabled=no\n"
        "root.Image.RFCCompliantMultipartEnabled=yes\n"
        "root.Image.TimeFormat=24\n"
        "root.Image.TimeResolution=1\n"
        "root.Image.TriggerDataEnabled=" +
        std::string(row.table->triggerData == TriggerData::Off ? "no" : "yes") + "\n";
    // Channels count from 0 in parameter names, but the names shown to a user count from 1: I0 is
    // called "View Area 1". The camera= numbers in Build's targets count from 1 as well.
    for (unsigned c = 0; c < f.channels; ++c) {
        const std::string p = "root.Image.I" + std::to_string(c) + ".";
        // False only for channel 0 of a TamperingOff row; with TriggerData::Off the per-channel
        // value remains yes.
        const bool tampering = !(row.table->triggerData == TriggerData::TamperingOff && c == 0);
        text += p + "Enabled=yes\n" + p + "Name=View Area " + std::to_string(c + 1) + "\n" + p +
                "Source=" + std::to_string(c) + "\n" + p + "Appearance.ColorEnabled=yes\n" + p +
                "Appearance.Compression=30\n" + p + "Appearance.MirrorEnabled=no\n" + p +
                "Appearance.Resolution=" + std::to_string(f.width) + "x" + std::to_string(f.height) + "\n" + p +
                "Appearance.Rotation=" + std::to_string(f.rotation[c]) + "\n" + p + "MPEG.H264.Profile=main\n" + p +
                "RateControl.Mode=vbr\n" + p + "Stream.FPS=0\n" + p + "TriggerData.AudioEnabled=yes\n" + p +
                "TriggerData.IOEnabled=yes\n" + p + "TriggerData.MotionDetectionEnabled=yes\n" + p +
                "TriggerData.MotionLevelEnabled=no\n" + p +
                "TriggerData.TamperingEnabled=" + (tampering ? "yes" : "no") + "\n" + p + "TriggerData.UserTriggers=\n";
    }
    return text;
}

// Builds the one update request that switches on the trigger data of a channel, counted from 0.
// The whole query string becomes the route's target, so the order and spelling of the parameters
// are part of the key. The answer stored for it is a plain OK that alters no other route: the
// root.Image list reads the same before and after.
std::string UpdateTarget(unsigned chan) {
    const std::string c = std::to_string(chan);
    return "/axis-cgi/param.cgi?action=update&Image.TriggerDataEnabled=yes&Image.I" + c +
           ".TriggerData.IOEnabled=yes&Image.I" + c + ".TriggerData.MotionDetectionEnabled=yes&Image.I" + c +
           ".TriggerData.MotionLevelEnabled=yes&Image.I" + c + ".TriggerData.TamperingEnabled=yes";
}

// Targets are compared as plain text, with no decoding and no reordering of query parameters. A
// replaced route keeps its place in the list; a new one goes to the end.
void Add(DevicePersona& p, const std::string& method, const std::string& target, SimAnswer answer) {
    // A later route of the same method and target replaces the earlier one, as CDeviceSim does.
    for (SimRoute& r : p.routes)
        if (r.method == method && r.target == target) {
            r.answer = std::move(answer);
            return;
        }
    p.routes.push_back({method, target, std::move(answer)});
}

void AddText(DevicePersona& p, const std::string& target, const std::string& body,
             const std::string& type = "text/plain") {
    Add(p, "GET", target, MakeAnswer(200, type, body));
}

// Stores the pictures of one size as a cycle of bodies under a single GET route. If there are no
// pictures of that size, no route is added at all, so a size can be offered in Build without first
// checking that it has pictures.
void AddPictures(DevicePersona& p, const std::string& target, const std::string& size) {
    std::vector<std::string> pictures = JpegPictures(size);
    if (pictures.empty()) return;
    SimAnswer a = MakeAnswer(200, "image/jpeg", "");
    a.cycle = std::make_shared<const SimBodyCycle>(std::move(pictures));
    Add(p, "GET", target, std::move(a));
}

// The recorded topic set names no I/O connectors; a device that has some lists its input ports and
// relay outputs in a group of their own, as below (values are the 0-based connector numbers).
std::string WithIoTopics(const std::string& instances, const std::string& ports) {
    // Without a closing TopicSet tag, which includes the empty text MediaBytes returns for an
    // unknown name, the input comes back unchanged, and Build can still recognise the empty case.
    const size_t end = instances.find("</wstop:TopicSet>");
    if (end == std::string::npos || ports.empty()) return instances;
    std::string inputs, outputs;
    // Sorts the connectors into two value lists by their position: "iIoo" gives inputs 0 and 1 and
    // outputs 2 and 3. Everything that is not 'i' or 'I' counts as an output here, so ports must
    // hold no '-'; the rows with kEventApi have none.
    for (size_t n = 0; n < ports.size(); ++n) {
        const std::string value = "<aev:Value>" + std::to_string(n) + "</aev:Value>";
        (ports[n] == 'i' || ports[n] == 'I' ? inputs : outputs) += value;
    }
    std::string group = "<tns1:Device aev:NiceName=\"Device\"><tnsaxis:IO aev:NiceName=\"I/O\">";
    // A topic with no connector behind it is left out, so a row with inputs only, such as kDome,
    // gets no Relay topic.
    if (!inputs.empty())
        group += "<Port wstop:topic=\"true\" aev:NiceName=\"Digital input port\"><aev:MessageInstance "
                 "aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance aev:NiceName=\"Port\" "
                 "Type=\"xsd:int\" Name=\"port\">" + inputs + "</aev:SimpleItemInstance></aev:SourceInstance>"
                 "<aev:DataInstance><aev:SimpleItemInstance aev:NiceName=\"Active\" Type=\"xsd:boolean\" "
                 "Name=\"state\" isPropertyState=\"true\"/></aev:DataInstance></aev:MessageInstance></Port>";
    group += "</tnsaxis:IO>";
    if (!outputs.empty())
        group += "<tnsaxis:Trigger aev:NiceName=\"Trigger\"><Relay wstop:topic=\"true\" aev:NiceName=\"Relay\">"
                 "<aev:MessageInstance aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance "
                 "aev:NiceName=\"Relay\" Type=\"tt:ReferenceToken\" Name=\"RelayToken\">" + outputs +
                 "</aev:SimpleItemInstance></aev:SourceInstance><aev:DataInstance><aev:SimpleItemInstance "
                 "aev:NiceName=\"Active\" Type=\"tt:RelayLogicalState\" Name=\"LogicalState\" "
                 "isPropertyState=\"true\"/></aev:DataInstance></aev:MessageInstance></Relay></tnsaxis:Trigger>";
    group += "</tns1:Device>";
    // The position found in instances is also valid in this copy. Inserting there puts the new
    // group in front of the closing tag, as the last child of the topic set.
    std::string out = instances;
    out.insert(end, group);
    return out;
}

// Writes the routes of one row in groups: image size and parameters, the optional families chosen
// by features, ports, trigger data, pictures, and finally the overrides. Each route gets its
// complete answer here, and where a route is a subset of a longer list, both are made from the
// same text or values.
DevicePersona Build(const PersonaRow& row) {
    const PersonaFacts& f = row.facts;
    DevicePersona p;
    p.name = f.name;
    const std::string size =
        "image width = " + std::to_string(f.width) + "\r\nimage height = " + std::to_string(f.height) + "\r\n";
    AddText(p, "/axis-cgi/view/imagesize.cgi", size);
    // Leaving the route out, rather than sending an empty list, is how a kOldCgi persona shows
    // that it lacks this parameter group.
    if (f.apiHttp)
        AddText(p, "/axis-cgi/param.cgi?action=list&group=root.Properties.API.HTTP",
                "root.Properties.API.HTTP.AdminPath=/index.html\nroot.Properties.API.HTTP.Version=3\n");
    AddText(p, "/axis-cgi/param.cgi?action=listdefinitions&listformat=xmlschema&group=Properties,root.Network",
            ListDefinitions(row), "text/xml");
    // These parameter names count channels from 0. For kEncoder the third channel answers
    // root.Image.I2.Appearance.Rotation=90.
    for (unsigned c = 0; c < f.channels; ++c) {
        const std::string group = "root.Image.I" + std::to_string(c) + ".Appearance.Rotation";
        AddText(p, "/axis-cgi/param.cgi?action=list&group=" + group,
                group + "=" + std::to_string(f.rotation[c]) + "\n");
        AddText(p, UpdateTarget(c), "OK\n");
    }
    AddText(p, "/axis-cgi/param.cgi?action=list&group=root.Image", ImageGroup(row));
    AddText(p, "/axis-cgi/admin/restart.cgi",
            "<html><head><meta http-equiv=\"refresh\" content=\"60;URL=/\"></head>"
            "<body>Restarting the device. Please wait...</body></html>\n",
            "text/html");
    if (row.table->features & kMpeg4) AddText(p, "/axis-cgi/mpeg4/restart_stream.cgi", "OK\n");
    if (row.table->features & kEventApi) {
        Add(p, "POST", "/local/vmd/control.cgi",
            MakeAnswer(200, "application/json",
                       "{\"apiVersion\":\"1.4\",\"method\":\"startMotionLevel\",\"context\":\"\",\"data\":{}}"));
        // The I/O topics are merged in while building, so each persona's topic set agrees with its
        // own ports. If the stored document is not found, the text is empty and the persona gets
        // no /vapix/services route.
        const std::string instances = WithIoTopics(MediaBytes("event-instances.xml"), row.table->ports);
        if (!instances.empty())
            Add(p, "POST", "/vapix/services", EventServiceAnswer(instances));
    }
    // The window list below is the default; for kCamera440 an override with the same target
    // replaces it at the end of Build.
    if (row.table->features & kMotionCgi) {
        AddText(p, "/axis-cgi/operator/param.cgi?action=list&group=Motion",
                "root.Motion.M0.Name=Entrance\nroot.Motion.M0.ImageSource=0\nroot.Motion.M0.Left=0\n"
                "root.Motion.M0.Right=5000\nroot.Motion.M0.Top=0\nroot.Motion.M0.Bottom=9999\n"
                "root.Motion.M0.WindowType=include\nroot.Motion.M0.Sensitivity=90\nroot.Motion.M0.History=90\n"
                "root.Motion.M0.ObjectSize=15\n");
        if ((row.table->features & kLively) != 0) {
            // Each answer is one burst of records; the driver opens the stream again after it ends.
            std::vector<std::string> bursts;
            // Each string is one answer and each number in it one record. "35 61" becomes two
            // lines, level=35 and level=61. The levels cross the threshold of 50 in the second and
            // third burst and stay under it in the first and fourth, so a client sees motion start
            // and stop.
            for (const char* levels : {"12 18", "35 61", "74 40", "20 8"}) {
                std::string burst;
                for (const char* at = levels; *at;) {
                    const char* end = std::strchr(at, ' ');
                    // The last number has no space behind it, so strchr returns null and the rest
                    // of the string is taken; the step below then lands on the terminator and ends
                    // the loop.
                    const std::string level(at, end ? end - at : std::strlen(at));
                    burst += "group=0;level=" + level + ";threshold=50;\r\n";
                    at = end ? end + 1 : at + std::strlen(at);
                }
                bursts.push_back(burst);
            }
            SimAnswer a = MakeAnswer(200, "text/plain", "");
            a.cycle = std::make_shared<const SimBodyCycle>(std::move(bursts));
            Add(p, "GET", "/axis-cgi/motion/motiondata.cgi", std::move(a));
        } else {
            AddText(p, "/axis-cgi/motion/motiondata.cgi", "group=0;level=12;threshold=50;\r\n");
        }
    }
    // The commands themselves are answered with 204 and no body. The position query is a separate
    // target for each camera number, from 1 up to the channel count, so kEncoder gets four. The
    // position is a fixed text and does not follow earlier commands.
    if (row.table->features & kPtz) {
        Add(p, "GET", "/axis-cgi/com/ptz.cgi", MakeAnswer(204, "", ""));
        Add(p, "GET", "/axis-cgi/com/ptzconfig.cgi", MakeAnswer(204, "", ""));
        for (unsigned c = 1; c <= f.channels; ++c)
            AddText(p, "/axis-cgi/com/ptz.cgi?camera=" + std::to_string(c) + "&query=position",
                    "pan=-37.39\r\ntilt=-13.39\r\nzoom=1\r\niris=1000\r\nfocus=7508\r\nautofocus=on\r\n"
                    "autoiris=on\r\n");
    }
    // Two numbering schemes follow: separate counts for inputs and outputs with kOldCgi, one
    // common count over all ports otherwise. A row without ports gets none of these routes.
    const std::string ports = row.table->ports;
    if (!ports.empty() && (row.table->features & kOldCgi) != 0) {
        // Inputs and outputs have numbers of their own; any other number has no such port.
        unsigned inputs = 0, outputs = 0;
        for (const char c : ports) {
            const bool input = c == 'i' || c == 'I';
            // Counted up before use, so the first input and the first output are both number 1.
            // For "iIo" this gives input1=0, input2=1 and output1=0.
            const std::string number = std::to_string(input ? ++inputs : ++outputs);
            if (input) {
                AddText(p, "/axis-cgi/io/input.cgi?check=" + number, "input" + number + "=" + (c == 'I' ? "1" : "0") + "\n");
            } else {
                AddText(p, "/axis-cgi/io/output.cgi?check=" + number, "output" + number + "=0\n");
                for (const char* state : {"/", "\\"})
                    AddText(p, "/axis-cgi/io/output.cgi?action=" + number + ":" + state, "OK\n");
            }
        }
        // Numbers 1 to 5 that no port has used get an error text, still with status 200, so a
        // client that asks port by port has to read the body to find the end. For kCamera440 these
        // are inputs 3 to 5 and outputs 2 to 5.
        for (unsigned n = 1; n <= 5; ++n) {
            const std::string number = std::to_string(n);
            if (n > inputs) AddText(p, "/axis-cgi/io/input.cgi?check=" + number, "# Error: no port " + number + "\n");
            if (n > outputs) AddText(p, "/axis-cgi/io/output.cgi?check=" + number, "# Error: no port " + number + "\n");
        }
    } else if (!ports.empty()) {
        std::string list, inputs, active;
        for (size_t n = 0; n < ports.size(); ++n) {
            // The number is skipped, not given to the next port: in "iIo-i" the last input stays
            // I4 and port 5, and there is no I3.
            if (ports[n] == '-') continue;
            const std::string k = "root.IOPort.I" + std::to_string(n) + ".";
            const bool input = ports[n] == 'i' || ports[n] == 'I';
            // Needs an entry for every position of ports up to this one, which is why the name
            // list carries an empty name for a '-'.
            const std::string& name = row.portNames[n];
            list += k + "Configurable=no\n" + k + "Direction=" + (input ? "input" : "output") + "\n";
            // An output also lists Input.Name, with an empty value; only an input named "-" goes
            // without the line.
            if (!(input && name == "-")) list += k + "Input.Name=" + (input ? name : "") + "\n";
            list += k + "Input.Trig=closed\n" + k + "Output.Name=" + (input ? "" : name) + "\n" + k +
                    "Output.Active=closed\n" + k + "Output.Button=none\n" + k + "Output.PulseTime=0\n" + k +
                    "Output.Mode=bistable\n";
            const std::string port = std::to_string(n + 1);
            if (input) {
                // Joins the input numbers with commas in ascending order. The result becomes part
                // of the checkactive target below, so a request that asks for the same ports in
                // another order is a different target.
                inputs += (inputs.empty() ? "" : ",") + port;
                active += "port" + port + "=" + (ports[n] == 'I' ? "active" : "inactive") + "\n";
            } else {
                // Routes are stored as text, so the escaped and the plain spelling each need their
                // own. %3A is ':', %2F is '/' and %5C is a backslash: port 3 gets action=3%3A%2F
                // at port.cgi and action=3:/ at output.cgi.
                for (const char* state : {"%2F", "%5C"})
                    AddText(p, "/axis-cgi/io/port.cgi?action=" + port + "%3A" + state, "OK\n");
                for (const char* state : {"/", "\\"})
                    AddText(p, "/axis-cgi/io/output.cgi?action=" + port + ":" + state, "OK\n");
            }
        }
        AddText(p, "/axis-cgi/param.cgi?action=list&group=root.IOPort", list);
        if (!inputs.empty()) {
            const std::string target = "/axis-cgi/io/port.cgi?checkactive=" + inputs;
            // The first port has to be an inactive input, because the edit below rewrites the
            // first line of the text and that line must belong to port 1.
            if ((row.table->features & kLively) != 0 && ports[0] == 'i') {
                // Someone opens and closes the door at input 1.
                std::string opened = active;
                // Replaces the first line up to, but not including, its line feed, so the other
                // ports keep their state. For "iIo" the text port1=inactive, port2=active becomes
                // port1=active, port2=active.
                opened.replace(0, opened.find('\n'), "port1=active");
                SimAnswer a = MakeAnswer(200, "text/plain", "");
                // Each state stands twice in the cycle, so the input changes on every second
                // answer: closed, closed, open, open, and round again.
                a.cycle = std::make_shared<const SimBodyCycle>(std::vector<std::string>{active, active, opened, opened});
                Add(p, "GET", target, std::move(a));
            } else {
                AddText(p, target, active);
            }
        }
    }
    for (unsigned c = 0; c < f.channels; ++c) {
        // The trigger-data group of one channel, as the root.Image list has it.
        const std::string prefix = "root.Image.I" + std::to_string(c) + ".TriggerData.";
        // Cutting the lines out of the full list, rather than writing them a second time, keeps
        // the two answers in step; for kTamperingOff both say TamperingEnabled=no for channel 0.
        const std::string all = ImageGroup(row);
        std::string lines;
        // The + 1 in the length takes the line feed along. The prefix ends in a dot after
        // "TriggerData", so the device-wide root.Image.TriggerDataEnabled line is not picked up.
        for (size_t at = all.find(prefix); at != std::string::npos; at = all.find(prefix, at + 1))
            lines += all.substr(at, all.find('\n', at) + 1 - at);
        AddText(p, "/axis-cgi/param.cgi?action=list&group=root.Image.I" + std::to_string(c) + ".TriggerData", lines);
    }
    // Pictures: the default size without a resolution, each offered size with one.
    AddPictures(p, "/axis-cgi/jpg/image.cgi", f.jpegSize);
    // Camera numbers count from 1 here, so camera=1 is the channel that the parameters call I0.
    for (unsigned c = 1; c <= f.channels; ++c) {
        const std::string base = "/axis-cgi/jpg/image.cgi?camera=" + std::to_string(c);
        AddPictures(p, base, f.jpegSize);
        // A size for which no pictures are stored gets no route, since AddPictures then returns
        // without adding one.
        for (const char* s : {"1920x1080", "1280x720", "704x576", "640x480"})
            AddPictures(p, base + "&resolution=" + s, s);
    }
    // Motion JPEG: a multipart answer of successive pictures, as a device sends it, ended after one round.
    const std::vector<std::string> pictures = JpegPictures(f.jpegSize);
    if (!pictures.empty()) {
        std::string parts;
        // Content-Length is the byte count of the picture and has to be exact, because JPEG data
        // can contain any byte, line ends included. The text after the two dashes must equal the
        // boundary named in the content type below.
        for (const std::string& picture : pictures)
            parts += "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) +
                     "\r\n\r\n" + picture + "\r\n";
        for (unsigned c = 1; c <= f.channels; ++c)
            Add(p, "GET", "/mjpg/" + std::to_string(c) + "/video.mjpg",
                MakeAnswer(200, "multipart/x-mixed-replace; boundary=myboundary", parts));
    }
    // Has to come after all other routes: Add lets the later route win, so an override placed
    // earlier would be overwritten by the built one. Null content types and bodies become empty
    // strings, since a std::string cannot be made from a null pointer.
    for (const RouteRow& o : row.overrides)
        Add(p, o.method, o.target, MakeAnswer(o.status, o.contentType ? o.contentType : "", o.body ? o.body : ""));
    return p;
}

}  // namespace

// Looks up a stored file by its exact name. The table ends at the entry whose name is null. The
// size is passed along because the data may hold zero bytes; an unknown name gives an empty
// string, the same result as an empty file.
std::string MediaBytes(const std::string& name) {
    for (const MediaFile* m = MediaFiles(); m->name; ++m)
        if (name == m->name) return std::string(reinterpret_cast<const char*>(m->data), m->size);
    return std::string();
}

// Collects the pictures of one size in table order, which is also the order in which they are
// shown. The slash at the end of the prefix makes the size match as a whole: "640x48" does not
// pick up "640x480".
std::vector<std::string> JpegPictures(const std::string& size) {
    std::vector<std::string> pictures;
    const std::string prefix = "jpeg/" + size + "/";
    for (const MediaFile* m = MediaFiles(); m->name; ++m)
        if (std::string(m->name).compare(0, prefix.size(), prefix) == 0)
            pictures.emplace_back(reinterpret_cast<const char*>(m->data), m->size);
    return pictures;
}

// Used for the envelope, for the check in EventServiceAnswer and for the request in
// EventServiceBody, so the three change together.
const char kEventNamespace[] = "http://www.axis.com/vapix/ws/event1";
const char kGetEventInstancesAction[] = "http://www.axis.com/vapix/ws/event1/GetEventInstances";

namespace {

const char kSoapType[] = "application/soap+xml; charset=utf-8";

// Wraps a body in a SOAP 1.2 envelope and declares the aev and wstop prefixes, so the body may use
// both without declaring them. The body is inserted as it is and must already be well-formed XML.
std::string SoapEnvelope(const std::string& body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
                       "xmlns:aev=\"") +
           kEventNamespace + "\" xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\"><SOAP-ENV:Body>" + body +
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

// The SOAP 1.2 HTTP binding pairs a Sender fault with status 400. The reason goes in unescaped, so
// it must be free of markup characters.
SimAnswer SoapFault(const std::string& reason) {
    return MakeAnswer(400, kSoapType,
                      SoapEnvelope("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
                                   "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">" +
                                   reason + "</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>"));
}

// The 9.80 camera with its event-service route replaced.
DevicePersona EventServiceVariant(const DevicePersona& base, const char* name, SimAnswer answer) {
    // Works on a copy, so the base persona keeps its own event service. Everything but the name
    // and this one route, serial number included, stays that of the base.
    DevicePersona p = base;
    p.name = name;
    Add(p, "POST", "/vapix/services", std::move(answer));
    return p;
}

}  // namespace

// Makes an answer that checks the request before it sends body. Content type, quoted action
// parameter and request element are tested in that order, and the first that fails decides the
// fault text. body must be the complete SOAP document, because no envelope is added here.
SimAnswer EventServiceAnswer(const std::string& body) {
    SimAnswer a;
    // Captures body by value, since the function outlives this call inside the persona's route.
    a.respond = [body](const SimRequest& request) {
        const std::string type = request.Header("Content-Type");
        if (type.find("application/soap+xml") == std::string::npos)
            return SoapFault("not a SOAP 1.2 request");
        if (type.find(std::string("action=\"") + kGetEventInstancesAction + "\"") == std::string::npos)
            return SoapFault("unknown action");
        // A plain text search, not an XML parse. The colon means that the element must carry a
        // namespace prefix, whichever it is; an element in a default namespace is refused.
        if (request.body.find(kEventNamespace) == std::string::npos ||
            request.body.find(":GetEventInstances") == std::string::npos)
            return SoapFault("no GetEventInstances request");
        return MakeAnswer(200, kSoapType, body);
    };
    return a;
}

// Asks the persona's own event route with a well-formed request, so the result is the very body a
// client would receive. An empty string stands for an unknown persona, a missing route, a route
// without a respond function and any status other than 200; kEventServiceStall and
// kEventService401 fall under the last two.
std::string EventServiceBody(const std::string& personaName) {
    const DevicePersona* persona = FindPersona(personaName);
    if (persona == nullptr) return std::string();
    SimRequest request;
    // Must pass all the checks in EventServiceAnswer, with the action in double quotes; if those
    // checks change, this request has to change too.
    request.headers.emplace_back("Content-Type", std::string("application/soap+xml; charset=utf-8; action=\"") +
                                                     kGetEventInstancesAction + "\"");
    request.body = std::string("<a:GetEventInstances xmlns:a=\"") + kEventNamespace + "\"/>";
    for (const SimRoute& r : persona->routes) {
        if (r.method != "POST" || r.target != "/vapix/services" || !r.answer.respond) continue;
        const SimAnswer answer = r.answer.respond(request);
        return answer.status == 200 ? answer.body : std::string();
    }
    return std::string();
}

std::vector<DevicePersona> AxisPersonas() {
    std::vector<DevicePersona> personas;
    for (const PersonaRow& row : Rows()) personas.push_back(Build(row));
    // Iterates over a copy because the loop appends to personas, and a push_back that reallocates
    // would invalidate the iterators of the range. The copy also keeps the new variants out of the
    // loop.
    for (const DevicePersona& base : std::vector<DevicePersona>(personas)) {
        if (base.name != kCamera980) continue;
        // Has the stall flag but no respond function, which is why EventServiceBody gives an empty
        // string for this variant.
        SimAnswer stall;
        stall.stall = true;
        personas.push_back(EventServiceVariant(base, persona::kEventServiceStall, std::move(stall)));
        // A challenge whatever the request carries: what a wrong password meets.
        SimAnswer refuse = MakeAnswer(401, "text/html", "<HTML><HEAD><TITLE>401 Unauthorized</TITLE></HEAD></HTML>\n");
        refuse.headers.emplace_back("WWW-Authenticate",
                                    "Digest realm=\"AXIS_ACCC8EF7DE6B\", nonce=\"00000000000000000000000000000000\", "
                                    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5, qop=\"auth\"");
        SimAnswer challenge;
        // Holds its own copy of the refusal and ignores the request, so correct credentials get
        // the same 401 as wrong ones.
        challenge.respond = [refuse](const SimRequest&) { return refuse; };
        personas.push_back(EventServiceVariant(base, persona::kEventService401, std::move(challenge)));
        // Still checks the request like the normal service and answers 200, but the response
        // element has no topic set in it. This separates a device without topics from one whose
        // service fails.
        personas.push_back(EventServiceVariant(
            base, persona::kEventServiceNoTopics,
            EventServiceAnswer(SoapEnvelope("<aev:GetEventInstancesResponse/>"))));
    }
    return personas;
}

// The three event-service variants have no row of their own, so they share the facts of
// kCamera980, and the name inside those facts is kCamera980, not the name asked for. Returns null
// for an unknown name; otherwise the pointer leads into the static rows and must not be freed.
const PersonaFacts* FindPersonaFacts(const std::string& name) {
    for (const char* variant :
         {persona::kEventServiceStall, persona::kEventService401, persona::kEventServiceNoTopics})
        if (name == variant) return FindPersonaFacts(kCamera980);
    for (const PersonaRow& row : Rows())
        if (row.facts.name == name) return &row.facts;
    return nullptr;
}

}  // namespace devicesim
