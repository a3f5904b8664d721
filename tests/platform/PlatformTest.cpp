#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "NCPlatform.h"
#include "NCResources.h"

namespace {

using namespace ncplatform;

TEST(AddressConversion, DottedTextToNetworkOrderAndBack) {
    struct Case {
        const char* text;
        uint32_t expected;
    };
    const Case cases[] = {
        {"10.0.0.5", inet_addr("10.0.0.5")},
        {"127.0.0.1", htonl(0x7F000001)},
        {"0.0.0.0", 0},
        {"255.255.255.255", kInvalidAddress},  // indistinguishable from a failure, as on the host OS
        {"camera.local", kInvalidAddress},
        {"", kInvalidAddress},
        {"1.2.3.256", kInvalidAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(InetAddr(c.text), c.expected);
    }
    EXPECT_EQ(InetAddr(nullptr), kInvalidAddress);
    EXPECT_EQ(InetNtoa(inet_addr("192.168.1.20")), "192.168.1.20");
    EXPECT_EQ(InetNtoa(kInvalidAddress), "255.255.255.255");
    EXPECT_EQ(InetNtoa(0), "0.0.0.0");
}

TEST(HostLookup, FirstIPv4AnswerOrFailure) {
    uint32_t address = 0;
    ASSERT_TRUE(LookupHostIPv4("localhost", &address));
    EXPECT_EQ(InetNtoa(address), "127.0.0.1");
    EXPECT_FALSE(LookupHostIPv4("no-such-host.invalid", &address));
    EXPECT_FALSE(LookupHostIPv4("", &address));
    EXPECT_FALSE(LookupHostIPv4(nullptr, &address));
}

TEST(HostLookup, IsSafeFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&ok, i] {
            uint32_t a = 0;
            ok[i] = LookupHostIPv4("localhost", &a) && InetNtoa(a) == "127.0.0.1";
        });
    }
    for (auto& t : threads) t.join();
    for (int v : ok) EXPECT_EQ(v, 1);
}

TEST(Clock, FileTimeMatchesTheSystemClock) {
    const uint64_t ft = SystemTimeAsFileTime();
    const uint64_t unixSeconds = static_cast<uint64_t>(time(nullptr));
    const int64_t diff = static_cast<int64_t>((ft - kFileTimeUnixEpoch) / 10000000ull) - static_cast<int64_t>(unixSeconds);
    EXPECT_LE(diff < 0 ? -diff : diff, 1);
}

TEST(ModuleResources, RegisterFindAndRemove) {
    static const char data[] = "<BRAND/>";
    NCResource r{};
    EXPECT_FALSE(FindModuleResource("XMLFILE", 9999, &r));
    RegisterModuleResource("XMLFILE", 9999, data, sizeof data - 1);
    ASSERT_TRUE(FindModuleResource("XMLFILE", 9999, &r));
    EXPECT_EQ(r.data, data) << "the lookup hands out the embedded bytes, not a copy";
    EXPECT_EQ(r.size, sizeof data - 1);
    EXPECT_FALSE(FindModuleResource("OTHER", 9999, &r)) << "type is part of the key";
    UnregisterModuleResource("XMLFILE", 9999);
    EXPECT_FALSE(FindModuleResource("XMLFILE", 9999, &r));
}

}  // namespace
