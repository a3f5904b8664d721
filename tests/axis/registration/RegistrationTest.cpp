// registerPlugin, the vendor and model names and the description exports, through dlopen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "NCPluginLibrary.h"
#include "RegistrationTestSupport.h"

namespace {

using regtest::kModels;

// The hooks of the test build (RegistrationHooks.cpp).
struct Hooks {
    // Each pointer comes from a lookup by exported name, and the casts are unchecked, so the names
    // and signatures here must match the extern "C" hooks exactly. The struct keeps no hold on the
    // library: the pointers are usable only while lib stays loaded.
    explicit Hooks(const nchost::PluginLibrary& lib)
        : remove(reinterpret_cast<void (*)(int)>(lib.Symbol("NCTestHook_RemoveDescription"))),
          restore(reinterpret_cast<void (*)(int)>(lib.Symbol("NCTestHook_RestoreDescription"))),
          curlInits(reinterpret_cast<uint32_t (*)()>(lib.Symbol("NCTestHook_CurlGlobalInitCalls"))),
          lockCount(reinterpret_cast<uint32_t (*)()>(lib.Symbol("NCTestHook_OpenSslLockCount"))),
          lock(reinterpret_cast<const void* (*)(uint32_t)>(lib.Symbol("NCTestHook_OpenSslLock"))) {}
    // To be asserted before any hook is called, since a name that was not found would leave a null
    // function pointer.
    bool Complete() const { return remove && restore && curlInits && lockCount && lock; }
    void (*remove)(int);
    void (*restore)(int);
    uint32_t (*curlInits)();
    uint32_t (*lockCount)();
    const void* (*lock)(uint32_t);
};

// Both start at 0, so a 20 and a 6 read afterwards can only have been written by registerPlugin.
struct Bytes {
    uint8_t first = 0;
    uint8_t second = 0;
};

Bytes Register(const nchost::PluginExports& api) {
    Bytes bytes;
    api.registerPlugin(&bytes.first, &bytes.second);
    return bytes;
}

// Every description export answers the exact bytes of its file, with no NUL counted or needed.
void ExpectDescription(const nchost::PluginExports& api, const regtest::ModelRow& row) {
    // Neither starting value is a possible answer, so an export that returns without writing its
    // outputs is caught.
    const char* data = reinterpret_cast<const char*>(1);
    uint32_t size = 12345;
    const uint32_t answer = regtest::Desc(api, row.index)(&data, &size);
    const std::string file = regtest::DescriptionFile(row);
    // ReadFile gives an empty string for a file it cannot open; without this check an empty
    // description would match a missing file.
    ASSERT_FALSE(file.empty()) << row.file;
    ASSERT_NE(data, nullptr) << row.name;
    EXPECT_EQ(answer, size) << row.name;
    ASSERT_EQ(size, file.size()) << row.name;
    // Built from pointer and size, so the comparison neither stops at a NUL byte nor reads past
    // the block.
    EXPECT_EQ(std::string(data, size), file) << row.name;
}

// The outputs start as non-null and non-zero, which shows that an unfilled slot actively writes
// null and 0 rather than leaving the caller's variables alone.
void ExpectEmptyDescription(const nchost::PluginExports& api, const regtest::ModelRow& row) {
    const char* data = reinterpret_cast<const char*>(1);
    uint32_t size = 12345;
    EXPECT_EQ(regtest::Desc(api, row.index)(&data, &size), 0u) << row.name;
    EXPECT_EQ(data, nullptr) << row.name;
    EXPECT_EQ(size, 0u) << row.name;
}

TEST(Registration, WritesTwentyAndSixAndHandsOutEveryDescription) {
    nchost::PluginLibrary plugin(NC_PLUGIN_PATH);
    const auto& api = plugin.Api();
    ASSERT_NE(api.registerPlugin, nullptr);
    const Bytes bytes = Register(api);
    EXPECT_EQ(bytes.first, 20);
    EXPECT_EQ(bytes.second, 6);
    for (const auto& row : kModels) ExpectDescription(api, row);

    // The pointers are stable: a second read and a second registration answer the same block.
    const char* before = nullptr;
    uint32_t size = 0;
    api.GetXmlDesc_3(&before, &size);
    Register(api);
    const char* after = nullptr;
    api.GetXmlDesc_3(&after, &size);
    // Compares addresses, not text: a fresh copy with equal content would fail here.
    EXPECT_EQ(before, after);
    for (const auto& row : kModels) ExpectDescription(api, row);
}

TEST(Registration, DescriptionsAreEmptyBeforeRegistration) {
    // The body runs only in the child process. Run in this one, it could find the slots already
    // filled by the test above.
    regtest::RunInFreshProcess([] {
        nchost::PluginLibrary plugin(NC_PLUGIN_PATH);
        for (const auto& row : kModels) ExpectEmptyDescription(plugin.Api(), row);
    });
}

TEST(Registration, VendorAndModelNamesAreWrittenWithTheirNul) {
    nchost::PluginLibrary plugin(NC_PLUGIN_PATH);
    const auto& api = plugin.Api();
    struct Row {
        regtest::NameFn fn;
        const char* text;
        // Characters without the NUL, which is also what the export returns.
        int32_t length;
    };
    const Row rows[] = {
        {api.GetDeviceVendor, "Axis", 4},    {api.GetDeviceModel_0, "Camera", 6},
        {api.GetDeviceModel_1, "Dome", 4},   {api.GetDeviceModel_2, "Mega Jpeg", 9},
        {api.GetDeviceModel_3, "Encoders", 8}, {api.GetDeviceModel_4, "360", 3},
        {api.GetDeviceModel_5, "Speaker", 7},
    };
    for (const Row& row : rows) {
        ASSERT_NE(row.fn, nullptr) << row.text;
        char out[16];
        // The filler exposes both a missing NUL and an overrun. For "Mega Jpeg" the NUL belongs at
        // out[9] and out[10] must still be 'X'.
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(row.fn(out), row.length) << row.text;
        EXPECT_STREQ(out, row.text);
        EXPECT_EQ(out[row.length + 1], 'X') << row.text << ": nothing written past the NUL";
    }
    // Names need no registration, and each model's description names it.
    for (const auto& row : kModels) {
        char out[16] = {};
        regtest::ModelName(api, row.index)(out);
        EXPECT_STREQ(out, row.name);
    }
}

// Registration stops at the first missing description: the slots before it are filled, the rest keep
// what they held, and neither libcurl nor OpenSSL is set up.
TEST(Registration, MissingDescriptionEndsRegistrationSilently) {
    regtest::RunInFreshProcess([] {
        nchost::PluginLibrary plugin(NC_REGHOOKS_PATH);
        const Hooks hooks(plugin);
        // A failed ASSERT leaves just this lambda; RunInFreshProcess then sees the recorded
        // failure and exits with 1, which fails the parent test.
        ASSERT_TRUE(hooks.Complete());
        const auto& api = plugin.Api();

        // 106 is the description of kModels[2], so slots 0 and 1 get filled and 2 to 5 do not.
        hooks.remove(106);
        const Bytes bytes = Register(api);
        // Both bytes are written even when registration ends early, so a caller cannot tell from
        // them that descriptions are missing.
        EXPECT_EQ(bytes.first, 20);
        EXPECT_EQ(bytes.second, 6);
        ExpectDescription(api, kModels[0]);
        ExpectDescription(api, kModels[1]);
        // Nothing registered earlier in this process, so here "what they held" means empty.
        for (int index = 2; index < 6; ++index) ExpectEmptyDescription(api, kModels[index]);
        EXPECT_EQ(hooks.curlInits(), 0u);
        EXPECT_EQ(hooks.lockCount(), 0u);

        // With every description back, registration completes.
        hooks.restore(106);
        Register(api);
        for (const auto& row : kModels) ExpectDescription(api, row);
        // One, not two: the registration that was cut short never reached the libcurl set-up.
        EXPECT_EQ(hooks.curlInits(), 1u);
        EXPECT_EQ(hooks.lockCount(), static_cast<uint32_t>(CRYPTO_num_locks()));

        // A later gap leaves the slots from that point as the earlier registration filled them.
        const char* encoders = nullptr;
        uint32_t encodersSize = 0;
        api.GetXmlDesc_3(&encoders, &encodersSize);
        // 107 is the description of kModels[3], the one whose pointer was just read; the read has
        // to come before the removal.
        hooks.remove(107);
        Register(api);
        const char* data = nullptr;
        uint32_t size = 0;
        api.GetXmlDesc_3(&data, &size);
        EXPECT_EQ(data, encoders);
        EXPECT_EQ(size, encodersSize);
        // Includes slots 4 and 5, which lie behind the gap and still answer from the earlier
        // registration.
        for (const auto& row : kModels) ExpectDescription(api, row);
        EXPECT_EQ(hooks.curlInits(), 1u);
    });
}

// A repeated registration initialises libcurl again (libcurl counts) but keeps the first lock table.
TEST(Registration, RepeatedRegistrationKeepsTheFirstLockTable) {
    regtest::RunInFreshProcess([] {
        nchost::PluginLibrary plugin(NC_REGHOOKS_PATH);
        const Hooks hooks(plugin);
        ASSERT_TRUE(hooks.Complete());
        const auto& api = plugin.Api();
        Register(api);
        const uint32_t count = hooks.lockCount();
        // With a count of 0 the loops below would compare nothing and the test would pass emptily.
        ASSERT_GT(count, 0u);
        std::vector<const void*> first;
        for (uint32_t n = 0; n < count; ++n) first.push_back(hooks.lock(n));
        // Valid indexes run from 0 to count - 1; the first one beyond them answers null.
        EXPECT_EQ(hooks.lock(count), nullptr);

        const Bytes bytes = Register(api);
        EXPECT_EQ(bytes.first, 20);
        EXPECT_EQ(bytes.second, 6);
        EXPECT_EQ(hooks.curlInits(), 2u);
        ASSERT_EQ(hooks.lockCount(), count);
        for (uint32_t n = 0; n < count; ++n) EXPECT_EQ(hooks.lock(n), first[n]) << "mutex " << n;
    });
}

}  // namespace
