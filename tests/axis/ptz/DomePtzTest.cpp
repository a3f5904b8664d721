// The dome's pan/tilt/zoom, iris, focus, preset and relay-output exports through dlopen: the exact
// requests the simulated device receives for each call, the answers the host sees, the position query
// made when the first stream starts, and the answers for a refusing or unreachable device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AxisDriverFixture.h"
#include "AxisPersonas.h"
#include "NCCallbackRecorder.h"

namespace axistest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Api_t = nchost::PluginExports;
using Call = std::function<int32_t(const Api_t&, NCDeviceHandle)>;

std::string Ptz(const std::string& query, unsigned camera = 1) {
    return "/axis-cgi/com/ptz.cgi?camera=" + std::to_string(camera) + "&" + query;
}
std::string PtzConfig(const std::string& query, unsigned camera = 1) {
    return "/axis-cgi/com/ptzconfig.cgi?camera=" + std::to_string(camera) + "&" + query;
}
std::string Output(const std::string& action) { return "/axis-cgi/io/output.cgi?action=" + action; }

// One host call, its answer and the requests it makes, in order.
struct Step {
    const char* what;
    Call call;
    int32_t answer;
    std::vector<std::string> sent;
};

Call Move(uint32_t direction, uint32_t speed) {
    return [=](const Api_t& api, NCDeviceHandle d) { return api.Move(direction, speed, d); };
}
Call Zoom(uint32_t direction, uint32_t speed) {
    return [=](const Api_t& api, NCDeviceHandle d) { return api.Zoom(direction, speed, d); };
}
Call IncIris(uint32_t direction, uint32_t speed) {
    return [=](const Api_t& api, NCDeviceHandle d) { return api.IncIris(direction, speed, d); };
}
Call IncFocus(uint32_t direction, uint32_t speed) {
    return [=](const Api_t& api, NCDeviceHandle d) { return api.IncFocus(direction, speed, d); };
}
Call AutoIris(uint32_t on) {
    return [=](const Api_t& api, NCDeviceHandle d) { return api.SetAutoIris(on, d); };
}
Call AutoFocus(uint32_t on) {
    return [=](const Api_t& api, NCDeviceHandle d) { return api.SetAutoFocus(on, d); };
}
Call GoTo(uint32_t preset) {
    return [=](const Api_t& api, NCDeviceHandle d) { return api.GoToPreset(preset, d); };
}
Call Save(uint32_t preset) {
    return [=](const Api_t& api, NCDeviceHandle d) { return api.SavePreset(preset, d); };
}
Call Aux(uint32_t output, uint32_t on) {
    return [=](const Api_t& api, NCDeviceHandle d) { return api.SetDomeAuxState(output, on, d); };
}
const Call kStop = [](const Api_t& api, NCDeviceHandle d) { return api.Stop(d); };
const Call kStopPanTilt = [](const Api_t& api, NCDeviceHandle d) { return api.StopPanTilt(d); };

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Each scenario runs on a new dome with video channel 0.
std::vector<Scenario> Scenarios() {
    return {
        {"pan/tilt takes two moves, doubles and limits the speeds, and skips a repeated pair",
         {{"Move(3,30)", Move(3, 30), 15, {}},
          {"Move(5,70)", Move(5, 70), 0, {Ptz("continuouspantiltmove=60,-100")}},
          {"Move(3,30) again", Move(3, 30), 15, {}},
          {"Move(5,70) again", Move(5, 70), 0, {}},
          {"Move(2,10)", Move(2, 10), 15, {}},
          {"Move(9,40)", Move(9, 40), 0, {Ptz("continuouspantiltmove=-20,-100")}},
          {"StopPanTilt", kStopPanTilt, 0, {Ptz("continuouspantiltmove=0,0")}},
          {"StopPanTilt again", kStopPanTilt, 0, {}}}},
        {"a new dome has nothing to stop",
         {{"StopPanTilt", kStopPanTilt, 0, {}}, {"Stop", kStop, 0, {}}}},
        {"zoom limits the speed and keeps it for an unknown direction",
         {{"Zoom(6,0) while stopped", Zoom(6, 0), 0, {}},
          {"Zoom(6,150)", Zoom(6, 150), 0, {Ptz("continuouszoommove=100")}},
          {"Zoom(7,40)", Zoom(7, 40), 0, {Ptz("continuouszoommove=-40")}},
          {"Zoom(9,10)", Zoom(9, 10), 0, {Ptz("continuouszoommove=-40")}},
          {"Zoom(7,0)", Zoom(7, 0), 0, {Ptz("continuouszoommove=0")}},
          {"Zoom(7,0) while stopped", Zoom(7, 0), 0, {}}}},
        {"stop ends the zoom, then the pan/tilt move",
         {{"Zoom(6,20)", Zoom(6, 20), 0, {Ptz("continuouszoommove=20")}},
          {"Move(3,10)", Move(3, 10), 15, {}},
          {"Move(4,10)", Move(4, 10), 0, {Ptz("continuouspantiltmove=20,20")}},
          {"Stop", kStop, 0, {Ptz("continuouszoommove=0"), Ptz("continuouspantiltmove=0,0")}},
          {"Stop again", kStop, 0, {}},
          {"Move(3,10) after stop", Move(3, 10), 15, {}},
          {"Move(4,10) resends the pair", Move(4, 10), 0, {Ptz("continuouspantiltmove=20,20")}}}},
        {"stop between the two moves of a pair",
         {{"Move(3,50)", Move(3, 50), 15, {}},
          {"Stop", kStop, 0, {}},
          {"Move(4,25)", Move(4, 25), 0, {Ptz("continuouspantiltmove=0,50")}}}},
        {"manual iris switches the automatic iris off once",
         {{"IncIris(10,0)", IncIris(10, 0), 0, {Ptz("autoiris=off"), Ptz("riris=100")}},
          {"IncIris(11,3)", IncIris(11, 3), 0, {Ptz("riris=-300")}},
          {"IncIris(5,2)", IncIris(5, 2), 0, {Ptz("riris=-200")}},
          {"IncIris(10,1000)", IncIris(10, 1000), 0, {Ptz("riris=100000")}},
          {"IncIris(10,42949673) does not wrap", IncIris(10, 42949673), 0, {Ptz("riris=4294967295")}},
          {"IncIris(11,0xFFFFFFFF)", IncIris(11, 0xFFFFFFFFu), 0, {Ptz("riris=-4294967295")}},
          {"IncIris(11,42949672)", IncIris(11, 42949672), 0, {Ptz("riris=-4294967200")}},
          {"SetAutoIris(1)", AutoIris(1), 0, {Ptz("autoiris=on")}},
          {"IncIris(11,3) in auto mode", IncIris(11, 3), 0, {Ptz("autoiris=off"), Ptz("riris=-300")}}}},
        {"manual focus switches the automatic focus off once and limits the step",
         {{"IncFocus(13,0)", IncFocus(13, 0), 0, {Ptz("autofocus=off"), Ptz("rfocus=1000")}},
          {"IncFocus(12,200)", IncFocus(12, 200), 0, {Ptz("rfocus=-9999")}},
          {"IncFocus(5,2)", IncFocus(5, 2), 0, {Ptz("rfocus=0")}},
          {"IncFocus(13,99)", IncFocus(13, 99), 0, {Ptz("rfocus=9900")}},
          {"IncFocus(13,0xFFFFFFFF)", IncFocus(13, 0xFFFFFFFFu), 0, {Ptz("rfocus=9999")}}}},
        {"auto modes are sent only when they change",
         {{"SetAutoFocus(1) on a new dome", AutoFocus(1), 0, {}},
          {"SetAutoIris(1) on a new dome", AutoIris(1), 0, {}},
          {"SetAutoFocus(0)", AutoFocus(0), 0, {Ptz("autofocus=off")}},
          {"SetAutoFocus(0) again", AutoFocus(0), 0, {}},
          {"SetAutoIris(0)", AutoIris(0), 0, {Ptz("autoiris=off")}},
          {"SetAutoIris(2)", AutoIris(2), 0, {Ptz("autoiris=on")}},
          {"SetAutoIris(1) after 2", AutoIris(1), 0, {Ptz("autoiris=on")}},
          {"SetAutoFocus(5)", AutoFocus(5), 0, {Ptz("autofocus=on")}}}},
        {"presets are numbered from 1 on the device",
         {{"GoToPreset(0)", GoTo(0), 0, {Ptz("gotoserverpresetno=1")}},
          {"SavePreset(4)", Save(4), 0, {PtzConfig("setserverpresetno=5")}},
          {"GoToPreset(4) twice", GoTo(4), 0, {Ptz("gotoserverpresetno=5")}},
          {"GoToPreset(4) again", GoTo(4), 0, {Ptz("gotoserverpresetno=5")}}}},
        {"relay outputs through the output CGI",
         {{"SetDomeAuxState(0,1)", Aux(0, 1), 0, {Output("1:/")}},
          {"SetDomeAuxState(1,0)", Aux(1, 0), 0, {Output("2:\\")}},
          {"SetDomeAuxState(2,7)", Aux(2, 7), 0, {Output("3:/")}},
          {"SetDomeAuxState(0,1) again", Aux(0, 1), 0, {Output("1:/")}}}},
    };
}

