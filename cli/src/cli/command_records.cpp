/*
 * Turns the parser's matches, which are strings held by id, into typed command records. The reader
 * for the root level picks a record by the chosen subcommand's name and, for account and storage,
 * hands that level to a second reader that goes one level deeper. Every reader fetches its values
 * through Fields, whose ids have to agree with those in the command definitions. A bad or absent
 * value is thrown as Failed from any depth, and the functions at the end of the file turn it into
 * a returned error or an absent value.
 */
#include "cli/command_records.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "cli/definitions.hpp"
#include "cli/number_parse.hpp"

namespace qel::cli {
namespace {

// Private exception that carries the error out of nested readers. It does not derive from
// std::exception, so a handler for that type would not catch it; guarded and read_global_options
// do.
struct Failed {
    RecordError error;
};

// Being noreturn, it lets the readers end in a failing call without a return value after it.
[[noreturn]] void fail(RecordErrorKind kind, std::string message) { throw Failed{{kind, std::move(message)}}; }

// Reads one level's values by id, each with its declared type.
class Fields {
public:
    explicit Fields(const ParseMatches& matches) : matches_(matches) {}

    // True only when the option was typed: a value that comes from a default has 0 occurrences and
    // reads as false. An id the level does not hold also reads as false, so a misspelled id gives
    // no error.
    bool flag(const std::string& id) const {
        const ArgValues* v = matches_.get(id);
        return v != nullptr && v->occurrences > 0;
    }

    // Returns the first value only and does not look at occurrences, so a default counts like a
    // typed value. An empty string that was given is still a value; only an absent id or an empty
    // list yields nullopt.
    std::optional<std::string> text(const std::string& id) const {
        const ArgValues* v = matches_.get(id);
        if (v == nullptr || v->values.empty()) return std::nullopt;
        return v->values.front();
    }

    std::string required_text(const std::string& id) const {
        auto value = text(id);
        // Does not return, so the dereference below is reached only with a value.
        if (!value) missing(id);
        return *value;
    }

    // Copies every value in the stored order, duplicates included. An absent id gives an empty
    // list, so callers cannot tell it from an argument without values.
    std::vector<std::string> texts(const std::string& id) const {
        const ArgValues* v = matches_.get(id);
        return v == nullptr ? std::vector<std::string>{} : v->values;
    }

    // Absent and unreadable are kept apart: nullopt means no value was there, while text that
    // cannot be converted is thrown as InvalidValue.
    template <class T>
    std::optional<T> number(const std::string& id) const {
        auto value = text(id);
        if (!value) return std::nullopt;
        return to_number<T>(id, *value);
    }

    // A default satisfies this as well as a typed value. Options such as "number" and "scan" that
    // users may leave out therefore depend on a default in their definition.
    template <class T>
    T required_number(const std::string& id) const {
        auto value = number<T>(id);
        if (!value) missing(id);
        return *value;
    }

    // The first value that does not convert fails the whole command, so a partly filled list is
    // never returned.
    template <class T>
    std::vector<T> numbers(const std::string& id) const {
        std::vector<T> out;
        for (const auto& value : texts(id)) out.push_back(to_number<T>(id, value));
        return out;
    }

    // Has three outcomes, so a caller can tell "not given" from an explicit "false". The match is
    // exact: "True" ends in the failing call below.
    std::optional<bool> boolean(const std::string& id) const {
        auto value = text(id);
        if (!value) return std::nullopt;
        if (*value == "true") return true;
        if (*value == "false") return false;
        invalid(id, *value);
    }

    // There is no fallback order here; when the option is not typed, its definition has to supply
    // the default.
    SenderSort sender_sort(const std::string& id) const {
        std::string value = required_text(id);
        auto sort = parse_sender_sort(value);
        if (!sort) invalid(id, value);
        return *sort;
    }

    // Unlike sender_sort, an absent value is accepted and stays absent; only a word that is not a
    // category fails.
    std::optional<FeedbackCategory> feedback_category(const std::string& id) const {
        auto value = text(id);
        if (!value) return std::nullopt;
        auto category = parse_feedback_category(*value);
        if (!category) invalid(id, *value);
        return category;
    }

private:
    // A reference, not a copy: the matches must outlive this reader. It covers one level only, so
    // values stored at a parent or child level are not found through it.
    const ParseMatches& matches_;

