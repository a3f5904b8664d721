// The six description documents as the host receives them, parsed with libxml2 and compared element by
// element (names, attributes, order) with the models' published capabilities.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "NCPluginLibrary.h"
#include "RegistrationTestSupport.h"

namespace {

// Builds two trees of Node for each model, one from the capability tables and one from the XML the
// plugin hands out, and walks them in step. The tables pass through CodecNode and
// ExpectedDocument; the plugin's bytes pass through Document, libxml2 and ToNode; Compare brings
// both together and names the path of a difference. Attributes and children sit in vectors, so the
// order of table entries and of push_back calls is itself part of what is checked. One model index
// selects both the plugin's document and the row of kPublished.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order
    std::vector<Node> children;
};

// Leaf with a single "value" attribute, the form most settings take. Elements with other
// attributes, such as SECURECONNSUPPORTED, are spelled out as a Node.
Node V(const std::string& name, const std::string& value) { return Node{name, {{"value", value}}, {}}; }
Node Holder(const std::string& name, std::vector<Node> children) { return Node{name, {}, std::move(children)}; }

// ---- What each model publishes ----

struct Transport {
    const char* name;
    const char* port;  // null: no VIDEOPORT
    // False leaves the ISSECURE element out; it is not written with the value "false".
    bool secure;
};
// One CODEC element in table form. Several models share a block, so an edit here changes the
// expectation for each model that points to it.
struct CodecBlock {
    const char* name;
    const char* maxEncoders;
    const char* defaultEncoders;
    std::vector<Transport> transports;
    std::vector<std::string> resolutions;
    std::string addInfoKind;  // empty: no ADD_INFOS
    std::vector<std::pair<std::string, std::string>> addInfos;
};

// The codec blocks below copy these lists during static initialization, which runs in the order of
// definition within a file. Moving a list below its block would copy it before it is built.
const std::vector<Transport> kMpeg4Transports = {
    {"RTSP/RTP over HTTP", "80", false}, {"RTSP", "554", false}, {"RTP Multicast", "80", false}};
const std::vector<Transport> kH264Transports = {
    {"RTSP/RTP over HTTP", "80", false}, {"RTSP", "554", false}, {"RTSP/RTP over HTTPs", "443", true}};
const std::vector<Transport> kJpegTransports = {{"Web based", "80", false}, {"Motion Jpeg", "80", false}};
const std::vector<std::string> kJ1 = {"Camera Settings", "704x576", "704x288", "352x288",
                                      "176x144", "800x600", "1024x768", "1280x1024"};
const std::vector<std::string> kJ2 = {"640x480", "480x360", "320x240", "240x180",
                                      "160x120", "800x600", "1024x768", "1280x1024"};
const std::vector<std::string> kH = {"Camera Settings", "1920x1080", "1280x960", "1280x720", "1024x768",
                                     "800x600", "704x288", "704x240", "640x480", "352x288",
                                     "352x240", "176x144", "160x120"};
// Pairs of label and number, written as the NAME and VALUE of one ADD_INFO. The two can differ:
// "Unlimited" carries 255 and "Camera Settings" carries 0.
const std::vector<std::pair<std::string, std::string>> kFps = {
    {"Camera Settings", "0"}, {"1", "1"}, {"2", "2"},   {"4", "4"},   {"6", "6"},          {"10", "10"},
    {"15", "15"},             {"20", "20"}, {"25", "25"}, {"30", "30"}, {"Unlimited", "255"}};
const std::vector<std::pair<std::string, std::string>> kProfile = {
    {"Quality", "1"}, {"Balanced", "2"}, {"Bandwidth", "3"}, {"Mobile", "4"}};