class DomePtz : public AxisDriver {
protected:
    // A PTZ device that accepts every request, as Axis domes do (204 for ptz.cgi).
    void StartPtzDevice(devicesim::AuthMode auth = devicesim::AuthMode::None) {
        StartDevice(auth);
        sim_->SetRoute("GET", "/axis-cgi/com/ptz.cgi", devicesim::MakeAnswer(204, "", ""));
        sim_->SetRoute("GET", "/axis-cgi/com/ptzconfig.cgi", devicesim::MakeAnswer(204, "", ""));
        sim_->SetRoute("GET", "/axis-cgi/io/output.cgi", devicesim::MakeAnswer(200, "text/plain", "OK\n"));
    }

    NCDeviceHandle Device(int model, uint32_t videoChannel) {
        NCDeviceHandle device = Create(model);
        if (videoChannel != kUnset) Api().SetVideoChannel(videoChannel, 0, device);
        return device;
    }

    // Runs the steps, checking each answer and the requests made by each call alone.
    void Run(NCDeviceHandle device, const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const size_t before = sim_->Requests().size();
            EXPECT_EQ(s.call(Api(), device), s.answer);
            const std::vector<std::string> all = Targets();
            EXPECT_THAT(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                        ElementsAreArray(s.sent));
        }
    }

    static constexpr uint32_t kUnset = 0xFFFFFFFF;
};

