// The six device models the plug-in offers, one class per model (createDevice_0 to createDevice_5):
//
//   CAxisCamera
//     CAxisGenericCamera  "Camera"    the connect probe; single-channel stream set-up
//       CAxisDomeCamera   "Dome"      adds the PTZ client
//         CAxisEncodersCamera "Encoders"  per-channel addresses and key-frame requests
//           CAxis360Camera    "360"       an encoder whose requests use channel 0 / "1"
//       CAxisSpeaker      "Speaker"   no streams, no monitor thread
//     CAxisMegaJpegCamera "Mega Jpeg" JPEG on stream 0 only, never probed, no monitor thread
//
// Threads and ownership as CAxisCamera: host threads call the operations (Connect and UpdateData under
// the device mutex); the host owns each object from its createDevice export until Quit.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "CAxisCamera.h"

class CAxisGenericCamera : public CAxisCamera {
public:
    CAxisGenericCamera(uint32_t id, const char* user, const char* password, uint16_t port, const char* address);
    ~CAxisGenericCamera() override;

    // The connect probe, then the framework's Connect.
    NCResult Connect(uint32_t channel) override;
    NCResult UpdateData() override;
};

class CAxisDomeCamera : public CAxisGenericCamera {
public:
    CAxisDomeCamera(uint32_t id, const char* user, const char* password, uint16_t port, const char* address);
    ~CAxisDomeCamera() override;

    // Each serves the PTZ client first, then continues as the generic camera.
    void ApplyHttpSettings() override;
    NCResult Connect(uint32_t channel) override;
    NCResult UpdateData() override;

    // PTZ, iris, focus, presets and relay outputs through the PTZ client (CAxisDomePtz.cpp). Each
    // answers 7 when the request fails or the device refuses it with an error status.
    NCResult QueryPtzPosition() override;
    NCResult Stop() override;
    NCResult PanTilt(int32_t pan, int32_t tilt) override;
    NCResult Zoom(uint32_t direction, uint32_t speed) override;
    NCResult SetAutoIris(uint32_t on) override;
    NCResult IncIris(uint32_t direction, uint32_t speed) override;
    NCResult SetAutoFocus(uint32_t on) override;
    NCResult IncFocus(uint32_t direction, uint32_t speed) override;
    NCResult SavePreset(uint32_t preset) override;
    NCResult GoToPreset(uint32_t preset) override;
    NCResult SetDomeAuxState(uint32_t output, uint32_t state) override;
    // Brings the stored auto-iris and auto-focus modes in line with a position answer.
    void ParsePtzPosition(const std::string& answer);

    CHttpClient* PtzClient() const { return m_ptzClient.get(); }

protected:
    void CutHttpRequests(bool cut) override;
    // GET of a PTZ-client path; 0 when it went through with a non-error status, else 7.
    NCResult SendPtzRequest(const std::string& path);
    // "/axis-cgi/com/<cgi>?camera=<video channel + 1>&"
    std::string PtzPath(const char* cgi) const;
    // Sets one auto mode (iris or focus) on the device unless it is known to be in that mode.
    NCResult SetAutoMode(uint32_t NCPtzState::*mode, uint32_t unconfirmedBit, const char* name, uint32_t on);
    // After a request for one of the settings below, under the PTZ-state lock: a failure leaves the
    // device's state unknown, so the next call for that setting is sent whatever it asks; sent tells
    // whether the stored value is still the one this request carried (a later call may have replaced it).
    void NoteOutcome(uint32_t unconfirmedBit, NCResult result, bool sent);
    // Whether the device may be in its automatic iris or focus mode (set, or its last change failed).
    bool MayBeAutomatic(uint32_t NCPtzState::*mode, uint32_t unconfirmedBit);

    // Bits of m_unconfirmed.
    static constexpr uint32_t kPairUnconfirmed = 0x1;
    static constexpr uint32_t kZoomUnconfirmed = 0x2;
    static constexpr uint32_t kAutoIrisUnconfirmed = 0x4;
    static constexpr uint32_t kAutoFocusUnconfirmed = 0x8;