const CodecBlock kMpeg4A = {"MPEG4", "1", "0", kMpeg4Transports, {"Device Dependent"}, "", {}};
// Differs from kMpeg4A only in its single resolution entry.
const CodecBlock kMpeg4B = {"MPEG4", "1", "0", kMpeg4Transports, {"Camera Settings"}, "", {}};
const CodecBlock kJpegA = {"JPEG", "2", "0", kJpegTransports, kJ1, "", {}};
const CodecBlock kJpegB = {"JPEG", "2", "0", kJpegTransports, kJ2, "", {}};
const CodecBlock kJpegC = {"JPEG", "1", "1", kJpegTransports, {"Device Dependent"}, "", {}};
const CodecBlock kH264 = {"H264", "3", "1", kH264Transports, kH, "Fps", kFps};
const CodecBlock kProfileA = {"Profile Dependent", "3", "0", kH264Transports, {"Device Dependent"}, "Profile", kProfile};
// Spells out its transports because it lacks the HTTPS entry that kH264Transports gives kProfileA.
const CodecBlock kProfileB = {"Profile Dependent", "3", "0", {{"RTSP/RTP over HTTP", "80", false}, {"RTSP", "554", false}},
                              {"Device Dependent"}, "Profile", kProfile};
// The null port and the false flag leave this transport with nothing but its NAME.
const CodecBlock kNone = {"None", "1", "1", {{"Device Dependent", nullptr, false}}, {"Device Dependent"}, "", {}};

// An empty types list yields a NAME without TYPE children, as for the panomorph lens.
struct Lens {
    std::string name;
    std::vector<std::string> types;
};

struct PublishedModel {
    const char* name;
    const char* numCameras;
    const char* maxCameraEncoders;
    bool secureConn;
    bool aiAnalytics;
    // Points to the constants above, which live as long as the program. The order here is the
    // order of the CODEC elements.
    std::vector<const CodecBlock*> codecs;
    std::vector<Lens> lenses;
    const char* ptzName;        // null: no PTZPROTOCOL
    const char* canSetSpeed;
};

const std::vector<Lens> kPanomorph = {{"Immervision Panomorph", {}}};

// The position in the array is the model index used by the test, so rows must not be reordered. A
// row with a ptzName also needs a canSetSpeed, because V builds a std::string from it and cannot
// take null.
const PublishedModel kPublished[6] = {
    {"Camera", "1", "3", true, true, {&kMpeg4A, &kJpegA, &kH264, &kProfileA}, kPanomorph, nullptr, nullptr},
    {"Dome", "1", "3", true, true, {&kMpeg4B, &kJpegA, &kH264, &kProfileB}, {}, "Dome", "false"},
    {"Mega Jpeg", "1", "1", false, true, {&kJpegC}, kPanomorph, nullptr, nullptr},
    {"Encoders", "16", "3", true, true, {&kMpeg4B, &kJpegB, &kH264, &kProfileB}, kPanomorph, "Encoders", "false"},
    {"360", "16", "3", true, false, {&kJpegB, &kH264, &kProfileB},
     {{"Immervision Panomorph", {}}, {"Axis 360", {"M3007-47", "M3048", "M3057", "M3058"}}}, "360", "true"},
    {"Speaker", "1", "1", false, false, {&kNone}, kPanomorph, nullptr, nullptr},
};

// Appends children in the order the document must have: four fixed ones, then transports,
// resolutions, the optional ADD_INFOS and RATE. kJpegC gives 4 + 2 + 1 + 0 + 1 = 8 children, kH264
// gives 4 + 3 + 13 + 1 + 1 = 22.
Node CodecNode(const CodecBlock& block) {
    Node codec = Holder("CODEC", {V("NAME", block.name), V("MAXENCODERS", block.maxEncoders),
                                  V("DEFAULTENCODERS", block.defaultEncoders),
                                  Holder("TYPE", {V("NAME", "Device Dependent")})});
    for (const Transport& t : block.transports) {
        Node transport = Holder("TRANSPORT", {V("NAME", t.name)});
        // Matches the whole name, so "RTSP/RTP over HTTP" stays without the attribute. children[0]
        // is the NAME created one line above, which then reads value="RTSP" winOnly="true" in that
        // order.
        if (std::string(t.name) == "RTSP") transport.children[0].attributes.push_back({"winOnly", "true"});
        // The null check also protects V, whose std::string parameter cannot be built from null.
        if (t.port != nullptr) transport.children.push_back(V("VIDEOPORT", t.port));
        if (t.secure) transport.children.push_back(V("ISSECURE", "true"));
        // push_back stores a copy, so the transport has to be complete by now; later changes to
        // the local would be lost. The same holds for the other locals appended in these builders.
        codec.children.push_back(transport);
    }
    for (const std::string& r : block.resolutions) codec.children.push_back(Holder("RESOLUTION", {V("NAME", r)}));
    if (!block.addInfoKind.empty()) {
        Node infos = Holder("ADD_INFOS", {V("NAME", block.addInfoKind)});
        for (const auto& [label, number] : block.addInfos) {
            infos.children.push_back(Holder("ADD_INFO", {V("NAME", label), V("VALUE", number)}));
        }
        codec.children.push_back(infos);
    }
    codec.children.push_back(Holder("RATE", {V("NAME", "Device Dependent")}));
    return codec;
}

