// A test-model device behind the exported interface: the library is loaded once per test program with
// dlopen, each test gets a fresh device, and Quit ends it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "NCCallbackRecorder.h"
#include "NCPluginLibrary.h"
#include "TestModelExports.h"

class TestModelLibrary {
public:
    static nchost::PluginLibrary& Get() {
        static nchost::PluginLibrary library(NC_TESTMODEL_PATH);
        return library;
    }
    template <typename Fn>
    static Fn Hook(const char* name) {
        return reinterpret_cast<Fn>(Get().Symbol(name));
    }
};

class TestModelDevice : public ::testing::Test {
protected:
    void SetUp() override {
        create_ = TestModelLibrary::Hook<TestModel_Create_Fn>("TestModel_Create");
        ASSERT_NE(create_, nullptr);
        device_ = create_(42, "root", "secret", 80, "10.0.0.5");
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override {
        if (device_ != nullptr) api().Quit(device_);
    }
    const nchost::PluginExports& api() { return TestModelLibrary::Get().Api(); }
    template <typename Fn>
    Fn hook(const char* name) {
        Fn fn = TestModelLibrary::Hook<Fn>(name);
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    TestModel_Create_Fn create_ = nullptr;
    NCDeviceHandle device_ = nullptr;
};
