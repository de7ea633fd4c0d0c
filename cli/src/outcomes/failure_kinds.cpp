/*
 * Turns failures and the source of an answer into JSON text. failure_json_line builds a whole
 * line, while source_json_fields builds only a tail that starts with a comma, which
 * add_source_fields splices into a finished record. Failure texts are compacted on both paths
 * before they become JSON values.
 */
#include "outcomes/failure_kinds.hpp"

#include <nlohmann/json.hpp>

#include "outcomes/outcome_texts.hpp"
#include "unicode/text.hpp"

namespace qel::outcomes {

// No default case, so a compiler that warns about unhandled enumerators can point at a new
// ErrorKind; the last return covers values outside the enum.
std::string_view failure_kind(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Other: return kinds::other;
        case ErrorKind::DiskFull: return kinds::disk_full;
        case ErrorKind::SyncBusy: return kinds::sync_busy;
        case ErrorKind::FolderMissing: return kinds::folder_missing;
        case ErrorKind::CertificateUntrusted: return kinds::certificate_untrusted;
        case ErrorKind::ConnectionLost: return kinds::connection_lost;
        case ErrorKind::SmtpAuthDisabled: return kinds::smtp_auth_disabled;
        case ErrorKind::SmtpAuthFailed: return kinds::smtp_auth_failed;
        case ErrorKind::FolderReplaced: return kinds::folder_replaced;
        case ErrorKind::MessageGone: return kinds::message_gone;
        case ErrorKind::LoginRefused: return kinds::login_refused;
        case ErrorKind::FolderParentOnly: return kinds::folder_parent_only;
        case ErrorKind::AccountNotConfigured: return kinds::account_not_configured;
        case ErrorKind::SendRefused: return kinds::send_refused;
        case ErrorKind::ConfirmationRequired: return kinds::confirmation_required;
        case ErrorKind::CacheUnreadable: return kinds::cache_unreadable;
        case ErrorKind::Usage: return kinds::usage;
        case ErrorKind::MessageNotFound: return kinds::message_not_found;
    }
    return kinds::other;
}

namespace {

// Indent -1 keeps the object on one line. The replace handler substitutes invalid UTF-8, where
// nlohmann's default handler would throw.
std::string dump(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string failure_json_line(std::string_view text, std::string_view kind) {
    nlohmann::ordered_json object;
    // Where lines of advice follow the cause, the cause alone (the text's first line) too, for a
    // reader that gives its own advice in their place.
    const size_t start = text.find_first_not_of(" \t\r\n");
    // The text "\nLost\nRetry" has start 1 and its next newline at 5, so the cause is "Lost". With
    // no later newline the count is huge and substr takes the rest.
    const std::string_view first =
        start == std::string_view::npos ? std::string_view() : text.substr(start, text.find('\n', start) - start);
    std::string error = unicode::compact_error_text(text);
    // A one-line text gives a cause equal to the error, so the key is left out.
    if (std::string cause = unicode::compact_error_text(first); cause != error) object["cause"] = std::move(cause);
    object["error"] = std::move(error);
    object["kind"] = kind;  // the keys stay in alphabetical order
    object["status"] = "error";
    return dump(object) + "\n";
}

std::string source_json_fields(bool from_cache, const ErrorText* fallback) {
    std::string fields = from_cache ? R"(,"source":"cache")" : R"(,"source":"server")";
    // A fallback passed along with a server answer is ignored.
    if (from_cache && fallback != nullptr) {
        nlohmann::ordered_json named;
        named["kind"] = failure_kind(fallback->kind());
        named["error"] = unicode::compact_error_text(*fallback);
        fields += R"(,"fallback":)" + dump(named);
    }
    return fields;
}

void add_source_fields(std::string& record, std::string_view fields) {
    // A record that does not end in a brace, even one with a newline after it, stays unchanged.
    if (record.empty() || record.back() != '}') return;
    // {"a":1} loses its brace, takes ,"source":"cache" and is closed again.
    record.pop_back();
    // An empty object takes the fields without the comma that leads them.
    if (!record.empty() && record.back() == '{') fields.remove_prefix(1);
    record += fields;
    record += '}';
}

}  // namespace qel::outcomes
