/*
 * Saves a message as a private, time-stamped file when it could not be filed, and words the
 * warning that goes with it. The result of keep_unfiled_copy, a path or an error, is passed on as
 * `kept` to one of the two warning functions, which choose between a "kept" and a "lost" text by
 * it. Neither warning function touches the disk, so the file has to be written first.
 */
#include "mail/send/unfiled_copy.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "base/terminal_safe.hpp"
#include "outcomes/outcome_text.hpp"
#include "platform/debug_log.hpp"
#include "platform/dirs.hpp"

namespace qel::mail::send {

namespace fs = std::filesystem;

std::string unfiled_copy_name(std::time_t when, unsigned number) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so it is
    // emptied before being formatted. The stamp takes 17 characters, as in "2026-06-23_114000".
    if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", &local) == 0) stamp[0] = '\0';
    // 0 and 1 both give the plain name; the suffix starts at 2.
    if (number <= 1) return fmt::format("sent_{}.eml", stamp);
    return fmt::format("sent_{}_{}.eml", stamp, number);
}

Result<fs::path> keep_unfiled_copy(std::string_view bytes, std::time_t when,
                                   const std::optional<fs::path>& directory) {
    const fs::path dir = directory ? *directory : platform::data_dir().value_or(fs::path("."));
    if (auto made = base::create_private_directories(dir); !made)
        return make_error(base::errno_text(made.error()), base::write_error_kind(made.error()));
    // The name is claimed by creating the file, not by looking first. Of two copies kept in the
    // same second, the second gets EEXIST for number 1 and takes the name ending in "_2". Only
    // EEXIST moves on to the next number; another error, such as a full disk, would recur under
    // each name and so ends the loop.
    for (unsigned number = 1;; ++number) {
        const fs::path path = platform::join_path(dir, unfiled_copy_name(when, number));
        auto written = base::create_file(path, bytes, {0600, true});
        if (written) {
            if (platform::debug_log_enabled()) platform::debug_log("smtp:send", "kept the unfiled sent message in " + path.string());
            return path;
        }
        if (written.error().code == EEXIST) continue;
        return make_error(fmt::format("{}: {}", path.string(), base::errno_text(written.error().code)),
                          base::write_error_kind(written.error().code));
    }
}

std::string unfiled_copy_warning(std::string_view reason, const Result<fs::path>& kept) {
    using outcomes::outcome_text;
    // The reason can quote a server's reply, so line breaks go too, to keep the warning on one
    // line.
    const base::TerminalSafeOptions one_line{.keep_tab = false, .keep_newline = false};
    const std::string why = base::sanitize_for_terminal(reason, one_line);
    if (!kept) {
        return outcome_text(outcomes::texts::sent_copy_lost, fmt::arg("reason", why),
                            fmt::arg("error", static_cast<const std::string&>(kept.error()))) + "\n";
    }
    return outcome_text(outcomes::texts::sent_copy_kept, fmt::arg("reason", why),
                        fmt::arg("path", base::sanitize_for_terminal(kept->string(), one_line))) + "\n";
}

std::string no_sent_folder_warning(std::string_view suggested, const Result<fs::path>& kept) {
    using outcomes::outcome_text;
    const base::TerminalSafeOptions one_line{.keep_tab = false, .keep_newline = false};
    if (!kept) {
        return outcome_text(outcomes::texts::no_sent_folder_lost,
                            fmt::arg("error", static_cast<const std::string&>(kept.error()))) + "\n";
    }
    return outcome_text(outcomes::texts::no_sent_folder_kept,
                        fmt::arg("path", base::sanitize_for_terminal(kept->string(), one_line)),
                        fmt::arg("folder", base::sanitize_for_terminal(suggested, one_line))) + "\n";
}

}  // namespace qel::mail::send
