// The tests run as qel does: what the mail core reports is shown on the console, where tests
// that capture standard output or standard error find it.

#include "commands/console_notices.hpp"

namespace {

const qel::commands::ConsoleNoticeScope console_notices;

}  // namespace
