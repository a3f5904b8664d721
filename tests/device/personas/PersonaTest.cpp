// The VAPIX personas answer the connect probe's and the stream set-up's requests as real devices do,
// seen through plain libcurl against the simulated device with Digest authentication.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "AxisPersonas.h"
#include "CDeviceSim.h"
#include "CurlEnvironment.h"

using namespace devicesim;

namespace {

constexpr const char* kUser = "root";
constexpr const char* kPassword = "pass";

// The tests below dereference FindPersonaFacts for these names without a null check, so a persona
// added here needs an entry in the facts table too. "minimal" has none and is therefore left out.
const char* const kAxisPersonas[] = {
    persona::kCamera980,     persona::kCamera540, persona::kImageSize404, persona::kTriggerOff, persona::kTamperingOff,
    persona::kDeviceInfo401, persona::kDome,      persona::kEncoder,      persona::kCamera360,  persona::kMegaJpeg};

// Asks for two groups in one request, so that model, firmware, serial number and host name can all
// be read from a single document.
const std::string kListDefinitions =
    "/axis-cgi/param.cgi?action=listdefinitions&listformat=xmlschema&group=Properties,root.Network";

// libcurl hands over pieces of the body without a terminating zero, hence the explicit length.
// Returning anything other than the number of bytes offered would make libcurl abort the transfer
// with a write error.
size_t Append(char* data, size_t size, size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// The defaults stand for "nothing received": when no response arrives, status stays 0 and
// contentType empty, so a status comparison fails even in a test that does not look at code.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string contentType;
};

// Text between the end of start and the next end, searched from the beginning; "(missing)" when either
// marker is absent. These are the markers the driver reads its values by.
std::string Between(const std::string& text, const std::string& start, const std::string& end) {
    const size_t a = text.find(start);
    if (a == std::string::npos) return "(missing)";
    // Searched from behind the whole start marker because the markers can share characters: with
    // name="HostName" value=" as start and a quote as end, a search from a would stop at the quote
    // after name=.
    const size_t b = text.find(end, a + start.size());
    if (b == std::string::npos) return "(missing)";
    // An empty value gives "", which stays distinct from "(missing)".
    return text.substr(a + start.size(), b - a - start.size());
}

// Width and height of a baseline or progressive JPEG from its frame header; 0x0 when there is none.
std::pair<unsigned, unsigned> JpegSize(const std::string& jpeg) {
    // char may be signed, in which case 0xFF would read as -1, fail the marker comparisons and
    // spoil the shifts below.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return {0, 0};
    size_t i = 2;
    // The furthest byte read in a round is i + 8, so this bound keeps a cut-off header inside the
    // string. Reaching the end without a frame header gives 0x0.
    while (i + 9 < jpeg.size()) {
        if (byte(i) != 0xFF) return {0, 0};
        const unsigned marker = byte(i + 1);
        // Segment lengths are big-endian. The value counts its own two bytes but not the two of
        // the marker.
        const size_t length = (byte(i + 2) << 8) | byte(i + 3);
        // C0 opens a baseline frame, C2 a progressive one. After marker, length and one precision
        // byte comes the height, then the width, so the pair is built in reverse order: 02 D0 at i
        // + 5 and 05 00 at i + 7 give 1280x720.
        if (marker == 0xC0 || marker == 0xC2)
            return {(byte(i + 7) << 8) | byte(i + 8), (byte(i + 5) << 8) | byte(i + 6)};
        // Steps over the marker and the segment. From i = 2, a segment with length 16 leads to the
        // next marker at 20.
        i += 2 + length;
    }
    return {0, 0};
}

// Holds one simulated device at a time. Start must come before Get, which takes the port from
// m_sim. Tests that walk through several personas stop the device and call Start again, which puts
// a new one in its place, so nothing a persona was told carries over to the next round.
class PersonaTest : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros leave the function with a plain return. The persona
    // is loaded before the device starts to serve, so that the first request already meets its
    // routes.
    void Start(const std::string& name, AuthMode auth = AuthMode::Digest) {
        const DevicePersona* p = FindPersona(name);
        ASSERT_NE(p, nullptr) << name;
        SimOptions options;
        options.user = kUser;
        options.password = kPassword;
        options.auth = auth;
        m_sim = std::make_unique<CDeviceSim>(options);
        m_sim->LoadPersona(*p);
        ASSERT_TRUE(m_sim->Start());
    }