    // The message shows the lookup id, for example "account_name", not the spelling used on the
    // command line.
    [[noreturn]] static void missing(const std::string& id) {
        fail(RecordErrorKind::MissingRequiredArgument, "the following required argument was not provided: " + id);
    }

    [[noreturn]] static void invalid(const std::string& id, const std::string& value) {
        fail(RecordErrorKind::InvalidValue, "invalid value '" + value + "' for '" + id + "'");
    }

    // The limit passed on is the largest value of T, 65535 for a 16-bit port. The narrowing cast
    // below relies on parse_unsigned refusing anything above that limit.
    template <class T>
    static T to_number(const std::string& id, const std::string& value) {
        auto parsed = parse_unsigned(value, std::numeric_limits<T>::max());
        if (!parsed) invalid(id, value);
        return static_cast<T>(*parsed);
    }
};

// The result points into the object owned by the level's shared pointer, so it stays valid only
// while that level keeps it.
const ParseMatches& chosen_subcommand(const ParseMatches& level) {
    if (!level.subcommand) {
        fail(RecordErrorKind::MissingSubcommand, "a subcommand is required but one was not provided");
    }
    return *level.subcommand;
}

// Closes each reader's chain of name checks. A command added to the definitions but not to its
// reader ends up here.
[[noreturn]] void unrecognized(const std::string& name) {
    fail(RecordErrorKind::InvalidSubcommand, "the subcommand '" + name + "' wasn't recognized");
}

// Expects the level of "account" itself and steps down to the subcommand on its own; passing the
// subcommand's level would look one level too deep.
AccountCommand read_account_command(const ParseMatches& level) {
    const ParseMatches& sub = chosen_subcommand(level);
    // The parser replaces an alias by the command's name, so comparing with the names alone is
    // enough.
    const std::string& name = sub.name;
    Fields f(sub);
    // The values are matched by position; two switches swapped here would still compile.
    if (name == "list") return {AccountCommand::List{f.flag("default"), f.flag("json")}};
    if (name == "show") {
        AccountCommand::Show r;
        // An omitted name becomes an empty string, so the record does not tell it from an empty
        // name that was typed.
        r.account_name = f.text("account_name").value_or("");
        r.show_password = f.flag("show_password");
        r.yes = f.flag("yes");
        r.json = f.flag("json");
        return {std::move(r)};
    }
    if (name == "add") {
        AccountCommand::Add r;
        r.account_name = f.required_text("account_name");
        r.email = f.text("email");
        // The two addresses come from separate ids and are both passed on; neither is preferred
        // here.
        r.email_flag = f.text("email_flag");
        r.imap_host = f.text("imap_host");
        r.imap_port = f.number<std::uint16_t>("imap_port");
        r.smtp_host = f.text("smtp_host");
        r.smtp_port = f.number<std::uint16_t>("smtp_port");
        r.oauth2 = f.flag("oauth2");
        r.client_id = f.text("client_id");
        r.tenant_id = f.text("tenant_id");
        // The ways to supply a password are copied side by side, with no choice or check between
        // them at this point.
        r.password = f.text("password");
        r.password_plain = f.text("password_plain");
        // Read as a switch: the record learns only that the option was given, not the name of a
        // variable.
        r.password_env_var = f.flag("password_env_var");
        r.password_cmd = f.text("password_cmd");
        r.password_stdin = f.flag("password_stdin");
        r.default_ = f.flag("default");
        r.no_verify = f.flag("no_verify");
        r.timeout = f.number<std::uint64_t>("timeout");
        r.json = f.flag("json");
        return {std::move(r)};
    }
    if (name == "verify") {
        AccountCommand::Verify r;
        // Both target and email may be absent here, while "add" insists on its account name.
        r.target = f.text("target");
        r.email = f.text("email");
        r.imap_host = f.text("imap_host");
        r.imap_port = f.number<std::uint16_t>("imap_port");
        r.smtp_host = f.text("smtp_host");
        r.smtp_port = f.number<std::uint16_t>("smtp_port");
        r.oauth2 = f.flag("oauth2");
        r.client_id = f.text("client_id");
        r.tenant_id = f.text("tenant_id");
        r.password = f.text("password");
        r.password_plain = f.text("password_plain");
        r.password_env_var = f.flag("password_env_var");
        r.password_cmd = f.text("password_cmd");
        r.password_stdin = f.flag("password_stdin");
        r.timeout = f.number<std::uint64_t>("timeout");
        r.json = f.flag("json");
        return {std::move(r)};
    }
    if (name == "edit") {
        AccountCommand::Edit r;
        r.account_name = f.required_text("account_name");
        r.email = f.text("email");
        r.imap_host = f.text("imap_host");
        r.imap_port = f.number<std::uint16_t>("imap_port");
        r.smtp_host = f.text("smtp_host");
        r.smtp_port = f.number<std::uint16_t>("smtp_port");
        // Takes a word here, unlike the switch in "add" and "verify", so an edit can turn it on,
        // turn it off or, when absent, say nothing about it.
        r.oauth2 = f.boolean("oauth2");
        r.client_id = f.text("client_id");
        r.tenant_id = f.text("tenant_id");
        r.password = f.text("password");
        r.password_plain = f.text("password_plain");
        r.password_env_var = f.flag("password_env_var");
        r.password_cmd = f.text("password_cmd");
        r.password_stdin = f.flag("password_stdin");
        r.no_verify = f.flag("no_verify");
        r.timeout = f.number<std::uint64_t>("timeout");
        r.yes = f.flag("yes");
        r.json = f.flag("json");
        return {std::move(r)};
    }
    if (name == "delete") return {AccountCommand::Delete{f.required_text("account_name"), f.flag("yes"), f.flag("json")}};
    if (name == "set-default") return {AccountCommand::SetDefault{f.required_text("account_name"), f.flag("json")}};
    if (name == "autodiscover") return {AccountCommand::Autodiscover{f.required_text("email"), f.flag("json")}};
    if (name == "auth") {
        return {AccountCommand::Auth{f.text("account_name").value_or(""), f.flag("status"), f.flag("json")}};
    }
    unrecognized(name);
}

// Works like read_account_command: it takes the level of "storage" and picks the subcommand
// itself.
StorageCommand read_storage_command(const ParseMatches& level) {
    const ParseMatches& sub = chosen_subcommand(level);
    const std::string& name = sub.name;
    Fields f(sub);
    if (name == "status") return {StorageCommand::Status{f.text("folder"), f.flag("all_accounts"), f.flag("json")}};
    if (name == "prune-bodies") {
        StorageCommand::PruneBodies r;
        r.folder = f.text("folder");
        r.all_accounts = f.flag("all_accounts");
        r.older_than = f.text("older_than");
        // Stays absent when not given, which keeps an explicit 0 distinct from no limit at all.
        r.keep_latest = f.number<std::uint64_t>("keep_latest");
        r.include_unread = f.flag("include_unread");
        r.orphans_only = f.flag("orphans_only");
        r.all = f.flag("all");
        r.dry_run = f.flag("dry_run");
        r.yes = f.flag("yes");
        r.json = f.flag("json");
        return {std::move(r)};
    }
    if (name == "purge-all") {
        return {StorageCommand::PurgeAll{f.text("folder"), f.flag("all_accounts"), f.flag("include_orphans"),
                                         f.flag("yes"), f.flag("json")}};
    }
    unrecognized(name);
}

// Starts from the root level. Each branch returns its own record type, which converts to
// CliCommand; the names must match the command definitions letter for letter.
CliCommand read_command(const ParseMatches& root) {
    const ParseMatches& sub = chosen_subcommand(root);
    const std::string& name = sub.name;
    Fields f(sub);
    if (name == "list") {
        // The count is required here, so a plain "list" works only because of a default for
        // "number".
        return ListOptions{f.text("folder"), f.required_number<std::uint32_t>("number"), f.flag("unread_only"),
                           f.flag("json"), f.flag("offline"), f.flag("refresh")};
    }
    if (name == "conversations") {
        ConversationsOptions r;
        r.participant = f.text("participant");
        r.folder = f.text("folder");
        r.all_folders = f.flag("all_folders");
        // Both counts are read as 64 bits, whereas "list", "search" and "senders" read theirs as
        // 32 bits, so the accepted range differs between commands.
        r.number = f.required_number<std::uint64_t>("number");
        r.scan = f.required_number<std::uint64_t>("scan");
        r.unread_only = f.flag("unread_only");
        r.starred_only = f.flag("starred_only");
        r.exclude_newsletters = f.flag("exclude_newsletters");
        r.newsletters_only = f.flag("newsletters_only");
        r.show_all = f.flag("show_all");
        r.json = f.flag("json");
        r.offline = f.flag("offline");
        r.refresh = f.flag("refresh");
        return r;
    }
    if (name == "read") {
        ReadOptions r;
        r.uid = f.required_number<std::uint32_t>("uid");
        r.folder = f.text("folder");
        r.raw = f.flag("raw");
        r.html = f.flag("html");
        r.keep_tracking = f.flag("keep_tracking");
        r.save_attachments = f.flag("save_attachments");
        // Keeps every value rather than the first, since text() would drop all but one.
        r.attachment = f.texts("attachment");
        r.attachment_dir = f.text("attachment_dir");
        r.json = f.flag("json");
        r.offline = f.flag("offline");
        r.refresh = f.flag("refresh");
        return r;
    }
    if (name == "search") {
        SearchOptions r;
        r.query = f.text("query");
        r.folder = f.text("folder");
        r.all_folders = f.flag("all_folders");
        r.include_spam = f.flag("include_spam");
        r.number = f.required_number<std::uint32_t>("number");
        r.participant = f.text("participant");
        r.sender = f.text("sender");
        r.recipient = f.text("recipient");
        r.to = f.text("to");
        r.cc = f.text("cc");
        r.bcc = f.text("bcc");
        r.subject = f.text("subject");
        r.body = f.text("body");
        r.content = f.text("content");
        r.unread = f.flag("unread");
        r.starred = f.flag("starred");
        r.since = f.text("since");
        r.before = f.text("before");
        r.larger = f.text("larger");
        r.json = f.flag("json");
        r.offline = f.flag("offline");
        return r;
    }
    if (name == "senders") {
        SendersOptions r;
        r.folder = f.text("folder");
        r.number = f.required_number<std::uint32_t>("number");
        r.scan = f.required_number<std::uint32_t>("scan");
        r.sort = f.sender_sort("sort");
        r.show_unread = f.flag("show_unread");
        r.show_all = f.flag("show_all");
        r.json = f.flag("json");
        r.offline = f.flag("offline");
        r.refresh = f.flag("refresh");
        return r;
    }
    if (name == "folders") return FoldersOptions{f.flag("json"), f.flag("offline"), f.flag("refresh")};
    if (name == "sync") {
        SyncOptions r;
        // Optional here, unlike the count of "list": the record can show that no number was given.
        r.number = f.number<std::uint32_t>("number");
        r.fill_missing = f.flag("fill_missing");
        r.folder = f.text("folder");
        r.all_folders = f.flag("all_folders");
        r.headers_only = f.flag("headers_only");
        r.refresh_flags = f.flag("refresh_flags");
        r.all_accounts = f.flag("all_accounts");
        // An empty list means that no uid was given; one unreadable uid fails the whole command.
        r.uid = f.numbers<std::uint32_t>("uid");
        r.json = f.flag("json");
        return r;
    }
    if (name == "storage") {
        StorageOptions r;
        // The name is checked first because read_storage_command throws when the subcommand is
        // absent or unknown. With this test, "storage" on its own is accepted and leaves command
        // unset.
        if (sub.subcommand && is_storage_subcommand_name(sub.subcommand->name)) {
            // Passes this level, not sub.subcommand, since the reader does the step down.
            r.command = read_storage_command(sub);
        }
        // These are the values of the "storage" level. The subcommand's record has its own folder
        // and json, and the two sets are not merged.
        r.folder = f.text("folder");
        r.all_accounts = f.flag("all_accounts");
        r.json = f.flag("json");
        return r;
    }
    if (name == "send") {
        // Filled by position, with seven values of which six have the same type; a changed order
        // would put text in the wrong field without a compile error.
        return SendOptions{f.text("to"),      f.text("cc"),           f.text("bcc"),        f.text("subject"),
                           f.text("body"),    f.texts("attachments"), f.text("draft_file")};
    }
    if (name == "reply") {
        ReplyOptions r;
        r.uid = f.required_number<std::uint32_t>("uid");
        r.folder = f.text("folder");
        r.all = f.flag("all");
        r.to = f.text("to");
        r.cc = f.text("cc");
        r.bcc = f.text("bcc");
        r.subject = f.text("subject");
        r.body = f.text("body");
        r.no_quote = f.flag("no_quote");
        r.attachments = f.texts("attachments");
        return r;
    }
    if (name == "forward") {
        ForwardOptions r;
        r.uid = f.required_number<std::uint32_t>("uid");
        r.folder = f.text("folder");
        r.to = f.text("to");
        r.cc = f.text("cc");
        r.bcc = f.text("bcc");
        r.subject = f.text("subject");
        r.body = f.text("body");
        r.no_quote = f.flag("no_quote");
        r.no_attachments = f.flag("no_attachments");
        r.as_attachment = f.flag("as_attachment");
        r.attachments = f.texts("attachments");
        return r;
    }
    if (name == "flag") {
        // The four switches are passed on as given, without comparing them with each other.
        return FlagOptions{f.required_number<std::uint32_t>("uid"), f.text("folder"), f.flag("read"),
                           f.flag("unread"), f.flag("star"), f.flag("unstar")};
    }
    if (name == "delete") return DeleteOptions{f.required_number<std::uint32_t>("uid"), f.text("folder")};
    if (name == "account") {
        AccountOptions r;
        // The same guard as for "storage": "account" without a subcommand yields a record with
        // only the two switches below.
        if (sub.subcommand && is_account_subcommand_name(sub.subcommand->name)) {
            r.command = read_account_command(sub);
        }
        r.default_ = f.flag("default");
        r.json = f.flag("json");
        return r;
    }
    if (name == "welcome") return WelcomeOptions{};
    if (name == "update") return UpdateOptions{};
    if (name == "feedback") {
        return FeedbackOptions{f.feedback_category("category"), f.text("message"), f.flag("no_sysinfo")};
    }
    unrecognized(name);
}

// Runs a reader and wraps its outcome: a plain T becomes a successful result, a thrown Failed an
// error result. T is named by the caller because it cannot be deduced from the arguments. Other
// exceptions, such as std::bad_alloc, pass through.
template <class T, class Fn>
RecordResult<T> guarded(Fn&& fn) {
    try {
        return fn();
    } catch (Failed& failed) {
        return std::move(failed.error);
    }
}

}  // namespace

// Takes the root level and returns a plain record, so there is no way to report an error to the
// caller. Of the reads below only the number can throw Failed, which is why it alone sits in a try
// block.
GlobalOptions read_global_options(const ParseMatches& root) {
    Fields f(root);
    GlobalOptions globals;
    globals.account = f.text("account");
    globals.yes = f.flag("yes");
    globals.debug = f.flag("debug");
    globals.debug_file = f.text("debug_file");
    // The parser has checked the value; an unreadable one is left absent.
    try {
        globals.timeout = f.number<std::uint64_t>("timeout");
    } catch (Failed&) {
        globals.timeout.reset();
    }
    return globals;
}

// Takes the root level and fails with MissingSubcommand when no command was chosen, so a caller
// that allows a bare command line has to test for that first.
RecordResult<CliCommand> parse_cli_command(const ParseMatches& root) {
    return guarded<CliCommand>([&] { return read_command(root); });
}

// Takes the "account" level directly and skips the name check made in read_command, so an absent
// or unknown subcommand comes back as an error instead of an unset command.
RecordResult<AccountCommand> account_command_from_matches(const ParseMatches& account_level) {
    return guarded<AccountCommand>([&] { return read_account_command(account_level); });
}

// Same contract for the "storage" level: the result is either a full subcommand record or the
// first error met while reading it.
RecordResult<StorageCommand> storage_command_from_matches(const ParseMatches& storage_level) {
    return guarded<StorageCommand>([&] { return read_storage_command(storage_level); });
}

}  // namespace qel::cli
