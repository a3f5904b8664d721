// Shared by the registration tests: the model table as the host sees it, the description files, and
// a way to run a test body in a process of its own (registration state is process-wide and a loaded
// plug-in may stay mapped after dlclose).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "NCPluginLibrary.h"

namespace regtest {

struct ModelRow {
    int index;
    const char* name;
    int resourceId;
    const char* file;  // under resources/
};

inline const ModelRow kModels[6] = {
    {0, "Camera", 103, "desc_camera.xml"},   {1, "Dome", 105, "desc_dome.xml"},
    {2, "Mega Jpeg", 106, "desc_megajpeg.xml"}, {3, "Encoders", 107, "desc_encoders.xml"},
    {4, "360", 108, "desc_360.xml"},         {5, "Speaker", 109, "desc_speaker.xml"},
};

using DescFn = uint32_t (*)(const char**, uint32_t*);
using NameFn = int32_t (*)(char*);
using CreateFn = NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t, const char*);

inline DescFn Desc(const nchost::PluginExports& api, int index) {
    const DescFn table[6] = {api.GetXmlDesc_0, api.GetXmlDesc_1, api.GetXmlDesc_2,
                             api.GetXmlDesc_3, api.GetXmlDesc_4, api.GetXmlDesc_5};
    return table[index];
}
inline NameFn ModelName(const nchost::PluginExports& api, int index) {
    const NameFn table[6] = {api.GetDeviceModel_0, api.GetDeviceModel_1, api.GetDeviceModel_2,
                             api.GetDeviceModel_3, api.GetDeviceModel_4, api.GetDeviceModel_5};
    return table[index];
}
inline CreateFn Create(const nchost::PluginExports& api, int index) {
    const CreateFn table[6] = {api.createDevice_0, api.createDevice_1, api.createDevice_2,
                               api.createDevice_3, api.createDevice_4, api.createDevice_5};
    return table[index];
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string DescriptionFile(const ModelRow& row) {
    return ReadFile(std::string(NC_SOURCE_DIR) + "/resources/" + row.file);
}

// Runs body in a freshly started copy of this test program; its failures fail the test.
inline void RunInFreshProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            // The parent shows only the child's stderr: repeat the child's failures there.
            const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < result->total_part_count(); ++i) {
                const ::testing::TestPartResult& part = result->GetTestPartResult(i);
                if (part.failed()) std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                                                part.line_number(), part.message());
            }
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace regtest