    // Sends one blocking request: a GET when post is null, otherwise a POST of that text. A new
    // handle for every call means that no connection or Digest state of an earlier request helps a
    // later one, so every request has to authenticate by itself.
    Reply Get(const std::string& target, const char* password = kPassword, const char* post = nullptr,
              const std::string& contentType = std::string()) const {
        Reply r;
        const std::string url = "http://127.0.0.1:" + std::to_string(m_sim->Port()) + target;
        const std::string userpwd = std::string(kUser) + ":" + password;
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
        // Limits the whole transfer. An answer that does not end by itself comes back after five
        // seconds with a time-out in code, while body keeps what has arrived until then.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
        // Keeps libcurl from using signals for its time-outs, which do not go together with a
        // program of several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_USERPWD, userpwd.c_str());
        // With ANY, libcurl first asks without credentials, reads from the 401 which methods the
        // device offers, and repeats the request with the strongest of them. The same code thus
        // serves whichever AuthMode was given to Start.
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        // libcurl keeps the pointer and does not copy the text, so post must stay valid until
        // curl_easy_perform returns. A temporary in the caller's argument list lives long enough.
        // The length is taken with strlen, so the text cannot contain zero bytes.
        if (post) curl_easy_setopt(h, CURLOPT_POSTFIELDS, post);
        curl_slist* headers = nullptr;
        // Without this header libcurl labels a POST as application/x-www-form-urlencoded. The
        // append copies the string, so the temporary may go.
        if (!contentType.empty()) headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        r.code = curl_easy_perform(h);
        // The handle refers to the list during the transfer, so it is freed only afterwards.
        curl_slist_free_all(headers);
        // Reports the last response of the exchange: the 401 that starts the Digest handshake is
        // not seen here unless the repeated request is refused as well.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
        char* type = nullptr;
        // The string belongs to the handle and is null when the answer had no Content-Type, so it
        // is checked and copied before the cleanup.
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) r.contentType = type;
        curl_easy_cleanup(h);
        return r;
    }

    std::unique_ptr<CDeviceSim> m_sim;
};

}  // namespace

// Insertion into the set fails on a second occurrence, which reveals duplicate names. A persona
// may exist without facts, as "minimal" does, and an unknown name has to give null, not some
// default persona.
TEST(PersonaTable, EveryNamedPersonaExistsOnceWithItsFacts) {
    std::set<std::string> names;
    for (const std::string& n : PersonaNames()) EXPECT_TRUE(names.insert(n).second) << "twice: " << n;
    EXPECT_TRUE(names.count("minimal"));
    for (const char* n : kAxisPersonas) {
        SCOPED_TRACE(n);
        ASSERT_NE(FindPersona(n), nullptr);
        ASSERT_NE(FindPersonaFacts(n), nullptr);
        EXPECT_EQ(FindPersonaFacts(n)->name, n);
        EXPECT_FALSE(FindPersona(n)->routes.empty());
    }
    EXPECT_EQ(FindPersonaFacts("minimal"), nullptr);
    EXPECT_EQ(FindPersona("camera-9.81"), nullptr);
}

