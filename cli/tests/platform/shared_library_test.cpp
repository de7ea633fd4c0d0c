#include "platform/shared_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace qel::platform {
namespace {

// A library that cannot be opened, or lacks a function, is reported to the caller (never the end
// of the process): the loader's reason, and the first name missing from a table.
TEST(SharedLibrary, MissingLibraryOrFunctionIsReported) {
    std::string error;
    EXPECT_EQ(open_library("libqel-missing.so.0", error), nullptr);
    EXPECT_THAT(error, ::testing::HasSubstr("libqel-missing.so.0"));

    void* libc = open_library("libc.so.6", error);
    ASSERT_NE(libc, nullptr);
    SymbolBinder binder(libc);
    decltype(&std::strlen) length = nullptr;
    decltype(&std::strlen) absent = nullptr;
    decltype(&std::strlen) also_absent = nullptr;
    binder.bind(length, "strlen");
    binder.bind(absent, "qel_no_such_function");
    binder.bind(also_absent, "qel_no_such_function_either");
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(absent, nullptr);
    EXPECT_STREQ(binder.missing(), "qel_no_such_function");
}

}  // namespace
}  // namespace qel::platform