    // Under the PTZ-state lock (m_ptzMutex), with the PTZ state.
    int32_t m_lastPanSpeed = 0;                // last continuous pan speed sent to the device
    int32_t m_lastTiltSpeed = 0;               // last continuous tilt speed sent
    uint32_t m_unconfirmed = 0;                // settings whose last request failed (the bits above)
    // Held by each operation from its state change to the end of its request, so that the dome hears
    // the requests in the order the state changed (a stop made last is the last request it gets).
    // Recursive: Stop, Move and the iris and focus steps call other operations, and a host may call in
    // again from the error log of a request.
    boost::recursive_mutex m_ptzSendMutex;
    boost::shared_ptr<CHttpClient> m_ptzClient;  // carries the PTZ requests, apart from the main client
};

class CAxisEncodersCamera : public CAxisDomeCamera {
public:
    CAxisEncodersCamera(uint32_t id, const char* user, const char* password, uint16_t port, const char* address);
    ~CAxisEncodersCamera() override;

    // As CAxisCamera's, with the MPEG-4 restart sent for the configured video channel.
    NCResult ForceKeyFrame(uint32_t channel) override;
    // Rebuilds also on a change of the video channel.
    NCResult UpdateData() override;
};

class CAxis360Camera : public CAxisEncodersCamera {
public:
    CAxis360Camera(uint32_t id, const char* user, const char* password, uint16_t port, const char* address);
    ~CAxis360Camera() override;
};

class CAxisMegaJpegCamera : public CAxisCamera {
public:
    CAxisMegaJpegCamera(uint32_t id, const char* user, const char* password, uint16_t port, const char* address);
    ~CAxisMegaJpegCamera() override;

    NCResult UpdateData() override;
};

class CAxisSpeaker : public CAxisGenericCamera {
public:
    CAxisSpeaker(uint32_t id, const char* user, const char* password, uint16_t port, const char* address);
    ~CAxisSpeaker() override;

    // A reduced probe (reachability, API level, device information), then the framework's Connect; the
    // keep-alive thread runs from here until Disconnect, the next Connect or its first failed check.
    NCResult Connect(uint32_t channel) override;
    // Stops the keep-alive; there is no stream instance to stop. Answers 0.
    NCResult Disconnect(uint32_t channel) override;
    // The host treats a speaker as a live camera at all times.
    bool IsCamConnected() override;
    // A speaker has no stream instances: nothing to set up, and no framework part either.
    NCResult UpdateData() override;

    // GET of the audio duplex mode: 0 when the device answered at all, 22 for a rejected certificate, else 7.
    NCResult CheckSpeaker();

    // The picture handed to the host's video callback on every successful check, and its frame record.
    static const uint8_t* PlaceholderPicture();
    static uint32_t PlaceholderPictureSize();

protected:
    // One run of the keep-alive: its thread and its own stop flag. The thread holds the flag too, so a
    // run that outlives its device (stopped from inside its own video callback) reads only the flag.
    struct KeepAliveRun {
        boost::thread thread;
        boost::shared_ptr<std::atomic<bool>> stop;
    };

    static void SpeakerKeepAliveRun(CAxisSpeaker* speaker, const boost::shared_ptr<std::atomic<bool>>& stop);
    // One step of the keep-alive's pace: sleeps 300 ms. A test counts the steps here.
    virtual void KeepAliveStep();
    // Stops the running keep-alive and waits for it. Called on the keep-alive thread itself (the host
    // connected or disconnected from its video callback), it cannot wait: the run is handed over to
    // m_stoppedKeepAlive and joined by the next stop made on another thread.
    void StopKeepAlive();
    static void JoinKeepAlive(KeepAliveRun& run);

    KeepAliveRun m_keepAlive;         // not started until the speaker connects; Connect, Disconnect, destructor
    KeepAliveRun m_stoppedKeepAlive;  // stopped from inside its own callback and perhaps still finishing
};