// Every persona answers the probe's requests in the formats the driver reads, with its own facts.
TEST_F(PersonaTest, ProbeRequestsAnswerTheFactsOfEachPersona) {
    for (const char* name : kAxisPersonas) {
        SCOPED_TRACE(name);
        const PersonaFacts& f = *FindPersonaFacts(name);
        Start(name);

        // Connection test: "width" + 7 and "height" + 9 start the numbers, as atoi reads them.
        const std::string first = std::string(name) == persona::kImageSize404 ? "/axis-cgi/imagesize.cgi?camera=1"
                                                                              : "/axis-cgi/view/imagesize.cgi?camera=1";
        Reply r = Get(first);
        ASSERT_EQ(r.code, CURLE_OK);
        ASSERT_EQ(r.status, 200);
        // Each search starts at the previous hit. A find that starts at npos gives npos again, so
        // a missing word carries through to the asserts below without an out-of-range access.
        const size_t w = r.body.find("width");
        const size_t img = r.body.find("image", w);
        const size_t h = r.body.find("height", img);
        const size_t nl = r.body.find('\n', h);
        ASSERT_NE(w, std::string::npos);
        ASSERT_NE(img, std::string::npos);
        ASSERT_NE(h, std::string::npos);
        ASSERT_NE(nl, std::string::npos);
        // For "image width = 1280" and a CR LF, w is 6 and the next "image" is at 20, so the cut
        // is the 7 characters from 13, " 1280" with its line end. atoi skips the blank and stops
        // at the CR. For the height, 9 covers the word and " = ", so the cut starts at the first
        // digit.
        EXPECT_EQ(std::atoi(r.body.substr(w + 7, img - w - 7).c_str()), static_cast<int>(f.width));
        EXPECT_EQ(std::atoi(r.body.substr(h + 9, nl - h - 9).c_str()), static_cast<int>(f.height));

        r = Get("/axis-cgi/param.cgi?action=list&group=root.Properties.API.HTTP");
        // A persona without this API has to refuse the group with 404; an empty list with status
        // 200 would not do.
        EXPECT_EQ(r.status, f.apiHttp ? 200 : 404);
        if (f.apiHttp) {
            EXPECT_LT(r.body.size(), 512u);  // the driver reads this answer into 512 bytes
            EXPECT_NE(r.body.find("root.Properties.API.HTTP.Version=3\n"), std::string::npos);
        }

        r = Get(kListDefinitions);
        // This persona refuses the request although the password is right, so there is no document
        // to check.
        if (std::string(name) == persona::kDeviceInfo401) {
            EXPECT_EQ(r.status, 401);
        } else {
            ASSERT_EQ(r.status, 200);
            EXPECT_EQ(r.contentType, "text/xml");
            EXPECT_EQ(Between(r.body, "<model>", "</model>"), f.model);
            EXPECT_EQ(Between(r.body, "<firmwareVersion>", "</firmwareVersion>"), f.firmware);
            // The marker spans two attributes, so it also fixes their order and the single blank
            // between them, not just the value.
            EXPECT_EQ(Between(r.body, "name=\"SerialNumber\" value=\"", "\""), f.serial);
            EXPECT_EQ(Between(r.body, "name=\"HostName\" value=\"", "\""), f.hostName);
            // The parser returns null for text that is not well-formed. NONET forbids loading
            // anything over the network, and the other two flags keep the parser's own messages
            // out of the test output; the file name merely labels the document.
            xmlDocPtr doc = xmlReadMemory(r.body.data(), static_cast<int>(r.body.size()), "listdefinitions.xml",
                                          nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
            EXPECT_NE(doc, nullptr) << "not well-formed XML";
            if (doc) {
                EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(doc)->name), "parameterDefinitions");
                xmlFreeDoc(doc);
            }
        }

        // The whole body is compared, so a query for one parameter must give that one line and
        // nothing else. For the encoder's third channel that is
        // root.Image.I2.Appearance.Rotation=90 and a line feed.
        for (unsigned c = 0; c < f.channels; ++c) {
            const std::string group = "root.Image.I" + std::to_string(c) + ".Appearance.Rotation";
            r = Get("/axis-cgi/param.cgi?action=list&group=" + group);
            ASSERT_EQ(r.status, 200);
            EXPECT_EQ(r.body, group + "=" + std::to_string(f.rotation[c]) + "\n");
        }

        r = Get("/axis-cgi/param.cgi?action=list&group=root.Image");
        ASSERT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("root.Image.TriggerDataEnabled="), std::string::npos);
        // The line feed belongs to the searched text; without it, NbrOfConfigs=1 would also be
        // found in a list that says 16.
        for (const std::string& line :
             {std::string("root.Image.NbrOfConfigs=") + std::to_string(f.channels) + "\n",
              std::string("root.Image.I0.Appearance.Rotation=") + std::to_string(f.rotation[0]) + "\n"})
            EXPECT_NE(r.body.find(line), std::string::npos) << line;
        // Every line is root.Group.Name=value.
        size_t at = 0;
        while (at < r.body.size()) {
            const size_t end = r.body.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "last line without a line feed";
            const std::string line = r.body.substr(at, end - at);
            // rfind with position 0 can match at the start of the line only, which makes it a
            // prefix test.
            EXPECT_EQ(line.rfind("root.Image.", 0), 0u) << line;
            EXPECT_NE(line.find('='), std::string::npos) << line;
            at = end + 1;
        }
        m_sim->Stop();
    }
}