TEST_F(DomePtz, EachExportSendsItsRequestToTheDome) {
    for (const Scenario& sc : Scenarios()) {
        SCOPED_TRACE(sc.name);
        StartPtzDevice();
        NCDeviceHandle device = Device(kDome, 0);
        Run(device, sc.steps);
        Quit(device);
    }
}

// The Encoders and 360 models inherit the dome's operations; every request names the configured
// video channel plus one, or 65536 while none is set.
TEST_F(DomePtz, RequestsCarryTheVideoChannelOnEveryDomeModel) {
    struct ChannelCase {
        int model;
        uint32_t channel;
        unsigned camera;
    };
    const ChannelCase cases[] = {{kDome, 2, 3}, {kDome, kUnset, 65536}, {kEncoders, 3, 4}, {kEncoders, 0, 1},
                                 {k360, 1, 2},  {k360, kUnset, 65536}};
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(std::string(ModelName(c.model)) + " channel " + std::to_string(c.channel));
        StartPtzDevice();
        NCDeviceHandle device = Device(c.model, c.channel);
        const unsigned k = c.camera;
        Run(device, {{"Move(2,50)", Move(2, 50), 15, {}},
                     {"Move(5,5)", Move(5, 5), 0, {Ptz("continuouspantiltmove=-100,-10", k)}},
                     {"Zoom(7,30)", Zoom(7, 30), 0, {Ptz("continuouszoommove=-30", k)}},
                     {"Stop", kStop, 0, {Ptz("continuouszoommove=0", k), Ptz("continuouspantiltmove=0,0", k)}},
                     {"IncIris(10,2)", IncIris(10, 2), 0, {Ptz("autoiris=off", k), Ptz("riris=200", k)}},
                     {"SetAutoIris(1)", AutoIris(1), 0, {Ptz("autoiris=on", k)}},
                     {"IncFocus(12,1)", IncFocus(12, 1), 0, {Ptz("autofocus=off", k), Ptz("rfocus=-100", k)}},
                     {"SetAutoFocus(1)", AutoFocus(1), 0, {Ptz("autofocus=on", k)}},
                     {"SavePreset(0)", Save(0), 0, {PtzConfig("setserverpresetno=1", k)}},
                     {"GoToPreset(9)", GoTo(9), 0, {Ptz("gotoserverpresetno=10", k)}},
                     {"SetDomeAuxState(3,0)", Aux(3, 0), 0, {Output("4:\\")}}});
        Quit(device);
    }
}

