/*
 * Writes email drafts as TOML files that a person can edit, and reads them back. write_draft_file
 * picks a free name from the subject or recipient, copies transient attachments into a folder
 * beside the draft, renders the text and creates the file; load_draft_file checks and parses such
 * a file into a DraftFile. A draft and its attachment folder share one number, so with copies both
 * names must be free. The copies are removed again when the draft itself is not written.
 */
#include "commands/drafts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/file_read.hpp"
#include "base/file_write.hpp"
#include "base/terminal_safe.hpp"
#include "base/utf8.hpp"
#include "commands/compose.hpp"
#include "config/private_file.hpp"
#include "config/toml_reader.hpp"
#include "mail/address.hpp"
#include "mail/mime/address_list.hpp"
#include "platform/debug_log.hpp"
#include "platform/dirs.hpp"
#include "platform/env.hpp"
#include "terminal/terminal.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace fs = std::filesystem;

namespace {

// 80 characters in all; the leading hash makes the rule a TOML comment.
const std::string kRule = "# " + std::string(78, '=');

// A TOML basic-string body: backslash and double quote escaped, control characters other than
// the line feeds of a multi-line body written as escapes.
std::string quoted_value(std::string_view text, bool keep_line_feeds) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        // The cast matters where char is signed: bytes of 0x80 and above would be negative, pass
        // the test for control characters and break UTF-8 text into escapes.
        auto c = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '"') {
            // Escaping each quote also means that three quotes in a body cannot close the
            // multi-line string early.
            out += "\\\"";
        } else if (ch == '\n') {
            out += keep_line_feeds ? "\n" : "\\n";
        } else if (ch == '\t') {
            out += keep_line_feeds ? "\t" : "\\t";
        } else if (ch == '\r') {
            // Escaped even in a multi-line body, since TOML allows no bare carriage return there
            // and a parser may normalise line endings.
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{:04X}", c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::string toml_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + quoted_value(items[i], false) + "\"";
    }
    return out + "]";
}

// Goes through recipient_addresses rather than cutting at each comma, so a quoted name with a
// comma in it stays one entry.
std::vector<std::string> split_commas(std::string_view text) {
    return recipient_addresses(RecipientField(std::string(text)));
}

std::string trim_underscores(std::string_view text) {
    size_t begin = text.find_first_not_of('_');
    // Text made only of underscores, or empty text, gives an empty string; without this test the
    // substr below would start past the end.
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of('_');
    return std::string(text.substr(begin, end - begin + 1));
}