// The trigger-data cases: on everywhere, switched off (update and restart follow), one kind off.
TEST_F(PersonaTest, TriggerDataListsSayWhatEachPersonaNeeds) {
    struct Case {
        const char* persona;
        bool globalOn;
        const char* channelOff;  // a text the driver looks for, or null
    };
    const Case cases[] = {
        {persona::kCamera980, true, nullptr},
        {persona::kTriggerOff, false, nullptr},
        {persona::kTamperingOff, true, "Image.I0.TriggerData.TamperingEnabled=no"},
        {persona::kDome, true, nullptr},
        {persona::kEncoder, true, nullptr},
    };
    // The parameter names go without the "root." that the lists put in front. One request switches
    // on the global flag and four kinds of channel 0.
    const std::string update =
        "/axis-cgi/param.cgi?action=update&Image.TriggerDataEnabled=yes&Image.I0.TriggerData.IOEnabled=yes&Image.I0."
        "TriggerData.MotionDetectionEnabled=yes&Image.I0.TriggerData.MotionLevelEnabled=yes&Image.I0.TriggerData."
        "TamperingEnabled=yes";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.persona);
        Start(c.persona);
        const Reply r = Get("/axis-cgi/param.cgi?action=list&group=root.Image");
        ASSERT_EQ(r.status, 200);
        EXPECT_NE(r.body.find(c.globalOn ? "root.Image.TriggerDataEnabled=yes" : "root.Image.TriggerDataEnabled=no"),
                  std::string::npos);
        for (const char* kind : {"IOEnabled", "MotionDetectionEnabled", "TamperingEnabled"}) {
            const std::string off = std::string("Image.I0.TriggerData.") + kind + "=no";
            // Both sides are truth values: the text must be present exactly when it is the one the
            // case names. For kTamperingOff that holds for TamperingEnabled alone. The null test
            // comes first because a std::string must not be compared with a null pointer.
            EXPECT_EQ(r.body.find(off) != std::string::npos, c.channelOff && off == c.channelOff) << off;
        }
        // Personas with nothing to switch on have to accept the update and the restart as well.
        EXPECT_EQ(Get(update).status, 200);
        EXPECT_EQ(Get("/axis-cgi/admin/restart.cgi").status, 200);
        m_sim->Stop();
    }
}

TEST_F(PersonaTest, ImageSize404PersonaAnswersOnlyTheSecondPath) {
    Start(persona::kImageSize404);
    EXPECT_EQ(Get("/axis-cgi/view/imagesize.cgi?camera=1").status, 404);
    const Reply r = Get("/axis-cgi/imagesize.cgi?camera=1");
    EXPECT_EQ(r.status, 200);
    // This answer ends its lines with CR LF, whereas the parameter lists use a line feed alone.
    EXPECT_EQ(r.body, "image width = 1280\r\nimage height = 720\r\n");
    // The other personas have no second path, as current firmware does not.
    m_sim->Stop();
    Start(persona::kCamera980);
    EXPECT_EQ(Get("/axis-cgi/imagesize.cgi?camera=1").status, 404);
}

TEST_F(PersonaTest, EncoderAnswersPerChannel) {
    Start(persona::kEncoder);
    const PersonaFacts& f = *FindPersonaFacts(persona::kEncoder);
    // An assert, since the loop below is written for four channels and the next line reads
    // rotation[2].
    ASSERT_EQ(f.channels, 4u);
    EXPECT_EQ(f.rotation[2], 90);
    const Reply list = Get("/axis-cgi/param.cgi?action=list&group=root.Image");
    for (unsigned c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        // Parameter groups count channels from 0, the camera argument from 1: c = 2 reads I2 in
        // the list and asks for camera=3.
        const std::string ch = std::to_string(c);
        EXPECT_NE(list.body.find("root.Image.I" + ch + ".TriggerData.TamperingEnabled=yes\n"), std::string::npos);
        EXPECT_EQ(Get("/axis-cgi/com/ptz.cgi?camera=" + std::to_string(c + 1) + "&query=position").status, 200);
        const Reply jpeg = Get("/axis-cgi/jpg/image.cgi?camera=" + std::to_string(c + 1) + "&resolution=704x576");
        // An error page would give 0x0 here, so the size check also covers a failed request.
        EXPECT_EQ(JpegSize(jpeg.body), std::make_pair(704u, 576u));
    }
}