// The plain camera keeps the framework's PTZ operations: state only, nothing goes to the device.
TEST_F(DomePtz, CameraModelSendsNoPtzRequests) {
    StartPtzDevice();
    NCDeviceHandle device = Device(kCamera, 0);
    Run(device, {{"Move(3,30)", Move(3, 30), 15, {}},
                 {"Move(5,70)", Move(5, 70), 0, {}},
                 {"Zoom(6,20)", Zoom(6, 20), 0, {}},
                 {"Stop", kStop, 0, {}},
                 {"IncIris(10,1)", IncIris(10, 1), 0, {}},
                 {"IncFocus(13,1)", IncFocus(13, 1), 0, {}}});
}

// Relay outputs set through the dome's operation leave the auxiliary-event table alone.
TEST_F(DomePtz, DomeAuxStateReportsNoAuxiliaryEvent) {
    StartPtzDevice();
    NCDeviceHandle device = Device(kDome, 0);
    nchost::CallbackRecorder recorder;
    recorder.Register(Api(), device);
    EXPECT_EQ(Api().SetDomeAuxState(0, 1, device), 0);
    EXPECT_EQ(Api().SetDomeAuxState(0, 0, device), 0);
    EXPECT_THAT(Targets(), ElementsAre(Output("1:/"), Output("1:\\")));
    EXPECT_EQ(recorder.Count(nchost::CallKind::AuxEvent), 0u);
    EXPECT_EQ(recorder.Count(nchost::CallKind::AuxState), 0u);
    Quit(device);
}

