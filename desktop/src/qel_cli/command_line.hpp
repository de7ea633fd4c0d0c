// One qel command line as the bridge builds it: the argument vector qel gets, and the form shown
// in the log, the telemetry events and the About dialog.
//
// Every value that comes from the user or a mailbox travels as "--name=value" (or after "--"
// where qel takes it as a positional), so text that begins with "-" ("- item one", "--help", a
// lone "-") is always a value, never an option. Free text (bodies, subjects, recipients, search
// words) is shown only by its length, "--body=<137 chars>"; passwords never travel here at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::qel_cli {

class CommandLine {
public:
    // A fixed word: a subcommand, a flag or a number.
    CommandLine& word(std::string_view w);
    // "--name=value", shown as it stands (quoted for display when it holds blanks).
    CommandLine& option(std::string_view name, std::string_view value);
    // "--name=value" for free text, shown as "--name=<N chars>".
    CommandLine& text(std::string_view name, std::string_view value);
    // "--account=<name>" with the name trimmed, when it is present and not blank.
    CommandLine& account(const std::optional<std::string>& name);
    // "--" and then each value as a positional; `masked` shows them by their length.
    CommandLine& operands(const std::vector<std::string>& values, bool masked);

    const std::vector<std::string>& args() const { return args_; }
    // "qel" and the shown form of each argument, after a blank each.
    std::string display() const;

private:
    std::vector<std::string> args_;
    std::vector<std::string> shown_;
};

// "<N chars>", N the number of characters (Unicode code points) of the text.
std::string masked_text(std::string_view text);

}  // namespace nuvra::qel_cli
