// nc-demo end to end: the plug-in it loads probes the simulated camera, its "Web based" module fetches
// real pictures, and each way a connection fails ends with its own exit code and message.
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AxisPersonas.h"
#include "CDeviceSim.h"
#include "CTestCertificates.h"

using namespace devicesim;

namespace {

// Runs nc-demo and scripts/demo as child processes and judges them by exit code, joined output
// and, for nc-demo, by what the camera logged. The fixture starts a simulated camera inside the
// test process with Digest login. Target() turns its port into command-line options, so Start()
// has to come first. Demo() blocks until the program ends, after which the tests search its text
// and read the simulator's request log. The two option tests start no simulator, since their
// commands are refused or answered with the usage.
struct DemoRun {
    // Stays -1 when the pipe cannot be opened, and is -1 again when a signal ended the child. A
    // real exit code lies between 0 and 255, so neither case can pass for an expected one.
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs a shell command with its stderr joined to its stdout.
DemoRun RunCommand(const std::string& command) {
    DemoRun r;
    // popen catches stdout alone, so the shell is asked to send stderr the same way. The
    // redirection stands at the end and therefore applies to the last command in the string.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    // The loop ends when fread returns 0, at end of file. Appending exactly n bytes matters
    // because the last read is mostly shorter than the buffer and nothing terminates it.
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    // Comes after the read loop: closing the pipe sooner would cut off a child that is still
    // writing. pclose also waits for the child and hands back its wait status.
    const int status = pclose(pipe);
    // The wait status is not the exit code itself: on Linux an exit with 3 arrives as 768, and
    // WEXITSTATUS turns it back into 3.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

DemoRun Demo(const std::string& arguments) {
    // A run that hangs is ended after 60 seconds, and timeout then exits with 124, a code no test
    // here expects. The arguments pass through the shell as they are, so a value with a space
    // needs its own quotes.
    return RunCommand(std::string("timeout 60 ") + NC_DEMO_EXE + " " + arguments);
}

// Occurrences of text; with bytes, only those followed by a number and " bytes".
size_t Count(const std::string& output, const std::string& text, bool bytes = false) {
    size_t n = 0;
    // The search resumes one character after the last hit rather than after the whole text, so
    // overlapping occurrences count too.
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
        size_t end = at + text.size();
        if (bytes) {
            // With bytes set, "key, 5321 bytes" counts for the text "key, ", while "key, bytes"
            // does not, because end has not moved past digits.
            const size_t digits = end;
            while (end < output.size() && output[end] >= '0' && output[end] <= '9') ++end;
            // end is at most output.size(), a position compare still accepts, so a match at the
            // very end of the output is skipped without an exception.
            if (end == digits || output.compare(end, 6, " bytes") != 0) continue;
        }
        ++n;
    }
    return n;
}

// GoogleTest builds a new fixture for each test, so a simulator and its request log never carry
// over from one test to the next.
class DemoTest : public ::testing::Test {
protected:
    // A failed assertion in here returns from Start() and not from the test that called it. A
    // second call within one test replaces the simulator, and with it the port and the log.
    void Start(const std::string& persona, const CertificatePair* tls = nullptr) {
        SimOptions options;
        options.user = "root";
        options.password = "secret";
        options.auth = AuthMode::Digest;
        // Without a pair both file options keep their defaults and the camera speaks plain HTTP.
        if (tls) {
            options.certFile = tls->cert;
            options.keyFile = tls->key;
        }
        m_sim = std::make_unique<CDeviceSim>(options);
        // The name has to be a known persona: FindPersona gives null for others and the result is
        // dereferenced directly. Loading before Start() means the routes are there when the first
        // request can arrive.
        m_sim->LoadPersona(*FindPersona(persona));
        ASSERT_TRUE(m_sim->Start());
    }
    // Leaves out the password so that each test supplies the right or the wrong one through extra.
    // The port is read from the running simulator, so the text is good for that simulator alone.
    std::string Target(const std::string& extra = "") const {
        return "--address 127.0.0.1 --port " + std::to_string(m_sim->Port()) + " --user root " + extra;
    }
    std::unique_ptr<CDeviceSim> m_sim;
};

}  // namespace

TEST_F(DemoTest, CurrentCameraShowsProbeInstancesAndFramesThenQuits) {
    Start(persona::kCamera980);
    const DemoRun r = Demo(Target("--password secret --seconds 1.5 --frames"));
    // Stops the test on failure, since the text checks below mean little for a run that broke off.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The expected model, firmware, serial and host name come from the persona's own facts, so
    // they follow the persona if it is changed.
    const PersonaFacts& f = *FindPersonaFacts(persona::kCamera980);
    EXPECT_NE(r.output.find("model \"" + f.model + "\", firmware \"" + f.firmware + "\", serial \"" + f.serial + "\""),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\"HostName\":\"" + f.hostName + "\""), std::string::npos);
    EXPECT_NE(r.output.find("\"RTSP\" instance"), std::string::npos);
    EXPECT_NE(r.output.find("rtsp://127.0.0.1/axis-media/media.amp?videocodec=h264&resolution=1280x720"),
              std::string::npos);
    EXPECT_NE(r.output.find("\"Web based\" instance"), std::string::npos);
    EXPECT_NE(r.output.find("/axis-cgi/jpg/image.cgi?camera=1&resolution=640x480"), std::string::npos);
    // A few pictures a second, sized by the plug-in from the JPEG itself.
    EXPECT_GE(Count(r.output, "frame   stream 1: JPEG 640x480 key, ", true), 3u) << r.output;
    // Both kinds are required: a stream showing key frames alone would pass the first check and
    // fail the second.
    EXPECT_GE(Count(r.output, "frame   stream 0: H.264 1280x720 key"), 1u);
    EXPECT_GE(Count(r.output, "frame   stream 0: H.264 1280x720 delta"), 1u);
    EXPECT_NE(r.output.find("device  quit"), std::string::npos);
    // Here a hit is the failure: find has to come back with npos for these texts.
    EXPECT_EQ(r.output.find("module fault"), std::string::npos);
    EXPECT_EQ(r.output.find("left after Quit"), std::string::npos);
    EXPECT_EQ(r.output.find("out of place"), std::string::npos);
    // The password did reach the program on its command line, so any echo of the options would
    // show up here.
    EXPECT_EQ(r.output.find("secret"), std::string::npos) << "the password is printed";