// A device that refuses a request with an error status, or cannot be reached, answers 7. After a
// failed request the device's state is unknown: the host's repeat of a move, zoom or auto mode goes
// out again (a repeated stop must reach the device), and Stop sends what may still be running.
TEST_F(DomePtz, RefusedRequestsAnswerCommunicationErrorAndAreRetried) {
    for (int status : {400, 404, 500, 503}) {
        SCOPED_TRACE(status);
        StartPtzDevice();
        sim_->SetRoute("GET", "/axis-cgi/com/ptz.cgi", devicesim::MakeAnswer(status, "text/plain", "Error\n"));
        sim_->SetRoute("GET", "/axis-cgi/com/ptzconfig.cgi", devicesim::MakeAnswer(status, "text/plain", "Error\n"));
        sim_->SetRoute("GET", "/axis-cgi/io/output.cgi", devicesim::MakeAnswer(status, "text/plain", "Error\n"));
        NCDeviceHandle device = Device(kDome, 0);
        Run(device, {{"Move(3,10)", Move(3, 10), 15, {}},
                     {"Move(4,10)", Move(4, 10), 7, {Ptz("continuouspantiltmove=20,20")}},
                     {"StopPanTilt", kStopPanTilt, 7, {Ptz("continuouspantiltmove=0,0")}},
                     {"StopPanTilt retried", kStopPanTilt, 7, {Ptz("continuouspantiltmove=0,0")}},
                     {"Zoom(6,10)", Zoom(6, 10), 7, {Ptz("continuouszoommove=10")}},
                     {"Zoom(6,0)", Zoom(6, 0), 7, {Ptz("continuouszoommove=0")}},
                     {"Zoom(6,0) retried", Zoom(6, 0), 7, {Ptz("continuouszoommove=0")}},
                     {"Stop answers 0 whatever its requests give", kStop, 0,
                      {Ptz("continuouszoommove=0"), Ptz("continuouspantiltmove=0,0")}},
                     {"SetAutoIris(0)", AutoIris(0), 7, {Ptz("autoiris=off")}},
                     {"SetAutoIris(0) retried", AutoIris(0), 7, {Ptz("autoiris=off")}},
                     {"IncIris(10,1) switches the iris off again", IncIris(10, 1), 7,
                      {Ptz("autoiris=off"), Ptz("riris=100")}},
                     {"SetAutoFocus(0)", AutoFocus(0), 7, {Ptz("autofocus=off")}},
                     {"SetAutoFocus(0) retried", AutoFocus(0), 7, {Ptz("autofocus=off")}},
                     {"IncFocus(13,1)", IncFocus(13, 1), 7, {Ptz("autofocus=off"), Ptz("rfocus=100")}},
                     {"GoToPreset(1)", GoTo(1), 7, {Ptz("gotoserverpresetno=2")}},
                     {"SavePreset(1)", Save(1), 7, {PtzConfig("setserverpresetno=2")}},
                     {"SetDomeAuxState(0,1)", Aux(0, 1), 7, {Output("1:/")}}});
        // Once the device accepts again, each retry goes out once and is then skipped when repeated.
        sim_->SetRoute("GET", "/axis-cgi/com/ptz.cgi", devicesim::MakeAnswer(204, "", ""));
        Run(device, {{"Stop reaches the dome", kStop, 0,
                      {Ptz("continuouszoommove=0"), Ptz("continuouspantiltmove=0,0")}},
                     {"Stop repeated", kStop, 0, {}},
                     {"Zoom(6,0) repeated", Zoom(6, 0), 0, {}},
                     {"StopPanTilt repeated", kStopPanTilt, 0, {}},
                     {"SetAutoIris(0)", AutoIris(0), 0, {Ptz("autoiris=off")}},
                     {"SetAutoIris(0) repeated", AutoIris(0), 0, {}},
                     {"IncFocus(13,1)", IncFocus(13, 1), 0, {Ptz("autofocus=off"), Ptz("rfocus=100")}},
                     {"IncFocus(13,1) in manual mode", IncFocus(13, 1), 0, {Ptz("rfocus=100")}},
                     {"Move(3,10)", Move(3, 10), 15, {}},
                     {"Move(4,10)", Move(4, 10), 0, {Ptz("continuouspantiltmove=20,20")}},
                     {"Move(3,10) repeated", Move(3, 10), 15, {}},
                     {"Move(4,10) repeated", Move(4, 10), 0, {}}});
        Quit(device);
    }
}

// A zoom or auto-mode change that fails after a successful one: the device keeps the old setting, so
// the host's repeat of the change is sent.
TEST_F(DomePtz, FailedChangeAfterASuccessfulOneIsRetried) {
    StartPtzDevice();
    NCDeviceHandle device = Device(kDome, 0);
    Run(device, {{"Zoom(7,30)", Zoom(7, 30), 0, {Ptz("continuouszoommove=-30")}},
                 {"SetAutoFocus(0)", AutoFocus(0), 0, {Ptz("autofocus=off")}}});
    sim_->SetRoute("GET", "/axis-cgi/com/ptz.cgi", devicesim::MakeAnswer(503, "text/plain", "Busy\n"));
    Run(device, {{"Zoom(7,0) refused", Zoom(7, 0), 7, {Ptz("continuouszoommove=0")}},
                 {"SetAutoFocus(1) refused", AutoFocus(1), 7, {Ptz("autofocus=on")}}});
    sim_->SetRoute("GET", "/axis-cgi/com/ptz.cgi", devicesim::MakeAnswer(204, "", ""));
    Run(device, {{"Zoom(7,0) retried", Zoom(7, 0), 0, {Ptz("continuouszoommove=0")}},
                 {"Zoom(7,0) repeated", Zoom(7, 0), 0, {}},
                 {"SetAutoFocus(1) retried", AutoFocus(1), 0, {Ptz("autofocus=on")}},
                 {"SetAutoFocus(1) repeated", AutoFocus(1), 0, {}}});
    Quit(device);
}

