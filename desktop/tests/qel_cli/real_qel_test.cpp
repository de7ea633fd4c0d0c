// Runs the qel built beside these tests, as the desktop program would find it on the system.
#include <gtest/gtest.h>

#include <filesystem>

#include "qel_cli/cli_locator.hpp"

namespace nuvra::qel_cli {
namespace {

TEST(RealQel, InstallationCheckReadsItsVersion) {
    const std::string program = NUVRA_TEST_QEL_BIN;
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "qel is not built";
    LocatorEnvironment env;
    env.working_dir = "/nonexistent";
    env.fixed_system_paths = {program};
    set_locator_environment(env);
    const CliStatus status = check_cli_installation(nullptr);
    set_locator_environment(LocatorEnvironment::current());
    reset_cli_path_cache();

    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.path, program);
    EXPECT_EQ(status.version.rfind("qel ", 0), 0u) << status.version;
    const auto version = parse_version(status.version);
    ASSERT_TRUE(version);
    EXPECT_FALSE(status.outdated);
    EXPECT_EQ(status.min_version, "0.6.2");
}

}  // namespace
}  // namespace nuvra::qel_cli
