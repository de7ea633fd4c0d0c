#include "platform/shared_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qel::platform {
namespace {

TEST(SharedLibrary, MissingLibraryOrFunctionEndsTheProcessLikeTheLoader) {
    std::string error;
    EXPECT_EQ(open_library("libqel-missing.so.0", error), nullptr);
    EXPECT_THAT(error, ::testing::HasSubstr("libqel-missing.so.0"));

    EXPECT_EXIT(open_library_or_exit("libqel-missing.so.0"), ::testing::ExitedWithCode(127),
                ": error while loading shared libraries: libqel-missing.so.0: cannot open shared object file");
    void* libc = open_library_or_exit("libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(symbol_or_exit(libc, "strlen"), nullptr);
    EXPECT_EXIT(symbol_or_exit(libc, "qel_no_such_function"), ::testing::ExitedWithCode(127),
                ": error while loading shared libraries: .*undefined symbol: qel_no_such_function");
}

}  // namespace
}  // namespace qel::platform