    // The pictures were fetched with the device's credentials.
    size_t pictures = 0;
    // With Digest a request may first be logged with 401 as the challenge. Taking status 200 alone
    // leaves the pictures that were really delivered.
    for (const SimRequest& q : m_sim->Requests())
        if (q.target == "/axis-cgi/jpg/image.cgi?camera=1&resolution=640x480" && q.status == 200) {
            ++pictures;
            // rfind with position 0 can match at the very start only, which makes it a prefix
            // test.
            EXPECT_EQ(q.Header("Authorization").rfind("Digest username=\"root\"", 0), 0u);
        }
    // The same floor as for the printed stream 1 frames, so the lines on screen are backed by real
    // fetches.
    EXPECT_GE(pictures, 3u);
}

TEST_F(DemoTest, WrongPasswordEndsWithItsOwnMessage) {
    Start(persona::kCamera980);
    const DemoRun r = Demo(Target("--password wrong --seconds 1"));
    // Across these tests 0 is a finished run, 1 a connection the device or its certificate
    // refused, 2 a bad option and 3 a device that cannot be reached.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Connect channel 0: 11 (Wrong Username or Password)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("wrong user name or password"), std::string::npos);
    EXPECT_EQ(r.output.find("frame "), std::string::npos);
}

TEST_F(DemoTest, UnreachableDeviceIsReportedAtOnce) {
    Start(persona::kCamera980);
    // Built before Stop(), while the simulator can still be asked for its port.
    const std::string target = Target("--password secret --seconds 1");
    m_sim->Stop();  // nothing listens on that port any more
    const DemoRun r = Demo(target);
    EXPECT_EQ(r.exitCode, 3);
    // The expected text ends at the colon because the port differs from run to run.
    EXPECT_NE(r.output.find("cannot reach 127.0.0.1:"), std::string::npos) << r.output;
}

