#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CCharBuffer.h"
#include "CDiscardBuffer.h"
#include "CStringBuffer.h"
#include "HttpTestSupport.h"
#include "TSimpleDataProvider.h"
#include "TVectorProvider.h"

using HttpClient::CCharBuffer;
using HttpClient::CStringBuffer;
using HttpClient::IDataBuffer;
using HttpClient::IDataProvider;

namespace {

// Calls a sink the way libcurl does: through its write function, with the sink as user data.
size_t Feed(IDataBuffer& sink, const std::string& chunk) {
    std::string copy = chunk;
    return sink.GetWriteFunction()(copy.data(), 1, copy.size(), static_cast<void*>(&sink));
}

size_t Pull(IDataProvider& provider, char* destination, size_t size, size_t count) {
    return provider.GetReadFunction()(destination, size, count, static_cast<void*>(&provider));
}

}  // namespace

TEST(CCharBuffer, ChunksUpToCapacityMinusOneFitAndAnythingMoreOverflows) {
    struct Case {
        const char* name;
        uint32_t capacity;
        std::vector<std::string> chunks;
        bool overflow;
        std::string stored;
    };
    const Case cases[] = {
        {"fits with room for a NUL", 10, {"12345", "6789"}, false, "123456789"},
        {"9 then 1 of 10: second chunk overflows", 10, {"123456789", "0"}, true, ""},
        {"one chunk of exactly the capacity", 10, {"1234567890"}, true, ""},
        {"chunks after an overflow are dropped too", 10, {"1234567890", "a"}, true, ""},
        {"capacity 0, empty body", 0, {}, true, ""},
        {"empty body", 10, {}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        uint32_t length = c.capacity;
        CCharBuffer sink(buffer, &length);
        EXPECT_EQ(length, 0u);
        for (const std::string& chunk : c.chunks) EXPECT_EQ(Feed(sink, chunk), chunk.size());  // never stalls curl
        EXPECT_EQ(sink.IsOverflow(), c.overflow);
        EXPECT_EQ(std::string(buffer, length), c.stored);
        EXPECT_EQ(buffer[c.capacity], '#') << "wrote past the capacity";
    }
}

TEST(CCharBuffer, ResetGivesWrittenBytesBackButKeepsAnOverflow) {
    char buffer[100];
    uint32_t length = sizeof buffer;
    CCharBuffer sink(buffer, &length);
    Feed(sink, std::string(60, 'x'));
    EXPECT_EQ(length, 60u);
    sink.Reset();
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(sink.IsOverflow());
    // Room is 100 again: 99 bytes fit.
    Feed(sink, std::string(99, 'y'));
    EXPECT_EQ(length, 99u);
    EXPECT_FALSE(sink.IsOverflow());

    uint32_t smallLength = 4;
    CCharBuffer small(buffer, &smallLength);
    Feed(small, "toolong");
    ASSERT_TRUE(small.IsOverflow());
    small.Reset();
    EXPECT_TRUE(small.IsOverflow());
}

TEST(CCharBuffer, WithoutLengthWordHasNoRoom) {
    char buffer[8];
    CCharBuffer sink(buffer, nullptr);
    EXPECT_EQ(Feed(sink, "a"), 1u);
    EXPECT_TRUE(sink.IsOverflow());
}

TEST(CStringBuffer, CollectsEverythingUpToItsLimit) {
    CStringBuffer sink(256);
    EXPECT_GE(sink.m_text.capacity(), 256u);
    const std::string big(100000, 'z');
    EXPECT_EQ(Feed(sink, "abc"), 3u);
    EXPECT_EQ(Feed(sink, big), big.size());
    EXPECT_FALSE(sink.IsOverflow());
    EXPECT_EQ(sink.m_text, "abc" + big);
    sink.Reset();
    EXPECT_TRUE(sink.m_text.empty());
    EXPECT_GE(CStringBuffer::kDefaultLimit, size_t{1} << 20) << "far above a whole parameter list";
}

// Beyond the limit the sink answers fewer bytes than offered, which ends libcurl's transfer, and drops
// what it had: a part of an answer must not pass for the answer.
TEST(CStringBuffer, BeyondTheLimitEndsTheTransferAndDropsTheText) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<size_t> answers;
        bool overflow;
        std::string stored;
    };
    const Case cases[] = {
        {"exactly the limit fits", {"1234", "5678"}, {4, 4}, false, "12345678"},
        {"one byte more overflows", {"1234", "56789"}, {4, 0}, true, ""},
        {"one chunk beyond the limit", {"123456789"}, {0}, true, ""},
        {"nothing is taken after an overflow", {"123456789", "a"}, {0, 0}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStringBuffer sink(1000, 8);
        EXPECT_LE(sink.m_text.capacity(), 64u) << "the reserve is cut to the limit";
        ASSERT_EQ(c.chunks.size(), c.answers.size());
        for (size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(Feed(sink, c.chunks[i]), c.answers[i]) << i;
        EXPECT_EQ(sink.IsOverflow(), c.overflow);
        EXPECT_EQ(sink.m_text, c.stored);
        // The next request starts clean.
        sink.Reset();
        EXPECT_FALSE(sink.IsOverflow());
        EXPECT_EQ(Feed(sink, "ok"), 2u);
        EXPECT_EQ(sink.m_text, "ok");
    }
}

TEST(CDiscardBuffer, CountsWhatArrivesAndKeepsNothing) {
    HttpClient::CDiscardBuffer sink;
    const std::string big(1 << 20, 'a');
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Feed(sink, big), big.size());
    EXPECT_EQ(sink.m_received, 8u << 20);
    EXPECT_FALSE(sink.IsOverflow());
    sink.Reset();
    EXPECT_EQ(sink.m_received, 0u);
    EXPECT_FALSE(sink.IsOverflow());
}