TEST_F(DomePtz, DigestDeviceAcceptsTheConfiguredCredentialsOnly) {
    StartPtzDevice(devicesim::AuthMode::Digest);
    NCDeviceHandle good = Create(kDome);
    Api().SetVideoChannel(0, 0, good);
    EXPECT_EQ(Api().GoToPreset(2, good), 0);
    NCDeviceHandle bad = Create(kDome, kUser, "wrong");
    Api().SetVideoChannel(0, 0, bad);
    EXPECT_EQ(Api().GoToPreset(2, bad), 7);
    EXPECT_EQ(Api().SetDomeAuxState(0, 1, bad), 7);
}

TEST_F(DomePtz, UnreachableDeviceAnswersCommunicationError) {
    NCDeviceHandle device = Create(kDome);  // no device: port 9, refused at once
    Api().SetVideoChannel(0, 0, device);
    EXPECT_EQ(Api().Move(3, 10, device), 15);
    EXPECT_EQ(Api().Move(4, 10, device), 7);
    EXPECT_EQ(Api().StopPanTilt(device), 7);
    EXPECT_EQ(Api().Zoom(6, 10, device), 7);
    EXPECT_EQ(Api().SetAutoIris(0, device), 7);
    EXPECT_EQ(Api().IncIris(10, 1, device), 7);
    EXPECT_EQ(Api().SetAutoFocus(0, device), 7);
    EXPECT_EQ(Api().IncFocus(13, 1, device), 7);
    EXPECT_EQ(Api().SavePreset(0, device), 7);
    EXPECT_EQ(Api().GoToPreset(0, device), 7);
    EXPECT_EQ(Api().SetDomeAuxState(0, 1, device), 7);
    EXPECT_EQ(Api().Stop(device), 0);
}

// ---- The position query made when the device's first stream starts ----

class DomePosition : public DomePtz {
protected:
    // A dome persona connected on channel 0 whose position query answers the given status and text;
    // returns the requests made from the position query on (the probe's are left out).
    std::vector<std::string> ConnectWithPosition(NCDeviceHandle* out, int status, const std::string& answer,
                                                 int model = kDome) {
        StartPtzDevice();
        sim_->LoadPersona(*devicesim::FindPersona(devicesim::persona::kDome));
        sim_->SetRoute("GET", Ptz("query=position"), devicesim::MakeAnswer(status, "text/plain", answer));
        NCDeviceHandle device = Device(model, 0);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        Api().UpdateData(device);
        sim_->ClearLog();
        EXPECT_EQ(Api().Connect(device, 0), 0);
        *out = device;
        return PtzTargets();
    }

    std::vector<std::string> PtzTargets() const {
        std::vector<std::string> out;
        for (const std::string& t : Targets())
            if (t.rfind("/axis-cgi/com/", 0) == 0) out.push_back(t);
        return out;
    }
};

struct PositionCase {
    const char* name;
    int status;
    std::string answer;
    std::vector<std::string> sent;  // after the query itself
    bool irisAuto, focusAuto;       // the stored modes afterwards
};