TEST_F(DemoTest, BadOptionsShowTheUsage) {
    struct Case {
        const char* args;
        const char* message;
    };
    // "nan" and "inf" have rows of their own because the C library's number parsers accept both
    // words. The last message includes its line end, which pins that nothing, such as the value,
    // follows the dots.
    const Case cases[] = {
        {"--port 70000", "bad value for --port"},
        {"--model Doorbell", "unknown model 'Doorbell'"},
        {"--ca /nonexistent --https", "cannot read the CA file"},
        {"--seconds", "--seconds needs a value"},
        {"--seconds nan", "bad value for --seconds: 'nan'"},
        {"--seconds inf", "bad value for --seconds: 'inf'"},
        {"--bogus", "unknown option --bogus"},
        {"--bogus 3", "unknown option --bogus"},
        {"--seconds 3601", "bad value for --seconds: '3601'"},
        {"--password=hunter2", "write --password VALUE, not --password=...\n"},
    };
    for (const Case& c : cases) {
        // Adds the row's arguments to any failure message. The checks below are EXPECTs, so one
        // bad row does not hide the rows after it.
        SCOPED_TRACE(c.args);
        const DemoRun r = Demo(c.args);
        EXPECT_EQ(r.exitCode, 2);
        // The refused password must not come back in the error text, not even as part of the
        // quoted option.
        EXPECT_EQ(r.output.find("hunter2"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(std::string("nc-demo: ") + c.message), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("usage: nc-demo"), std::string::npos) << r.output;
    }
    const DemoRun help = Demo("--help");
    EXPECT_EQ(help.exitCode, 0);
    // The usage has to be the first thing printed, so an error line ahead of it would fail the
    // test.
    EXPECT_EQ(help.output.rfind("usage: nc-demo", 0), 0u) << help.output;
}

// The script answers a bad option or --help before it installs, builds or starts anything.
TEST(DemoScript, OptionsAreCheckedBeforeAnythingIsBuilt) {
    struct Case {
        const char* args;
        int exitCode;
        const char* message;
    };
    // The bad-port rows bring an --address because --port alone is refused for that reason first,
    // as the "--port 8080" row shows. README.md exists and can be read, so its refusal is about
    // the missing --https. /dev/null opens but is still turned down as a CA file. The '' becomes
    // an empty argument in the shell, which differs from a missing one. In the last row --help
    // wins over the bad value behind it.
    const Case cases[] = {
        {"--help", 0, "usage: scripts/demo"},
        {"--bogus", 2, "scripts/demo: unknown option --bogus"},
        {"--seconds", 2, "scripts/demo: --seconds needs a value"},
        {"--model Doorbell", 2, "scripts/demo: unknown model 'Doorbell'"},
        {"--polling --password", 2, "scripts/demo: --password needs a value"},
        {"--password=hunter2", 2, "scripts/demo: write --password VALUE, not --password=...\n"},
        {"--bogus=hunter2", 2, "scripts/demo: unknown option --bogus\n"},
        {"--seconds nan", 2, "scripts/demo: bad value for --seconds: 'nan'"},
        {"--seconds inf", 2, "scripts/demo: bad value for --seconds: 'inf'"},
        {"--seconds 1e9", 2, "scripts/demo: bad value for --seconds: '1e9'"},
        {"--seconds 3600.5", 2, "scripts/demo: bad value for --seconds: '3600.5'"},
        {"--seconds -1", 2, "scripts/demo: bad value for --seconds: '-1'"},
        {"--address 192.0.2.1 --port 99999", 2, "scripts/demo: bad value for --port: '99999'"},
        {"--address 192.0.2.1 --port 0", 2, "scripts/demo: bad value for --port: '0'"},
        {"--address 192.0.2.1 --port 8o", 2, "scripts/demo: bad value for --port: '8o'"},
        {"--address ''", 2, "scripts/demo: --address needs a device address"},
        {"--model Dome --polling", 2, "scripts/demo: --polling has a simulated device for --model Camera only"},
        {"--ca /nonexistent --https", 2, "scripts/demo: cannot read the CA file '/nonexistent'"},
        {"--ca /dev/null --https", 2, "scripts/demo: cannot read the CA file '/dev/null'"},
        {"--ca " NC_SOURCE_DIR "/README.md", 2, "scripts/demo: --ca needs --https"},
        {"--plugin /nonexistent.so", 2, "scripts/demo: cannot read the plug-in '/nonexistent.so'"},
        // The simulator has a user, password and port of its own making.
        {"--user bob", 2, "scripts/demo: --user needs --address"},
        {"--password hunter2", 2, "scripts/demo: --password needs --address"},
        {"--port 8080", 2, "scripts/demo: --port needs --address"},
        {"--help --seconds nan", 0, "usage: scripts/demo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Twenty seconds are plenty for checking options. A script that went on to longer work
        // would be cut off with 124 and fail the exit code check.
        const DemoRun r = RunCommand(std::string("timeout 20 ") + NC_SOURCE_DIR + "/scripts/demo " + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // The exit code would not tell whether a build ran before the refusal, so its traces are
        // looked for in the output.
        EXPECT_EQ(r.output.find("=== build"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("installing"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("hunter2"), std::string::npos) << r.output;
        // The script's own usage, never nc-demo's (which would mean it ran).
        EXPECT_NE(r.output.find("usage: scripts/demo"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("nc-demo:"), std::string::npos) << r.output;
    }
    // The job count is checked as early.
    const DemoRun jobs = RunCommand(std::string("NC_JOBS=0 timeout 20 ") + NC_SOURCE_DIR + "/scripts/demo");
    // The assignment in front of the command puts NC_JOBS into the environment, which timeout
    // passes on to the script. 0 lies just under the lowest count accepted.
    EXPECT_EQ(jobs.exitCode, 2) << jobs.output;
    EXPECT_NE(jobs.output.find("scripts/demo: NC_JOBS is a number of jobs from 1 up, not '0'"), std::string::npos)
        << jobs.output;
    // This run has no options that could stop it, so the job count alone must keep it from
    // building.
    EXPECT_EQ(jobs.output.find("=== build"), std::string::npos) << jobs.output;
}

// The default, event mode: the recorded metadata documents switch the input, the motion window and
// tampering, the analytics frame gives a values document, and frames come one line per stream and second.
TEST_F(DemoTest, EventModeShowsAlarmsSwitchingAndFoldedFrameLines) {
    Start(persona::kCamera980);
    const DemoRun r = Demo(Target("--password secret --seconds 2.5"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Each alarm has to appear both going on (state 1) and going off (state 0). The type 4 texts
    // leave out the key, so they hold whatever key is given.
    for (const char* line : {"alarm   key 9 type 2 state 1 (Physical connector 0)",
                             "alarm   key 9 type 2 state 0 (Physical connector 0)",
                             "alarm   key 88 type 3 state 1 (Tampering )", "alarm   key 88 type 3 state 0 (Tampering )",
                             "type 4 state 1 (VMD 4: VMD 4 ACAP)", "type 4 state 0 (VMD 4: VMD 4 ACAP)"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    // The moving object's box and its share of the picture, then an empty frame.
    EXPECT_NE(r.output.find("<resource ref=\"20000000\"><value>15</value></resource><resource ref=\"20000001\">"
                            "<object>2499,3499,6000,8000</object>"),
              std::string::npos)
        << r.output;
    // With nothing moving both resources are still sent, the first with 0 and the second without
    // an object. One search string covers the pair, so their order is checked too.
    EXPECT_NE(r.output.find("<resource ref=\"20000000\"><value>0</value></resource><resource ref=\"20000001\"></resource>"),
              std::string::npos)
        << r.output;
    // Folded: no line per frame, at least one line per stream, and each line counts a second's frames.
    EXPECT_EQ(r.output.find("frame   stream"), std::string::npos) << r.output;
    // The trailing 1 is the first digit of the frame count: a line with 12 frames matches, one
    // with 8 or 25 does not. Two such lines fit into the 2.5 seconds.
    EXPECT_GE(Count(r.output, "frames  stream 0: H.264 1280x720, 1"), 2u) << r.output;
    EXPECT_GE(Count(r.output, "frames  stream 1: JPEG 640x480, "), 2u) << r.output;
    // Exactly one, so a repeated stop line fails as surely as a missing one.
    EXPECT_EQ(Count(r.output, " stopped"), 1u) << r.output;
    EXPECT_EQ(r.output.find("secret"), std::string::npos) << "the password is printed";
}

TEST_F(DemoTest, DomeMovesZoomsAndGoesToAPreset) {
    Start(persona::kDome);
    const DemoRun r = Demo(Target("--password secret --model Dome --seconds 2.5"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Pan and tilt go to the camera together: the first move only stores its half and returns 15,
    // and the second completes the pair and returns 0.
    for (const char* line : {"ptz     Move right at 50%: 15 (PTZ waiting for a second move)", "ptz     Move up at 30%: 0",
                             "ptz     Zoom in at 40%: 0", "ptz     Stop: 0", "ptz     GoToPreset 1: 0"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    std::vector<std::string> ptz;
    // Keeps the commands the camera accepted. Challenges (401) would list a command twice, and
    // requests with "query=" read state rather than move anything.
    for (const SimRequest& q : m_sim->Requests())
        if (q.target.rfind("/axis-cgi/com/ptz.cgi?camera=1&", 0) == 0 && q.status != 401 &&
            q.target.find("query=") == std::string::npos)
            ptz.push_back(q.target.substr(std::string("/axis-cgi/com/ptz.cgi?camera=1&").size()));
    // Five printed actions also give five requests, but not one to one. "Move right" sends nothing
    // by itself; with "Move up" it becomes 100,60, so 50% and 30% are doubled, while the zoom's
    // 40% stays 40. "Stop" sends two, zoom first and then pan and tilt. Comparing whole vectors
    // checks the order and rules out extra commands.
    EXPECT_EQ(ptz, (std::vector<std::string>{"continuouspantiltmove=100,60", "continuouszoommove=40",
                                             "continuouszoommove=0", "continuouspantiltmove=0,0",
                                             "gotoserverpresetno=1"}));
}

TEST_F(DemoTest, MegaJpegSaysItHasNoConnectProbe) {
    Start(persona::kMegaJpeg);
    // The escaped quotes reach the shell and keep the two words of the model name together as one
    // argument.
    const DemoRun r = Demo(Target("--password secret --model \"Mega Jpeg\" --seconds 1"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("the \"Mega Jpeg\" model has no connect probe"), std::string::npos) << r.output;
    // Without a probe there is no model to show, and the line must then be absent rather than
    // printed with empty quotes.
    EXPECT_EQ(r.output.find("model \"\""), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("replays recorded metadata"), std::string::npos) << r.output;
}

TEST_F(DemoTest, HttpsVerifiesTheDeviceAgainstTheCaFile) {
    CTestCertificates certificates(NC_BINARY_DIR);
    ASSERT_TRUE(certificates.Make());
    const CertificatePair device = certificates.Device();
    Start(persona::kCamera980, &device);
    DemoRun r = Demo(Target("--password secret --https --ca " + certificates.CaFile() + " --seconds 1.5 --frames"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("fetches https://127.0.0.1:"), std::string::npos);
    EXPECT_GE(Count(r.output, "frame   stream 1: JPEG 640x480 key"), 2u) << r.output;
    // Ends the first camera before the second one is built, because Start() creates the new
    // simulator before the old one is destroyed.
    m_sim->Stop();

    // A certificate from another CA: 22, and nothing is asked without verification.
    const CertificatePair other = certificates.OtherCa();
    Start(persona::kCamera980, &other);
    // The CA file is the same as before. Just the device's certificate has changed, so the
    // different outcome comes from verification.
    r = Demo(Target("--password secret --https --ca " + certificates.CaFile() + " --seconds 1"));
    // A wrong password also ends with 1, so it is the message that tells the two apart.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Connect channel 0: 22 (Certificates Error)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("certificate failed verification"), std::string::npos);
    // This simulator is new and its log starts empty. Verification fails during the TLS handshake,
    // before any HTTP request, so no credentials go out either.
    EXPECT_TRUE(m_sim->Requests().empty());
}

TEST_F(DemoTest, PollingCameraShowsItsInputTheMotionLevelAndTheRelay) {
    Start(persona::kCamera540);  // input 1 switches every second poll
    const DemoRun r = Demo(Target("--password secret --polling --seconds 6"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("polling mode"), std::string::npos);
    // The input is first announced with its state and name. The later change is reported in the
    // shorter form checked next.
    EXPECT_NE(r.output.find("alarm   key 9 type 2 added state 0: Physical connector 0 Door"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("alarm   key 9 type 2 state 1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("<resource ref=\"20000000\"><value>18</value>"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("relay   output 3 on: 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("relay   output 3 off: 0"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("replays recorded metadata"), std::string::npos) << "a polling device reports over HTTP";
    // The device saw the relay switched, with the name it knows (the mode marker never leaves the plug-in).
    std::vector<std::string> switches;
    for (const SimRequest& q : m_sim->Requests()) {
        if (q.target.rfind("/axis-cgi/io/output.cgi?action=", 0) == 0 && q.status == 200) switches.push_back(q.target);
        // Checked for each logged request, not just for the relay ones.
        EXPECT_EQ(q.Header("Authorization").find("oldAPI"), std::string::npos) << q.target;
    }
    EXPECT_EQ(switches, (std::vector<std::string>{"/axis-cgi/io/output.cgi?action=3:/", "/axis-cgi/io/output.cgi?action=3:\\"}));
}

// A device that is slow to answer: the demo says what it waits for instead of going quiet.
TEST_F(DemoTest, SaysWhatItWaitsForWhileTheDeviceIsSlowToAnswer) {
    Start(persona::kCamera540);
    SimAnswer slow;
    slow.headers = {{"Content-Type", "text/plain"}};
    slow.body = "OK\n";
    // Longer than the 1.5 seconds the run is asked for, so the demo is still waiting for this
    // answer when its time is up.
    slow.delayMs = 4000;
    // Replaces the answer for this one target while the simulator runs. Switching the relay off
    // has another target and is not slowed.
    m_sim->SetRoute("GET", "/axis-cgi/io/output.cgi?action=3:/", slow);
    const DemoRun r = Demo(Target("--password secret --polling --seconds 1.5"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const size_t waiting =
        r.output.find("relay   output 3 on: still waiting for the device (each request it makes waits up to 20 s)");
    // Cannot hit the waiting line, where "on: " is followed by "still" and not by 0.
    const size_t answered = r.output.find("relay   output 3 on: 0");
    ASSERT_NE(waiting, std::string::npos) << r.output;
    // A smaller position in the output was printed earlier, so the notice has to come before the
    // result.
    EXPECT_LT(waiting, answered) << r.output;
}