// Starts from ten fixed settings and adds the optional parts in document order. Mega Jpeg, with no
// secure connection and no PTZ, ends up with 10 + 1 (analytics) + 1 codec + LENS_TYPE +
// TALKCHANNELS = 14 children.
Node ExpectedDocument(const PublishedModel& published) {
    Node model = Holder("MODEL", {V("NAME", published.name), V("DEFAULTPORT", "80"), V("NUMCAMERAS", published.numCameras),
                                  V("HASSETUP", "true"), V("SETUPISHTTPS", "false"), V("SETUPPAGE", ""),
                                  V("ISURL", "false"), V("USABLEASCAMERA", "true"), V("MAXSHADOWSECTORS", "0"),
                                  V("MAXCAMERAENCODERS", published.maxCameraEncoders)});
    if (published.secureConn) model.children.push_back(Node{"SECURECONNSUPPORTED", {{"value", "true"}, {"default", "false"}}, {}});
    if (published.aiAnalytics) model.children.push_back(V("CAN_ENABLE_AI_ANALYTICS", "true"));
    for (const CodecBlock* block : published.codecs) model.children.push_back(CodecNode(*block));
    // Added even when the model lists no lens: the Dome expects an empty LENS_TYPE.
    Node lens = Holder("LENS_TYPE", {});
    for (const Lens& l : published.lenses) {
        Node name = V("NAME", l.name);
        // The types hang below the lens NAME, not beside it, and use a lower-case "name" attribute
        // with the same text as "value".
        for (const std::string& t : l.types) name.children.push_back(Node{"TYPE", {{"name", t}, {"value", t}}, {}});
        lens.children.push_back(name);
    }
    model.children.push_back(lens);
    model.children.push_back(V("TALKCHANNELS", "1"));
    if (published.ptzName != nullptr) {
        const std::pair<const char*, const char*> ptz[] = {
            {"NAME", published.ptzName}, {"NUMTARGETS", "50"}, {"NUMTOURS", "0"}, {"DEFAULTRATE", "0"},
            {"CANPROBE", "false"}, {"CANSETSPEED", published.canSetSpeed}, {"CANSETTOURSPEED", "false"},
            {"ABSAVAILABLE", "true"}, {"ONSCREENDISPLAY", "false"}, {"CANPROBEMOVESTATUS", "false"},
            {"NUMAUXES", "0"}, {"ONSCREENEXIT", "false"}, {"ONSCREENSELECT", "false"},
            {"ONSCREENEXTENDED", "false"}, {"WIPERAVAILABLE", "false"}, {"WASHAVAILABLE", "false"},
            {"IRISAVAILABLE", "true"}, {"THERMALAVAILABLE", "false"}, {"ZEROBASEINDEX", "0"},
            {"NETWORKONLY", "true"}};
        Node protocol = Holder("PTZPROTOCOL", {});
        for (const auto& [name, value] : ptz) protocol.children.push_back(V(name, value));
        model.children.push_back(protocol);
    }
    return Holder("BRAND", {V("NAME", "Axis"), model});
}

// ---- The document as parsed ----

