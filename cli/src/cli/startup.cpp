#include "cli/startup.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_info.hpp"
#include "cli/command_line.hpp"
#include "cli/library_needs.hpp"
#include "cli/welcome.hpp"
#include "commands/console_notices.hpp"
#include "commands/handlers.hpp"
#include "commands/sync.hpp"
#include "config/config.hpp"
#include "constants.hpp"
#include "mail/address.hpp"
#include "mail/cache/legacy_dirs.hpp"
#include "mail/net/interrupt.hpp"
#include "mail/store/open_store.hpp"
#include "outcomes/failure_kinds.hpp"
#include "platform/debug_log.hpp"
#include "platform/dirs.hpp"
#include "platform/openssl_init.hpp"
#include "platform/terminal.hpp"
#include "terminal/message_text.hpp"
#include "terminal/pager.hpp"
#include "terminal/terminal.hpp"
#include "terminal/word_wrap.hpp"
#include "unicode/icu.hpp"
#include "unicode/text.hpp"

namespace qel::cli {

namespace {

using config::AppConfig;
using config::EmailConfig;

void write_stream(FILE* stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Errors, hints and notices of start-up and of every command's end: fitted to a terminal's width
// (broken at blanks), one line each in a pipe.
void write_message(FILE* stream, std::string_view text) { (void)terminal::write_message(stream, text); }

// A start-up failure: the one-line JSON object on standard output when --json is anywhere on the
// line, else the plain lines on standard error. Always status 1. `kind` is the failure's key in
// the vocabulary of outcomes/outcome_texts.json.
int startup_error(const std::string& plain, const std::string& json_message, ErrorKind kind = ErrorKind::Other) {
    if (terminal::json_output_requested()) {
        write_stream(stdout, outcomes::failure_json_line(json_message, outcomes::failure_kind(kind)));
    } else {
        write_message(stderr, plain);
    }
    return 1;
}

// A command line that cannot be read: its lines on standard error, and under --json the failure
// object on standard output too. Status 2.
int usage_error(std::string_view text) {
    write_stream(stderr, text);
    if (terminal::json_output_requested()) {
        // The first line says what is wrong; the usage lines after it are for a reader.
        std::string_view first = text.substr(0, text.find('\n'));
        if (first.starts_with("error: ")) first.remove_prefix(7);
        write_stream(stdout, outcomes::failure_json_line(first, outcomes::failure_kind(ErrorKind::Usage)));
    }
    return 2;
}

// Help on a terminal, with its command header, wrapped to the terminal's width: each option's
// description continues under itself. A pipe or a file gets the lines as they are.
void show_help(const std::string& help) {
    std::string text = help;
    if (platform::is_terminal(STDOUT_FILENO)) text = terminal::wrap_column_text(text, terminal::terminal_width(80));
    terminal::page_output(terminal::add_command_header(text));
}

// What to do when the cache's disk is full; its own line after the error.
std::string disk_full_hint() {
    const auto dir = platform::cache_dir();
    return fmt::format("Hint: the disk is full. Free some space ('qel storage prune-bodies --older-than 30d' removes "
                       "the cached bodies of older messages), or move the cache{} to a larger disk by setting "
                       "QEL_CACHE_DIR.",
                       dir ? " (" + dir->string() + ")" : std::string());
}

// A command that Ctrl-C or SIGTERM cut short ends with the shell's status for that signal.
int finish(const Status& result) {
    std::fflush(stdout);
    // Text that needed ICU while it could not be loaded was taken by ASCII rules alone: what the
    // command did may be incomplete, so it has not succeeded.
    if (auto missing = unicode::icu::missed_load(); missing && result.ok()) {
        write_message(stderr, "qel: " + *missing + "\n");
        return 1;
    }
    if (result.ok()) return 0;
    // Under --json the failure is one object on standard output, unless the answer written there
    // already carries it; the words go to standard error too for whoever reads them.
    if (terminal::json_output_requested() && !terminal::answer_written())
        write_stream(stdout, outcomes::failure_json_line(result.error()));
    write_message(stderr, result.error() + "\n");
    // One remedy: an error that says what to do already gets no second advice.
    if (result.error().is(ErrorKind::DiskFull) && result.error().find("QEL_CACHE_DIR") == std::string::npos)
        write_message(stderr, disk_full_hint() + "\n");
    if (int signal = net::interrupting_signal(); signal != 0) return 128 + signal;
    return 1;
}

// Loads the configuration, writing the first-run template when there is none. The error is the
// exit status, its message already written.
Result<AppConfig, int> load_configuration() {
    auto loaded = config::load_config();
    if (loaded) return std::move(loaded).value();
    const config::ConfigLoadError& error = loaded.error();
    if (error.kind == config::ConfigLoadErrorKind::Failed) {
        std::string message = "Error loading config: " + error.message;
        return make_failure(startup_error(message + "\n", message));
    }
    auto written = config::write_config_template();
    if (!written) {
        // Another first run (the desktop program starts several at once) may have written the
        // template since our look: its file is complete when it has its name, so load that.
        if (auto theirs = config::load_config()) return std::move(theirs).value();
        return make_failure(startup_error("Error loading config: " + error.message +
                                              "\nFailed to automatically create demo config: " + written.error() + "\n",
                                          "Error loading config: " + error.message +
                                              ". Failed to automatically create demo config: " + written.error()));
    }
    if (!terminal::json_output_requested()) {
        write_message(stdout,
                      "No configuration found. It looks like this is your first time running qel on this machine!\n"
                      "We have automatically initialized a demo configuration for you at: " +
                          written->string() + "\nStarting Demo Mode...\n\n");
    }
    auto again = config::load_config();
    if (again) return std::move(again).value();
    std::string message = "Failed to load config even after generating template: " + again.error().message;
    return make_failure(startup_error(message + "\n", message));
}

// Loads what is needed before anything happens; 0, or the exit status of the failure, its
// message written.
int load_needed_libraries(const LibraryNeeds& needs) {
    auto loaded = load_libraries(needs);
    if (loaded) return 0;
    return startup_error("qel: " + loaded.error() + "\n", "qel: " + loaded.error());
}

constexpr const char* kAllAccountsConflict =
    "error: the argument '--all-accounts' cannot be used with '--account <ACCOUNT>'";

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

namespace {

// The global `-a` on an `account` subcommand: it names the account the subcommand acts on. A
// subcommand that names none takes it; one that names another, or one that acts on no
// configured account (list, add, autodiscover), refuses it with a usage error (its text).
std::optional<std::string> apply_global_account(AccountOptions& options, const std::string& chosen) {
    const auto refused = [](std::string_view what) {
        return fmt::format("error: the argument '--account <ACCOUNT>' cannot be used with {}\n", what);
    };
    if (!options.command) return refused("'qel account' without a subcommand");
    return std::visit(
        [&](auto& o) -> std::optional<std::string> {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, AccountCommand::Verify>) {
                if (!o.target && !o.email) {
                    o.target = chosen;
                    return std::nullopt;
                }
                if (o.target == chosen) return std::nullopt;
                return refused(fmt::format("the account '{}' to verify", o.email.value_or(o.target.value_or(""))));
            } else if constexpr (requires { o.account_name; } && !std::is_same_v<T, AccountCommand::Add>) {
                if (o.account_name.empty()) o.account_name = chosen;  // show and auth may name none
                if (o.account_name == chosen) return std::nullopt;
                return refused(fmt::format("the account '{}'", o.account_name));
            } else if constexpr (std::is_same_v<T, AccountCommand::List>) {
                return refused("'qel account list'");
            } else if constexpr (std::is_same_v<T, AccountCommand::Add>) {
                return refused("'qel account add'");
            } else {
                return refused("'qel account autodiscover'");
            }
        },
        options.command->value);
}

// Whether a storage command asks for every account (on the command or its subcommand).
bool storage_for_all_accounts(const StorageOptions& options) {
    if (options.all_accounts) return true;
    if (!options.command) return false;
    return std::visit([](const auto& o) { return o.all_accounts; }, options.command->value);
}

}  // namespace

int run_main(int argc, char** argv) {
    // A reader that goes away (a pager that quits, `| head`) must end us quietly, not by signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit (ulimit -f) a write then fails with EFBIG and is reported like a full
    // disk, instead of the signal ending a sync half stored with nothing said.
    std::signal(SIGXFSZ, SIG_IGN);
    // What the mail core reports while it works is shown on this console.
    const commands::ConsoleNoticeScope console_notices;
    // OpenSSL, libcurl and ICU are loaded below, once the command is known, and only when it
    // needs them (cli/library_needs.hpp): most commands read only the local cache.

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    ParseOutcome outcome = parse_command_line(args);
    switch (outcome.kind) {
        case ParseOutcome::Kind::ShortHelp:
        case ParseOutcome::Kind::LongHelp:
            show_help(outcome.text);
            return 0;
        case ParseOutcome::Kind::Version:
            write_stream(stdout, outcome.text);
            return 0;
        case ParseOutcome::Kind::UsageError:
            return usage_error(outcome.text);
        case ParseOutcome::Kind::Command:
            break;
    }
    const GlobalOptions& globals = outcome.parsed.globals;

    // Exported before anything else reads the environment or starts a thread.
    if (globals.timeout) ::setenv("QEL_TIMEOUT", std::to_string(*globals.timeout).c_str(), 1);

    platform::init_debug_log(globals.debug, globals.debug_file);
    if (platform::debug_log_enabled()) {
        platform::debug_log("init", "qel version " + build::version_text() + " started");
    }

    auto loaded = load_configuration();
    if (!loaded) return loaded.error();
    AppConfig& config = *loaded;
    if (accounts_need_icu(config.accounts)) {
        if (int failed = load_needed_libraries({.icu = true})) return failed;
    }
    // Caches an earlier version kept under the address alone take their per-server names.
    (void)cache::adopt_legacy_account_caches(config.accounts);

    const std::string chosen_name = globals.account.value_or(config.default_account);
    // The command handlers open the demo mailbox or the account's server store from this.
    const bool demo = store::is_demo_account(chosen_name);

    if (!outcome.parsed.command) {
        // Without a command the demo account opens on its tutorial, any other on the short help.
        if (store::is_demo_account(chosen_name)) {
            print_welcome(true, chosen_name, config.config_path);
        } else {
            show_help(root_short_help());
        }
        std::fflush(stdout);
        return 0;
    }
    CliCommand& command = *outcome.parsed.command;

    if (auto* account = std::get_if<AccountOptions>(&command)) {
        if (globals.account) {
            if (auto refused = apply_global_account(*account, *globals.account)) return usage_error(*refused);
        }
        if (int failed = load_needed_libraries(library_needs(command, EmailConfig{}, false, any_beyond_ascii(args))))
            return failed;
        Status result = commands::run_account_command(config, account->command, account->default_, account->json, globals.yes);
        commands::notify_update();
        return finish(result);
    }

    auto chosen = store::resolve_account(config, globals.account);
    if (!chosen) {
        std::string message = "Error selecting account: " + chosen.error();
        return startup_error(message + "\n", message, chosen.error().kind());
    }
    EmailConfig selected = std::move(*chosen);
    if (int failed = load_needed_libraries(library_needs(command, selected, demo, any_beyond_ascii(args))))
        return failed;

    // An offline command contacts no server, the update site included.
    const bool offline = std::visit(
        [](const auto& options) {
            if constexpr (requires { options.offline; }) return static_cast<bool>(options.offline);
            else return false;
        },
        command);
    if (!std::holds_alternative<UpdateOptions>(command) && !offline) commands::notify_update();

    const bool account_absent = !globals.account.has_value();
    const bool several_accounts = config.accounts.size() >= 2;
    const std::string& name = chosen_name;
    const bool yes = globals.yes;

    bool conflict = false;  // --all-accounts beside --account
    Status result = std::visit(
        Overloaded{
            [&](ListOptions& o) {
                return commands::run_list_command(o.folder.value_or("INBOX"), o.number, o.unread_only, std::nullopt, demo,
                                                  selected, name, account_absent, !o.folder.has_value(), o.json,
                                                  o.offline, o.refresh);
            },
            [&](ConversationsOptions& o) {
                return commands::run_conversations_command(o.folder, o.all_folders, o.participant, o.number, o.scan,
                                                           o.unread_only, o.starred_only, o.exclude_newsletters,
                                                           o.newsletters_only, o.show_all, demo, selected, name,
                                                           account_absent, o.json, o.offline, o.refresh);
            },
            [&](ReadOptions& o) {
                return commands::run_read_command(o.uid, o.folder, o.raw, o.html, o.keep_tracking, o.save_attachments,
                                                  o.attachment, o.attachment_dir, o.json, demo, selected,
                                                  several_accounts, o.offline, o.refresh, yes);
            },
            [&](SearchOptions& o) {
                mail::SearchCriteria criteria;
                criteria.query = o.query;
                criteria.sender = o.sender;
                criteria.recipient = o.recipient;
                criteria.participant = o.participant;
                criteria.to = o.to;
                criteria.cc = o.cc;
                criteria.bcc = o.bcc;
                criteria.subject = o.subject;
                criteria.body = o.body;
                criteria.content = o.content;
                criteria.unread = o.unread;
                criteria.starred = o.starred;
                criteria.since = o.since;
                criteria.before = o.before;
                criteria.larger = o.larger;
                return commands::run_search_command(o.folder, o.all_folders, o.include_spam, criteria, o.number, demo,
                                                    selected, name, account_absent, o.json, o.offline);
            },
            [&](SendersOptions& o) {
                return commands::run_senders_command(o.folder.value_or("INBOX"), o.scan, o.number, o.sort, o.show_unread,
                                                     o.show_all, demo, selected, name, account_absent,
                                                     !o.folder.has_value(), o.json, o.offline, o.refresh);
            },
            [&](FoldersOptions& o) {
                return commands::run_folders_command(o.json, demo, selected, name, account_absent, o.offline, o.refresh);
            },
            [&](SyncOptions& o) -> Status {
                if (o.all_accounts && globals.account) {
                    conflict = true;
                    return make_error(kAllAccountsConflict, ErrorKind::Usage);
                }
                const commands::SyncCommandOptions options{.folder = o.folder,
                                                           .all_folders = o.all_folders,
                                                           .headers_only = o.headers_only,
                                                           .number = o.number,
                                                           .fill_missing = o.fill_missing,
                                                           .refresh_flags = o.refresh_flags,
                                                           .all_accounts = o.all_accounts,
                                                           .uids = o.uid,
                                                           .json = o.json,
                                                           .demo = demo};
                return commands::run_sync_command(options, selected, config.accounts, name, account_absent);
            },
            [&](StorageOptions& o) -> Status {
                if (storage_for_all_accounts(o) && globals.account) {
                    conflict = true;
                    return make_error(kAllAccountsConflict, ErrorKind::Usage);
                }
                return commands::run_storage_command(o.command, o.folder, o.all_accounts, o.json, yes, demo, selected,
                                                     config.accounts, name, account_absent);
            },
            [&](SendOptions& o) {
                return commands::run_send_command(name, o.to, o.cc, o.bcc, o.subject, o.body, std::nullopt, std::nullopt,
                                                  std::nullopt, o.draft_file, o.attachments, yes, demo, selected);
            },
            [&](ReplyOptions& o) {
                return commands::run_reply_command(o.uid, o.folder, o.all, o.to, o.cc, o.bcc, o.subject, o.body,
                                                   o.no_quote, o.attachments, yes, demo, selected, several_accounts);
            },
            [&](ForwardOptions& o) {
                return commands::run_forward_command(o.uid, o.folder, o.to, o.cc, o.bcc, o.subject, o.body, o.no_quote,
                                                     o.no_attachments, o.as_attachment, o.attachments, yes, demo,
                                                     selected, several_accounts);
            },
            [&](FlagOptions& o) {
                return commands::run_flag_command(o.uid, o.folder, o.read, o.unread, o.star, o.unstar, yes, demo,
                                                  selected, several_accounts, !o.folder.has_value());
            },
            [&](DeleteOptions& o) {
                return commands::run_delete_command(o.uid, o.folder, yes, demo, selected, several_accounts,
                                                    !o.folder.has_value());
            },
            [&](AccountOptions&) -> Status { return Status{}; },  // handled above
            [&](WelcomeOptions&) -> Status {
                print_welcome(demo, name, config.config_path);
                return Status{};
            },
            [&](UpdateOptions&) { return commands::run_update_command(yes); },
            [&](FeedbackOptions& o) {
                return commands::run_feedback_command(o.category, o.message, o.no_sysinfo, yes, demo, selected, config);
            },
        },
        command);

    // The --all-accounts conflict is a usage error of the command line: status 2.
    if (conflict) return usage_error(result.error() + "\n");
    return finish(result);
}

}  // namespace qel::cli
