// Starting a program with an argument vector (never through a shell) and collecting what it
// prints. Used for every run of qel.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

// A prepared child: the program (a path, or a bare name looked up on PATH) and its arguments.
// `stdin_data`, when set, is written to the child's standard input, which is then closed;
// otherwise the child's standard input is empty.
struct ChildCommand {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> stdin_data;
};

struct CapturedOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    int exit_code = 0;  // -1 when the child ended by a signal
};

// Runs the child to its end, both output streams drained together so neither can stall it.
// The error is the system's text when the child cannot be started, or "Nuvra is closing" once
// the program ends its runs (see running_children.hpp).
Result<CapturedOutput> run_captured(const ChildCommand& command);

// A child whose standard output is read line by line while it runs, standard input inherited.
// Standard error is read along with standard output (so a chatty child never stalls). A child
// dropped before it was waited for is ended (SIGTERM, then SIGKILL) and reaped.
class StreamingChild {
public:
    enum class LineStatus { Line, End, Error };
    struct LineResult {
        LineStatus status;
        std::string text;  // the line without its line feed (and a carriage return before it), or the error
    };

    static Result<std::unique_ptr<StreamingChild>> start(const ChildCommand& command);
    ~StreamingChild();
    StreamingChild(const StreamingChild&) = delete;
    StreamingChild& operator=(const StreamingChild&) = delete;

    // The next line of standard output. A line that is not valid UTF-8 is an Error, after which
    // reading may go on.
    LineResult read_line();
    // Closes standard output; later reads give End.
    void close_stdout();
    // All of standard error, once the child has closed it. Nothing when it was not valid UTF-8,
    // and on a second call.
    std::string collect_stderr();
    // Waits for the child (reading standard error to its end first); its exit code (-1 after a
    // signal) or the system's error text.
    Result<int> wait();

private:
    StreamingChild() = default;
    struct State;
    std::unique_ptr<State> state_;
};

// Looks a name up on PATH (a name holding a '/' is taken as a path): the first executable
// regular file found.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace nuvra::qel_cli