TEST(TVectorProvider, PausesWhenDrainedHandsWhatIsAskedAndEmptiesAfterTheLastByte) {
    HttpClient::TVectorProvider<char> provider;
    EXPECT_EQ(provider.GetSize(), 999988999u);
    EXPECT_EQ(provider.GetHeaders(), nullptr);
    EXPECT_GE(provider.m_data.capacity(), 10240u);
    char out[8] = {};
    EXPECT_EQ(Pull(provider, out, 1, sizeof out), static_cast<size_t>(CURL_READFUNC_PAUSE));

    const std::string bytes = "abcde";
    provider.m_data.insert(provider.m_data.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(Pull(provider, out, 1, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(provider.m_data.size() - provider.m_readPosition, 2u);
    // libcurl asking for nothing while data waits is a broken transfer.
    EXPECT_EQ(Pull(provider, out, 1, 0), static_cast<size_t>(CURL_READFUNC_ABORT));

    const size_t capacity = provider.m_data.capacity();
    EXPECT_EQ(Pull(provider, out, 1, sizeof out), 2u);
    EXPECT_EQ(std::string(out, 2), "de");
    EXPECT_TRUE(provider.m_data.empty());
    EXPECT_EQ(provider.m_readPosition, 0u);
    EXPECT_EQ(provider.m_data.capacity(), capacity);
    EXPECT_EQ(Pull(provider, out, 1, sizeof out), static_cast<size_t>(CURL_READFUNC_PAUSE));
    EXPECT_EQ(provider.GetSize(), 999988999u);

    provider.m_data.assign(4, 'q');
    provider.m_readPosition = 1;
    provider.Reset();
    EXPECT_TRUE(provider.m_data.empty());
    EXPECT_EQ(provider.m_readPosition, 0u);
    // Its header list is its own: the destructor frees it (checked by the sanitizer builds).
    provider.m_headers = curl_slist_append(provider.m_headers, "Content-Type: audio/basic");
}

TEST(TSimpleDataProvider, HandsItsFieldsOutAndResetChangesNothing) {
    UploadRecord record{"firmware-bytes", 0};
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    HttpClient::TSimpleDataProvider<UploadRecord> provider(headers, &ReadUploadRecord, &record, 14);
    EXPECT_EQ(provider.GetHeaders(), headers);
    EXPECT_EQ(provider.GetReadFunction(), &ReadUploadRecord);
    EXPECT_EQ(provider.GetSize(), 14u);
    char out[32];
    EXPECT_EQ(Pull(provider, out, 1, 4), 4u);
    provider.Reset();
    EXPECT_EQ(record.sent, 4u);
    EXPECT_EQ(provider.GetSize(), 14u);
    EXPECT_EQ(provider.m_data, &record);
    EXPECT_EQ(Pull(provider, out, 1, sizeof out), 10u);
    EXPECT_EQ(Pull(provider, out, 1, sizeof out), 0u);
}