// lstat does not follow links, so a dangling symbolic link also counts as taken. A lookup that
// fails for another reason counts as free, and creating the file then reports the real error.
bool name_taken(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Reads a RecipientField: a text or a list of texts.
std::optional<config::TomlReadError> read_recipient_field(const toml::node& node, std::optional<RecipientField>& out) {
    // Built once for the whole value, so a wrong item inside a list is reported at the position of
    // the list, not of the item. The output is set only on success.
    config::TomlReadError mismatch{"data did not match any variant of untagged enum RecipientField", node.source()};
    if (const auto* text = node.as_string()) {
        out = RecipientField(text->get());
        return std::nullopt;
    }
    const auto* array = node.as_array();
    if (array == nullptr) return mismatch;
    std::vector<std::string> items;
    for (const toml::node& item : *array) {
        const auto* text = item.as_string();
        if (text == nullptr) return mismatch;
        items.push_back(text->get());
    }
    out = RecipientField(std::move(items));
    return std::nullopt;
}

std::optional<config::TomlReadError> read_optional_string(const toml::node& node, std::optional<std::string>& out) {
    std::string value;
    if (auto error = config::read_string(node, value)) return error;
    out = std::move(value);
    return std::nullopt;
}

std::optional<config::TomlReadError> read_string_list(const toml::node& node,
                                                      std::optional<std::vector<std::string>>& out) {
    const auto* array = node.as_array();
    // Unlike a recipient field, a single text is not accepted here: attachments must be a list,
    // even for one file.
    if (array == nullptr) return config::invalid_type(node, "a sequence");
    std::vector<std::string> items;
    for (const toml::node& item : *array) {
        std::string value;
        if (auto error = config::read_string(item, value)) return error;
        items.push_back(std::move(value));
    }
    out = std::move(items);
    return std::nullopt;
}

// Compares the exact text, so the path must be spelled as it was given, before it is made
// absolute.
bool is_transient(const DraftExtras& extras, const std::string& path) {
    return std::find(extras.transient_attachments.begin(), extras.transient_attachments.end(), path) !=
           extras.transient_attachments.end();
}

// The copies made beside a draft; removed again unless the draft that names them was written.
class CopiedFiles {
public:
    // Takes charge of a folder that already exists. An empty folder_ is the state in which the
    // destructor removes nothing.
    explicit CopiedFiles(fs::path folder) : folder_(std::move(folder)) {}
    // A moved-from path is not guaranteed to be empty, so it is cleared here; otherwise the
    // source's destructor could still remove the folder the new object looks after.
    CopiedFiles(CopiedFiles&& other) noexcept : folder_(std::move(other.folder_)), files_(std::move(other.files_)) {
        other.folder_.clear();
    }
    CopiedFiles(const CopiedFiles&) = delete;
    CopiedFiles& operator=(const CopiedFiles&) = delete;
    CopiedFiles& operator=(CopiedFiles&&) = delete;
    ~CopiedFiles() {
        if (folder_.empty()) return;
        // The files go first because rmdir removes only an empty folder. If something else was put
        // there, the folder stays.
        for (const fs::path& file : files_) (void)::unlink(file.c_str());
        (void)::rmdir(folder_.c_str());
    }
    void add(fs::path file) { files_.push_back(std::move(file)); }
    // Call this only once the draft that names the copies is on disk; from then on they outlive
    // the object.
    void keep() { folder_.clear(); }

private:
    fs::path folder_;
    std::vector<fs::path> files_;
};

// A code of 0 marks a failure that another name would not cure, so the caller gives up instead of
// trying the next number.
struct CopyFailure {
    int code = 0;      // EEXIST when the folder's name is taken
    std::string text;  // what to tell the user otherwise
};

// Copies the transient attachments into `folder`, a new private folder, and points their entries
// of `listed` (the absolute paths, in the order of `attachments`) at the copies. Two files of one
// name stay two files.
Result<CopiedFiles, CopyFailure> copy_transient_attachments(const fs::path& folder,
                                                            const std::vector<std::string>& attachments,
                                                            const DraftExtras& extras, std::vector<std::string>& listed) {
    // mkdir both tests and claims the name in one step: if another process took it first, this
    // fails with EEXIST and nothing of that folder is touched.
    if (::mkdir(folder.c_str(), 0700) != 0) return CopyFailure{errno, base::errno_text(errno)};
    // Created only after mkdir succeeded, so clean-up never touches a folder that was not made
    // here. Each early return below removes what was copied so far.
    CopiedFiles copied(folder);
    std::set<std::string> used;
    for (size_t i = 0; i < attachments.size(); ++i) {
        // Other attachments keep the absolute path already in listed.
        if (!is_transient(extras, attachments[i])) continue;
        auto bytes = base::read_whole_file(attachments[i]);
        if (!bytes) return CopyFailure{0, fmt::format("cannot read attachment '{}': {}", attachments[i], bytes.error())};
        std::string name = fs::path(attachments[i]).filename().string();
        if (name.empty() || name == "." || name == "..") name = fmt::format("attachment_{}", i + 1);
        // The position in the list sets equal names apart: if the first and third attachments are
        // both report.pdf, the copies are report.pdf and 3_report.pdf.
        if (!used.insert(name).second) name = fmt::format("{}_{}", i + 1, name);
        used.insert(name);
        const fs::path copy = folder / name;
        if (auto written = base::create_file(copy, *bytes, {0600, true}); !written)
            return CopyFailure{0, fmt::format("{}: {}", copy.string(), base::errno_text(written.error().code))};
        // Added only after the file was created, so that clean-up removes nothing else.
        copied.add(copy);
        listed[i] = platform::absolute_path_string(copy.string());
    }
    return copied;
}

}  // namespace

std::vector<std::string> recipient_addresses(const RecipientField& field) {
    std::vector<std::string> out;
    auto add = [&](std::string_view piece) {
        // Blank pieces are dropped, so a doubled or trailing comma adds no empty recipient.
        std::string trimmed = unicode::trim(piece);
        if (!trimmed.empty()) out.push_back(std::move(trimmed));
    };
    if (const auto* text = std::get_if<std::string>(&field)) {
        // Entries as written: a quoted "Doe, John" <j@x> stays one entry.
        for (const std::string& entry : mail::mime::split_address_entries(*text)) add(entry);
    } else {
        // Items of a list are not split again: one that contains a comma stays a single entry.
        for (const std::string& item : std::get<std::vector<std::string>>(field)) add(item);
    }
    return out;
}

std::string join_recipient_field(const RecipientField& field) {
    std::string out;
    for (const std::string& address : recipient_addresses(field)) {
        if (!out.empty()) out += ", ";
        out += address;
    }
    return out;
}

