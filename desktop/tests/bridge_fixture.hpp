// A fake qel installed as the program every runner uses, with a recording window and logger.
#pragma once

#include <gtest/gtest.h>

#include "qel_cli/background_tasks.hpp"
#include "qel_cli/cli_locator.hpp"
#include "test_support.hpp"

namespace nuvra::test {

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { qel.use(); }
    void TearDown() override {
        // What a test started in the background (a mark-read, an OAuth2 watcher) ends within it.
        qel_cli::background_tasks().join_all();
        qel_cli::reset_cli_path_cache();
    }

    std::vector<std::vector<std::string>> argvs() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& c : qel.calls()) out.push_back(c.argv);
        return out;
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& e : app->events())
            if (e.name == "qel-telemetry" && e.payload["stage"] == "start") out.push_back(e.payload["command"]);
        return out;
    }

    LogCapture logs;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    FakeQel qel;
};

using Args = std::vector<std::string>;

}  // namespace nuvra::test
