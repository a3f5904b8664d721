// Pictures and recorded answers that the personas serve, embedded at build time (personas.cmake).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace devicesim {

struct MediaFile {
    const char* name;  // "jpeg/640x480/01.jpg", "event-instances.xml"; null ends the table
    const unsigned char* data;
    size_t size;
};

// The embedded files, ended by a null name.
const MediaFile* MediaFiles();

// The bytes of one file; empty when it is not embedded.
std::string MediaBytes(const std::string& name);
// The JPEG pictures of one size ("640x480") in order; empty when none were made.
std::vector<std::string> JpegPictures(const std::string& size);

}  // namespace devicesim
