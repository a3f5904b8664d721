// Key-frame detection and picture-size reading for the video frames that reach the host.
//
// Free functions, no state: safe on any thread, several frames at a time. They allocate nothing, copy no
// frame data and read only inside the length they are given; the caller owns data and record.
#pragma once

#include <cstdint>

#include "NCPluginApi.h"

// Key flag of one frame by the record's codec: 1 key frame, 0 not (or undecidable), and for H.264 -1
// when the frame does not start with a start code and the record's flag was -1. Reads the record's key
// flag and codec; does not store the answer in the record (the caller does). May write width, height
// and display aspect: H.264 key frames through ParseH264Sps, JPEG frames through ParseJpegSize.
// A null data or record, or a length of 0, answers 0.
int32_t NCIsKeyFrame(const uint8_t* data, uint32_t length, NCFrameInfo* info);

// Scans an H.264 Annex B buffer for its sequence parameter set and the first coded slice. The parameter
// set (read as its NAL unit's payload: emulation-prevention bytes dropped, nothing read past the next
// start code) writes width and height (after cropping) and, when it carries a sample aspect ratio, the
// display-aspect fields; at the first slice (or right after the parameter set when an access unit
// delimiter came before it) a sample aspect ratio read here is turned into a display size:
// sar x picture size, divided by 100 when either product is above 10000. Fields that the buffer does not
// describe, or describes only in part, keep their values. Answers true when it reached that point.
bool ParseH264Sps(const uint8_t* data, uint32_t length, NCFrameInfo* info);

// Reads width and height from the first baseline or extended sequential frame header (SOF0, SOF1)
// after the first start-of-image marker. Answers true when it found one; otherwise the record keeps its
// size.
bool ParseJpegSize(const uint8_t* data, uint32_t length, NCFrameInfo* info);
