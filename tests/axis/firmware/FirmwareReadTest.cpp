// The firmware upload's read callback: how it hands the chunk buffer to libcurl and when it ends or
// aborts the body, without a transfer around it.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <string>

#include "CAxisModels.h"
#include "TSimpleDataProvider.h"

namespace {

class FirmwareRead : public ::testing::Test {
protected:
    void SetUp() override {
        camera_ = std::make_unique<CAxisGenericCamera>(1, "root", "pass", 9, "127.0.0.1");
        record_.device = camera_.get();
        record_.cursor = buffer_.data();
        record_.available = static_cast<uint32_t>(buffer_.size());
        record_.remaining = 100;
    }

    size_t Read(char* destination, size_t size, size_t count) {
        void* user = static_cast<HttpClient::IDataProvider*>(&provider_);
        return provider_.GetReadFunction()(destination, size, count, user);
    }

    const std::string buffer_ = "0123456789";
    std::unique_ptr<CAxisGenericCamera> camera_;
    FirmwareData record_;
    HttpClient::TSimpleDataProvider<FirmwareData> provider_{nullptr, &CAxisCamera::FirmwareReadCallback, &record_,
                                                            100};
};

TEST_F(FirmwareRead, HandsTheBufferOutInPiecesOfAtMostTheAskedSize) {
    char out[16] = {};
    EXPECT_EQ(Read(out, 1, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "0123");
    EXPECT_EQ(Read(out, 2, 8), 6u);  // size times count, capped by what is left
    EXPECT_EQ(std::string(out, 6), "456789");
    EXPECT_EQ(record_.available, 0u);
    EXPECT_EQ(record_.remaining, 90u);
    EXPECT_EQ(record_.cursor, buffer_.data() + buffer_.size());
}

TEST_F(FirmwareRead, UsedUpLastChunkEndsTheBody) {
    record_.lastChunk = 1;
    char out[16];
    EXPECT_EQ(Read(out, 1, 16), 10u);
    record_.result = 200;
    EXPECT_EQ(Read(out, 1, 16), 0u);
    EXPECT_EQ(record_.waiting, 1u);
    EXPECT_EQ(record_.result, 0u);
}

TEST_F(FirmwareRead, ZeroByteRequestAndAbortRequestAbort) {
    char out[16];
    EXPECT_EQ(Read(out, 1, 0), static_cast<size_t>(CURL_READFUNC_ABORT));
    EXPECT_EQ(Read(out, 0, 16), static_cast<size_t>(CURL_READFUNC_ABORT));
    EXPECT_EQ(record_.available, 10u) << "nothing was taken";
    EXPECT_EQ(camera_->FirmwareUpgrade(nullptr, 0, 0, 1, 1), ENC_SUCCESSFUL);
    EXPECT_EQ(Read(out, 1, 16), static_cast<size_t>(CURL_READFUNC_ABORT));
    EXPECT_EQ(record_.available, 10u);
}

}  // namespace