std::vector<PositionCase> PositionCases() {
    const std::string big(64, 'x');
    return {
        {"BothOff", 200, "pan=1.5\r\ntilt=2\r\nautofocus=off\r\nautoiris=off\r\n",
         {Ptz("autoiris=off"), Ptz("autofocus=off")}, false, false},
        {"IrisOffOnly", 200, "zoom=1\r\nautoiris=off\r\nautofocus=on\r\n", {Ptz("autoiris=off")}, false, true},
        {"BothOn", 200, "autofocus=on\r\nautoiris=on\r\n", {}, true, true},
        {"LineFeedsOnly", 200, "autofocus=off\nautoiris=off\n", {}, true, true},
        {"ValueWithoutEnd", 200, "autoiris=off\r\nautofocus=off", {Ptz("autoiris=off")}, false, true},
        {"Value64Characters", 200, "autoiris=" + big + "\r\nautofocus=off\r\n", {Ptz("autofocus=off")}, true,
         false},
        {"Value63CharactersCountsAsOn", 200, "autoiris=" + big.substr(1) + "\r\n", {}, true, true},
        {"NotImplemented", 200, "Error:\r\nquery: not implemented\r\nautoiris=off\r\n", {}, true, true},
        {"ErrorStatus", 500, "autoiris=off\r\nautofocus=off\r\n", {}, true, true},
        {"Empty", 200, "", {}, true, true},
        // Only exactly "off" is off: every near miss counts as on and leaves the automatic modes alone.
        {"OffLongerIsOn", 200, "autoiris=offline\r\nautofocus=off2\r\n", {}, true, true},
        {"OffShorterIsOn", 200, "autoiris=of\r\nautofocus=o\r\n", {}, true, true},
        {"OffInCapitalsIsOn", 200, "autoiris=OFF\r\nautofocus=Off\r\n", {}, true, true},
        {"OffWithBlanksIsOn", 200, "autoiris= off\r\nautofocus=off \r\n", {}, true, true},
        {"EmptyValueIsOn", 200, "autoiris=\r\nautofocus=0\r\n", {}, true, true},
    };
}

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class PositionAnswer : public DomePosition, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(PositionAnswer, ReportedModesReplaceTheStoredOnes) {
    const PositionCase& c = GetParam();
    NCDeviceHandle device = nullptr;
    std::vector<std::string> expected = {Ptz("query=position")};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_THAT(ConnectWithPosition(&device, c.status, c.answer), ElementsAreArray(expected));
    // A stored mode equal to the requested one sends nothing.
    sim_->ClearLog();
    EXPECT_EQ(Api().SetAutoIris(c.irisAuto ? 1 : 0, device), 0);
    EXPECT_EQ(Api().SetAutoFocus(c.focusAuto ? 1 : 0, device), 0);
    EXPECT_THAT(PtzTargets(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Answers, PositionAnswer, ::testing::ValuesIn(PositionCases()),
                         [](const ::testing::TestParamInfo<PositionCase>& info) { return info.param.name; });

// Once per start of the device's first stream, on each dome model.
class PositionModel : public DomePosition, public ::testing::WithParamInterface<int> {};

TEST_P(PositionModel, QueryRunsWhenTheFirstStreamStarts) {
    const int model = GetParam();
    NCDeviceHandle device = nullptr;
    EXPECT_THAT(ConnectWithPosition(&device, 200, "autoiris=off\r\n", model),
                ElementsAre(Ptz("query=position"), Ptz("autoiris=off")));
    SetStream(device, 1, NC_CODEC_H264, "RTSP");
    Api().UpdateData(device);
    sim_->ClearLog();
    EXPECT_EQ(Api().Connect(device, 1), 0);
    EXPECT_THAT(PtzTargets(), IsEmpty()) << "second stream";

    Api().Disconnect(device, 1);
    Api().Disconnect(device, 0);
    // The host switched the iris back to automatic meanwhile; the device still reports it off.
    EXPECT_EQ(Api().SetAutoIris(1, device), 0);
    sim_->ClearLog();
    EXPECT_EQ(Api().Connect(device, 0), 0);
    EXPECT_THAT(PtzTargets(), ElementsAre(Ptz("query=position"), Ptz("autoiris=off")));
    Quit(device);
}

INSTANTIATE_TEST_SUITE_P(Models, PositionModel, ::testing::Values(kDome, kEncoders, k360),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == kDome       ? "Dome"
                                                : info.param == kEncoders ? "Encoders"
                                                                          : "Camera360");
                         });