// The "Web based" JPEG path: real pictures of the asked size, a different one each time.
TEST_F(PersonaTest, JpegPathServesSuccessivePicturesOfTheAskedSize) {
    struct Case {
        const char* persona;
        const char* target;
        unsigned width, height;
    };
    // The targets without a resolution expect the persona's own default size, which differs
    // between the two cameras.
    const Case cases[] = {
        {persona::kCamera980, "/axis-cgi/jpg/image.cgi?camera=1&resolution=640x480", 640, 480},
        {persona::kCamera980, "/axis-cgi/jpg/image.cgi?camera=1&resolution=1280x720", 1280, 720},
        {persona::kCamera980, "/axis-cgi/jpg/image.cgi?camera=1", 1920, 1080},
        {persona::kMegaJpeg, "/axis-cgi/jpg/image.cgi?camera=1", 1280, 720},
        {persona::kDome, "/axis-cgi/jpg/image.cgi?camera=1&resolution=704x576", 704, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.persona) + " " + c.target);
        Start(c.persona);
        const Reply a = Get(c.target);
        const Reply b = Get(c.target);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.contentType, "image/jpeg");
        EXPECT_EQ(JpegSize(a.body), std::make_pair(c.width, c.height));
        EXPECT_EQ(JpegSize(b.body), std::make_pair(c.width, c.height));
        // Guards the next line: with fewer than two bytes the unsigned subtraction would wrap and
        // substr would throw.
        ASSERT_GE(a.body.size(), 2u);
        // FF D9 is the JPEG end marker, so the picture has arrived up to its end.
        EXPECT_EQ(a.body.substr(a.body.size() - 2), "\xFF\xD9");
        EXPECT_NE(a.body, b.body);
        m_sim->Stop();
    }
}

TEST_F(PersonaTest, EventModePersonasAnswerTheMotionAndEventServices) {
    Start(persona::kCamera980);
    Reply r = Get("/local/vmd/control.cgi", kPassword,
                  "{\"apiVersion\":\"1.4\",\"method\":\"startMotionLevel\",\"context\":\"\"}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("error"), std::string::npos);
    // The event service answers GetEventInstances only, and a SOAP fault to anything else.
    r = Get("/vapix/services", kPassword, "<Envelope/>");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("SOAP-ENV:Fault"), std::string::npos);
    // In SOAP 1.2 the action travels as a parameter of the content type, which is why this request
    // sets one and the one above does not.
    r = Get("/vapix/services", kPassword,
            (std::string("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:a=\"") +
             kEventNamespace + "\"><e:Body><a:GetEventInstances/></e:Body></e:Envelope>")
                .c_str(),
            std::string("application/soap+xml; charset=utf-8; action=\"") + kGetEventInstancesAction + "\"");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("GetEventInstancesResponse"), std::string::npos);
    m_sim->Stop();

    // The polling camera lists a motion window and streams motion-data records instead.
    Start(persona::kCamera540);
    r = Get("/axis-cgi/operator/param.cgi?action=list&group=Motion");
    EXPECT_NE(r.body.find("root.Motion.M0.Name=Entrance\n"), std::string::npos);
    r = Get("/axis-cgi/motion/motiondata.cgi");
    EXPECT_NE(r.body.find("group=0;level="), std::string::npos);
    // The same body got 400 and a fault from the event-mode camera; 404 shows that this persona
    // has no such service at all.
    EXPECT_EQ(Get("/vapix/services", kPassword, "<Envelope/>").status, 404);
}

// Every target is asked again with the right password. The 200 proves that the 401 came from the
// password and not from the persona, since one persona answers 401 to valid credentials too.
TEST_F(PersonaTest, WrongPasswordIsRefusedEverywhere) {
    Start(persona::kCamera980);
    for (const std::string& target : {std::string("/axis-cgi/view/imagesize.cgi?camera=1"), kListDefinitions,
                                      std::string("/axis-cgi/jpg/image.cgi?camera=1&resolution=640x480")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Get(target, "wrong").status, 401);
        EXPECT_EQ(Get(target).status, 200);
    }
}