std::string Text(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

// Element tree of a parsed document; any non-blank text content is a failure.
Node ToNode(xmlNode* element, const std::string& path) {
    // Text copies each libxml2 string, so the finished tree stays valid after the xmlDoc is freed.
    Node node{Text(element->name), {}, {}};
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        // Returns a newly allocated string with entities replaced. It is copied by Text, which
        // turns null into "", before xmlFree releases it.
        xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
        node.attributes.push_back({Text(a->name), Text(value)});
        xmlFree(value);
    }
    // The parser is not told to drop blanks, so indentation arrives as text nodes. These and
    // comments add no child, which keeps the indexes in Compare counting elements only.
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            node.children.push_back(ToNode(child, path + "/" + Text(child->name)));
        } else if (child->type == XML_TEXT_NODE) {
            const std::string text = Text(child->content);
            EXPECT_EQ(text.find_first_not_of(" \t\r\n"), std::string::npos) << path << " holds text \"" << text << "\"";
        } else if (child->type != XML_COMMENT_NODE) {
            // Catches CDATA sections and processing instructions, for instance. The failure is not
            // fatal, so the rest of the tree is still built.
            ADD_FAILURE() << path << " holds a node of type " << child->type;
        }
    }
    return node;
}

// Puts name and attributes into one string, for example NAME value="RTSP" winOnly="true", so one
// comparison covers names, values and their order.
std::string Describe(const Node& node) {
    std::string text = node.name;
    for (const auto& [name, value] : node.attributes) text += " " + name + "=\"" + value + "\"";
    return text;
}

// Walks both trees depth first and pairs children by position. With A, C against an expected A, B,
// C, the failure is C against B at index 1, not a report of a missing B.
void Compare(const Node& actual, const Node& expected, const std::string& path) {
    ASSERT_EQ(Describe(actual), Describe(expected)) << "at " << path;
    const size_t common = std::min(actual.children.size(), expected.children.size());
    for (size_t i = 0; i < common; ++i) {
        Compare(actual.children[i], expected.children[i],
                path + "/" + expected.children[i].name + "[" + std::to_string(i) + "]");
        // A failed ASSERT leaves only the call it is in. Without this check the callers would go
        // on and report follow-up differences for the shifted siblings.
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Reached when the common part matched, so only surplus children at the end are named here,
    // and absent ones in the loop below. With equal counts neither loop runs.
    for (size_t i = common; i < actual.children.size(); ++i) {
        ADD_FAILURE() << "at " << path << ": unexpected " << Describe(actual.children[i]);
    }
    for (size_t i = common; i < expected.children.size(); ++i) {
        ADD_FAILURE() << "at " << path << ": missing " << Describe(expected.children[i]);
    }
}

class DescriptionDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        m_plugin = std::make_unique<nchost::PluginLibrary>(NC_PLUGIN_PATH);
        uint8_t a = 0, b = 0;
        m_plugin->Api().registerPlugin(&a, &b);
    }
    // Passes on the plugin's own pointer without copying, so use it while m_plugin is alive. The
    // null start value lets the caller notice an export that set nothing.
    std::pair<const char*, uint32_t> Document(int index) const {
        const char* data = nullptr;
        uint32_t size = 0;
        regtest::Desc(m_plugin->Api(), index)(&data, &size);
        return {data, size};
    }
    std::unique_ptr<nchost::PluginLibrary> m_plugin;
};

TEST_F(DescriptionDocuments, EachMatchesItsModelElementByElement) {
    for (const auto& row : regtest::kModels) {
        SCOPED_TRACE(row.name);
        const auto [data, size] = Document(row.index);
        ASSERT_NE(data, nullptr);
        // The size is passed explicitly, so the data needs no terminator. NOERROR keeps libxml2
        // from printing, and malformed XML shows up as the null document asserted below; row.file
        // merely names the document.
        std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
            xmlReadMemory(data, static_cast<int>(size), row.file, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR),
            xmlFreeDoc);
        ASSERT_NE(doc, nullptr) << "not well-formed XML";
        EXPECT_EQ(Text(doc->version), "1.0");
        EXPECT_EQ(Text(doc->encoding), "utf-8");
        xmlNode* root = xmlDocGetRootElement(doc.get());
        ASSERT_NE(root, nullptr);
        // "BRAND" is just the label at the start of the path. The root's real name is checked by
        // the first comparison inside Compare.
        Compare(ToNode(root, "BRAND"), ExpectedDocument(kPublished[row.index]), "BRAND");
    }
}

}  // namespace