// Host threads drive one dome at once; the PTZ client serialises the requests and every call answers.
TEST_F(DomePtz, ConcurrentHostCallsAllComplete) {
    StartPtzDevice();
    NCDeviceHandle device = Device(kDome, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, device, t] {
            for (int i = 0; i < 20; ++i) {
                switch (t) {
                    case 0: Api().Move(3, static_cast<uint32_t>(i), device); break;
                    case 1: EXPECT_EQ(Api().Zoom(6 + static_cast<uint32_t>(i % 2), 10, device), 0); break;
                    case 2: EXPECT_EQ(Api().SetAutoIris(static_cast<uint32_t>(i % 2), device), 0); break;
                    default: EXPECT_EQ(Api().IncFocus(13, 1, device), 0); break;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(Api().Stop(device), 0);
    // After the stop nothing moves, so a second stop sends nothing.
    sim_->ClearLog();
    EXPECT_EQ(Api().Stop(device), 0);
    EXPECT_THAT(Targets(), IsEmpty());
}

// A joystick thread moving and a stop button thread stopping at the same moment, then a stop from a
// third thread: the dome must hear a stop last in every round, for pan/tilt and for zoom, and the last
// auto-iris request must carry the mode stored (the button's automatic iris, set again by the third).
TEST_F(DomePtz, AStopMadeLastIsTheLastRequestTheDomeHears) {
    StartPtzDevice();
    NCDeviceHandle device = Device(kDome, 0);
    const std::string pairKey = "continuouspantiltmove=";
    const std::string zoomKey = "continuouszoommove=";
    const std::string irisKey = "autoiris=";
    const int rounds = 3000;  // under two seconds; a reordered pair showed within a few hundred
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        sim_->ClearLog();
        const uint32_t speed = static_cast<uint32_t>(round % 40) + 1;
        EXPECT_EQ(Api().Move(3, speed, device), 15) << "the first of the pair sends nothing";
        // The two threads make each of their calls at once (pan/tilt, then zoom, then the auto iris),
        // one lagging behind the other by a little, more or less from round to round, so that the
        // rounds sweep the moment at which the two calls meet.
        std::atomic<int> ready{0};
        const int lag = (round % 60 - 30) * 4;
        auto together = [&ready](int phase, int spins) {
            ready.fetch_add(1);
            while (ready.load() < 2 * phase) std::this_thread::yield();
            for (volatile int i = 0; i < spins; i = i + 1) {
            }
        };
        auto first = [&together, lag](int phase) { together(phase, lag < 0 ? -lag : 0); };
        auto lagging = [&together, lag](int phase) { together(phase, lag > 0 ? lag : 0); };
        std::thread joystick([&, device] {
            first(1);
            Api().Move(4, speed, device);
            first(2);
            Api().Zoom(6, speed, device);
            first(3);
            Api().SetAutoIris(0, device);
        });
        std::thread button([&, device] {
            lagging(1);
            Api().StopPanTilt(device);
            lagging(2);
            Api().Zoom(7, 0, device);
            lagging(3);
            Api().SetAutoIris(1, device);
        });
        joystick.join();
        button.join();
        std::thread last([this, device] {
            EXPECT_EQ(Api().Stop(device), 0);
            EXPECT_EQ(Api().SetAutoIris(1, device), 0);
        });
        last.join();

        std::string pair, zoom, iris, final;
        for (const std::string& t : Targets()) {
            const std::string query = t.substr(t.find('&') + 1);
            if (query.rfind(pairKey, 0) == 0) pair = query.substr(pairKey.size());
            if (query.rfind(zoomKey, 0) == 0) zoom = query.substr(zoomKey.size());
            if (query.rfind(irisKey, 0) == 0) iris = query.substr(irisKey.size());
            if (query.rfind(pairKey, 0) == 0 || query.rfind(zoomKey, 0) == 0) final = query;
        }
        EXPECT_EQ(pair, "0,0") << "the dome is left panning";
        EXPECT_TRUE(zoom.empty() || zoom == "0") << "the dome is left zooming at " << zoom;
        EXPECT_TRUE(final == pairKey + "0,0" || final == zoomKey + "0") << final;
        EXPECT_TRUE(iris.empty() || iris == "on") << "the iris is left manual";
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace axistest