// I/O connectors: the parameter list names each port without gaps, the state query answers one
// "port<n>=active|inactive" line per input, and the outputs accept both switch requests.
TEST_F(PersonaTest, IoPortsListAndAnswerTheirStates) {
    struct Case {
        const char* persona;
        std::vector<std::string> directions;  // by port number from 0
        const char* checkactive;              // the inputs' list, as the driver cuts it
        const char* states;
    };
    // directions counts from 0 but checkactive names ports from 1 and leaves outputs out: the
    // first persona's third port is an output, so its list is "1,2" and its states have two lines.
    const Case cases[] = {
        {persona::kCamera540, {"input", "input", "output"}, "1,2", "port1=inactive\nport2=active\n"},
        {persona::kDome,
         {"input", "input", "input", "input"},
         "1,2,3,4",
         "port1=inactive\nport2=inactive\nport3=inactive\nport4=inactive\n"},
        {persona::kCamera980, {"input", "output"}, "1", "port1=inactive\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.persona);
        Start(c.persona);
        const Reply list = Get("/axis-cgi/param.cgi?action=list&group=root.IOPort");
        ASSERT_EQ(list.status, 200);
        EXPECT_LT(list.body.size(), 2048u);
        for (size_t n = 0; n < c.directions.size(); ++n) {
            const std::string key = "root.IOPort.I" + std::to_string(n) + ".";
            EXPECT_EQ(Between(list.body, key + "Direction=", "\n"), c.directions[n]);
            if (c.directions[n] == "input") {
                EXPECT_NE(Between(list.body, key + "Input.Name=", "\n"), "");
            } else {
                const std::string port = std::to_string(n + 1);
                // The escapes decode to ":/" and ":\", so for I2 the actions are 3:/ and 3:\. The
                // output.cgi request sends the same characters unescaped.
                EXPECT_EQ(Get("/axis-cgi/io/port.cgi?action=" + port + "%3A%2F").status, 200);
                EXPECT_EQ(Get("/axis-cgi/io/port.cgi?action=" + port + "%3A%5C").status, 200);
                EXPECT_EQ(Get("/axis-cgi/io/output.cgi?action=" + port + ":/").status, 200);
            }
        }
        // The first number past the expected ports must be absent. A gap before it would already
        // have shown as "(missing)" in the loop. The closing dot keeps I1 from matching I10.
        EXPECT_EQ(list.body.find("root.IOPort.I" + std::to_string(c.directions.size()) + "."), std::string::npos);
        const Reply states = Get(std::string("/axis-cgi/io/port.cgi?checkactive=") + c.checkactive);
        EXPECT_EQ(states.status, 200);
        EXPECT_EQ(states.body, c.states);
        const Reply tampering = Get("/axis-cgi/param.cgi?action=list&group=root.Image.I0.TriggerData");
        EXPECT_EQ(tampering.status, 200);
        EXPECT_EQ(Between(tampering.body, "I0.TriggerData.TamperingEnabled=", "\n"), "yes");
        // Asking for the narrower group must not bring in neighbours that the root.Image list
        // would contain.
        EXPECT_EQ(tampering.body.find("root.Image.I0.Appearance"), std::string::npos);
        m_sim->Stop();
    }
}

TEST_F(PersonaTest, MotionJpegPathSendsMultipartPictures) {
    Start(persona::kMegaJpeg);
    const Reply r = Get("/mjpg/1/video.mjpg");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "multipart/x-mixed-replace; boundary=myboundary");
    size_t parts = 0;
    // Jumps from delimiter to delimiter. The body moves at behind the picture, so that picture
    // bytes are not searched for a boundary; the step then looks from at + 1, which counts on a
    // line break between a picture and the next delimiter.
    for (size_t at = r.body.find("--myboundary\r\n"); at != std::string::npos;
         at = r.body.find("--myboundary\r\n", at + 1)) {
        const size_t length = r.body.find("Content-Length: ", at);
        const size_t start = r.body.find("\r\n\r\n", at);
        ASSERT_NE(length, std::string::npos);
        ASSERT_NE(start, std::string::npos);
        // 16 is the length of "Content-Length: ", and stoul stops at the CR after the digits. The
        // picture starts 4 bytes on, behind the blank line. If the stream was cut within the last
        // picture, substr returns what is there, and the frame header can still be read.
        const std::string picture = r.body.substr(start + 4, std::stoul(r.body.substr(length + 16)));
        EXPECT_EQ(JpegSize(picture), std::make_pair(1280u, 720u));
        ++parts;
        at = start + 4 + picture.size();
    }
    EXPECT_GE(parts, 2u);
}