std::string draft_name_key(std::string_view subject, std::string_view to) {
    std::string_view source = "draft";
    if (!unicode::trim(subject).empty()) {
        source = subject;
    } else if (!unicode::trim(to).empty()) {
        source = to;
    }
    // For example "Re: Q3 Plan!" maps to "re__q3_plan_", collapses to "re_q3_plan_" and is trimmed
    // to "re_q3_plan".
    std::string mapped = sanitize_name_token(source, {.lower_ascii = true, .keep_hyphen = false});
    std::string collapsed;
    for (char ch : mapped) {
        if (ch == '_' && !collapsed.empty() && collapsed.back() == '_') continue;
        collapsed.push_back(ch);
    }
    std::string key = trim_underscores(collapsed);
    if (key.empty()) return "draft";
    // The first 30 characters (code points), then the ends trimmed again.
    size_t pos = 0;
    // Steps by code point, not byte, so the cut cannot split a UTF-8 character. It can land just
    // after an underscore, hence the second trim.
    for (int count = 0; count < 30 && pos < key.size(); ++count) base::next_code_point(key, pos);
    return trim_underscores(std::string_view(key).substr(0, pos));
}

std::string render_draft_file(std::string_view account, std::string_view to, std::string_view cc,
                              std::string_view bcc, std::string_view subject,
                              const std::vector<std::string>& absolute_attachments, std::string_view body,
                              const DraftExtras& extras) {
    std::string out;
    auto line = [&](std::string_view text) {
        out += text;
        out += '\n';
    };
    line(kRule);
    line("# qel Email Draft");
    line(kRule);
    line("# You can edit this file in any text editor and send it using:");
    // A comment line ends at a line break and may hold no control characters, so an account
    // name that has them is shown with them replaced rather than breaking the file.
    line(fmt::format("#   qel send -a {} -d <path-to-this-file>", base::sanitize_for_terminal(account)));
    line("#");
    line("# Fields:");
    line("#   - account: Sending account (the account to send from)");
    line("#   - to:      Recipient email(s), e.g. [\"alice@example.com\"] or [\"alice@example.com\", "
         "\"bob@example.com\"]");
    line("#   - cc:      (Optional) CC recipient(s), e.g. [\"carol@example.com\"]");
    line("#   - bcc:     (Optional) BCC recipient(s), e.g. [\"dave@example.com\"]");
    line("#   - subject: Email subject line");
    line("#   - attachments: (Optional) Attached file path(s), e.g. [\"/path/to/file.pdf\"]");
    line("#   - body:    Email body text inside triple quotes (\"\"\" ... \"\"\")");
    line(kRule);
    line("");
    // Here the account is escaped rather than sanitized, so that loading the draft gives back the
    // exact name; only the comment above shows an altered one.
    line("account = \"" + quoted_value(account, false) + "\"");
    // Written even when empty, as a visible field to fill in. Empty cc, bcc and attachments become
    // commented-out lines instead, so loading leaves those fields absent.
    line("to = " + toml_list(split_commas(to)));
    std::vector<std::string> cc_list = split_commas(cc);
    line(cc_list.empty() ? std::string("# cc = []") : "cc = " + toml_list(cc_list));
    std::vector<std::string> bcc_list = split_commas(bcc);
    line(bcc_list.empty() ? std::string("# bcc = []") : "bcc = " + toml_list(bcc_list));
    line("subject = \"" + quoted_value(subject, false) + "\"");
    line(absolute_attachments.empty() ? std::string("# attachments = []")
                                      : "attachments = " + toml_list(absolute_attachments));
    if (extras.in_reply_to || extras.references) {
        line("# The message this one answers: these keep the reply in its thread.");
        if (extras.in_reply_to) line("in_reply_to = \"" + quoted_value(*extras.in_reply_to, false) + "\"");
        if (extras.references) line("references = \"" + quoted_value(*extras.references, false) + "\"");
    }
    line("");
    line("body = \"\"\"");
    // TOML drops the line break right after the opening quotes, so a body that begins with a blank
    // line keeps it.
    std::string body_text = quoted_value(body, true);
    out += body_text;
    // Puts the closing quotes on their own line. The added line feed is part of the value: a body
    // of "Hi" is loaded as "Hi" plus a line feed.
    if (body_text.empty() || body_text.back() != '\n') out += '\n';
    line("\"\"\"");
    return out;
}

fs::path draft_files_folder(const fs::path& draft_path) {
    fs::path stem = draft_path;
    // Only the last extension is removed: draft_plan.toml gives draft_plan_files.
    stem.replace_extension();
    return stem.string() + "_files";
}

