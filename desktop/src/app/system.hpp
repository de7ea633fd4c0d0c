// Handing a folder or a web address to the desktop's default application (xdg-open), without
// waiting for it. Arguments travel as an argument vector, never through a shell.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qel_cli/result.hpp"

namespace nuvra::app {

// Starts a program and does not wait for it (its exit is collected without a wait).
class Launcher {
public:
    virtual ~Launcher() = default;
    // The error is the system's text when the program cannot be started.
    virtual Status spawn_detached(const std::string& program, const std::vector<std::string>& args) = 0;
};

// base::spawn with the standard streams inherited. Each child is handed to `collect`, which
// reaps it once it ends without anyone waiting for it (the window's main loop does that).
class SpawnLauncher : public Launcher {
public:
    using Collector = std::function<void(pid_t)>;
    explicit SpawnLauncher(Collector collect) : collect_(std::move(collect)) {}
    Status spawn_detached(const std::string& program, const std::vector<std::string>& args) override;

private:
    Collector collect_;
};

// The umask the launcher's programs start with. The desktop program runs with 077 (its web view's
// files are private); a browser or file manager the opener starts keeps the user's own umask.
void set_launcher_umask(mode_t mask);

// A variable this process set in its own environment for its web view alone (the renderer, the
// script engine's tiers), which the programs it starts do not get: a browser the opener starts
// runs as the user set it up. Named once at start, before any program is started.
void keep_from_launched_programs(const std::string& name);
// This process's environment ("NAME=value" entries) without those variables, nor the ones named
// in `also_without`: what the programs it starts get.
std::vector<std::string> launched_program_environment(std::vector<std::string> also_without = {});

inline constexpr const char* opener_program = "xdg-open";

// Opens an http, https or mailto address (trimmed) in the default application; any other scheme
// is refused with "Blocked untrusted URL scheme: {}".
Status open_url(Launcher& launcher, const std::string& url);
// Opens an existing directory (trimmed path) in the file manager.
Status open_directory(Launcher& launcher, const std::string& path);

}  // namespace nuvra::app
