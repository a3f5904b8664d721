// Registration initialises libcurl for the process; test programs that drive the clients or the
// simulated device without it include this (from any number of files): one environment per program
// initialises libcurl before the first test and cleans up after the last.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace nctest {

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
    void TearDown() override { curl_global_cleanup(); }
};

inline ::testing::Environment* const g_curlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace nctest