Result<fs::path> write_draft_file(std::string_view account, std::string_view to, const std::optional<std::string>& cc,
                                  const std::optional<std::string>& bcc, std::string_view subject,
                                  const std::vector<std::string>& attachments, std::string_view body,
                                  const std::optional<fs::path>& directory, const DraftExtras& extras) {
    fs::path dir = directory ? *directory : platform::data_dir().value_or(fs::path("."));
    (void)config::create_private_directories(dir);  // a failure shows in the write below
    std::string key = draft_name_key(subject, to);
    std::vector<std::string> absolute;
    // Keeps the order of attachments, because copy_transient_attachments replaces entries by
    // index.
    for (const std::string& path : attachments) absolute.push_back(platform::absolute_path_string(path));
    const bool copies = std::any_of(attachments.begin(), attachments.end(), [&](const std::string& path) {
        return is_transient(extras, path);
    });

    // The first try has no number and the next is 2: draft_plan.toml, then draft_plan_2.toml. The
    // loop ends only by a return, with the path or an error.
    for (unsigned number = 1;; ++number) {
        std::string name = number == 1 ? fmt::format("draft_{}.toml", key) : fmt::format("draft_{}_{}.toml", key, number);
        fs::path path = platform::join_path(dir, name);
        // This check only skips names known to be taken. The create calls below decide, since
        // another process can take the name in between.
        if (name_taken(path) || (copies && name_taken(draft_files_folder(path)))) continue;
        auto failed = [&](std::string_view why) {
            return make_error(fmt::format("Failed to save draft to {}: {}", path.string(), why));
        };
        // A fresh list for each try, so that paths into a folder given up on an earlier try do not
        // stay in it.
        std::vector<std::string> listed = absolute;
        // Declared inside the loop on purpose: leaving this pass by continue or by a failing
        // return destroys it, which removes the copies.
        std::optional<CopiedFiles> copied;
        if (copies) {
            auto made = copy_transient_attachments(draft_files_folder(path), attachments, extras, listed);
            if (!made && made.error().code == EEXIST) continue;  // taken in the meantime
            if (!made) return failed(made.error().text);
            copied.emplace(std::move(*made));
        }
        // Rendered after the copying, because only then does listed hold the paths of the copies.
        std::string text = render_draft_file(account, to, cc.value_or(""), bcc.value_or(""), subject, listed, body,
                                             extras);
        // A new file that appears whole and never replaces another draft.
        auto written = base::create_file(path, text, {0600, true});
        if (written) {
            // Must come before the return, or the destructor would delete the files the saved
            // draft points to.
            if (copied) copied->keep();
            if (platform::debug_log_enabled()) platform::debug_log("draft", "saved email draft to " + path.string());
            return path;
        }
        if (written.error().code == EEXIST) continue;  // taken in the meantime
        return failed(base::errno_text(written.error().code));
    }
}

Result<DraftFile> load_draft_file(const std::string& path) {
    auto read_failure = [&](std::string_view why) {
        return make_error(fmt::format("Failed to read draft file '{}': {}", path, why));
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return read_failure(base::errno_text(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A directory may open like a file and fail only when read, so it is tested for here and given
    // its own error text.
    if (in.bad() || fs::is_directory(path)) return read_failure(base::errno_text(EISDIR));
    // Checked before parsing, so that bad bytes give this message rather than a TOML syntax error.
    if (!base::is_valid_utf8(text)) return read_failure("stream did not contain valid UTF-8");

    auto parse_failure = [&](const config::TomlReadError& error) {
        return make_error(fmt::format("Failed to parse draft TOML in '{}': {}", path,
                                      config::render_toml_error(text, error)));
    };
    toml::table table;
    if (auto error = config::parse_toml_document(text, table)) return parse_failure(*error);
    DraftFile draft;
    // Taken in file order, so that with several wrong values the one nearest the top is reported.
    for (const auto& [key, node] : config::entries_in_file_order(table)) {
        std::optional<config::TomlReadError> error;
        // A key that matches no name leaves error empty and is skipped, so unknown fields do not
        // make a draft fail to load.
        if (key == "account") error = read_optional_string(*node, draft.account);
        else if (key == "to") error = read_recipient_field(*node, draft.to);
        else if (key == "cc") error = read_recipient_field(*node, draft.cc);
        else if (key == "bcc") error = read_recipient_field(*node, draft.bcc);
        else if (key == "subject") error = read_optional_string(*node, draft.subject);
        else if (key == "attachments") error = read_string_list(*node, draft.attachments);
        else if (key == "body") error = read_optional_string(*node, draft.body);
        else if (key == "in_reply_to") error = read_optional_string(*node, draft.in_reply_to);
        else if (key == "references") error = read_optional_string(*node, draft.references);
        if (error) return parse_failure(*error);
    }
    // No field is required here: whatever the file leaves out stays unset in the result, and the
    // caller has to deal with it.
    return draft;
}

}  // namespace qel::commands
