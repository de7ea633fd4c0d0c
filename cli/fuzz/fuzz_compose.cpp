// Composing from hostile text: fields split at NUL bytes become a To list, a subject, a body
// and a display name. Whatever they hold, the built message has only our own header lines
// (each "Name: value" or a folded continuation) within the line limit, and a draft written from
// the same fields reads back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "commands/drafts.hpp"
#include "mail/send/mime_builder.hpp"
#include "platform/env.hpp"

namespace {

std::vector<std::string> fields(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() < 3) {
        size_t nul = text.find('\0', start);
        if (nul == std::string_view::npos) break;
        out.emplace_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    out.emplace_back(text.substr(start));
    out.resize(4);
    return out;
}

void check_header_block(std::string_view bytes) {
    static const std::string_view names[] = {"From:", "To:", "Cc:", "Subject:", "Date:", "Message-ID:",
                                             "MIME-Version:", "Content-Type:", "Content-Transfer-Encoding:"};
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) std::abort();
    std::string_view block = bytes.substr(0, end + 2);
    size_t start = 0;
    while (start < block.size()) {
        size_t eol = block.find("\r\n", start);
        if (eol == std::string_view::npos) std::abort();
        std::string_view line = block.substr(start, eol - start);
        if (line.size() > 998 || line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            std::abort();
        bool known = !line.empty() && (line[0] == ' ');
        for (std::string_view name : names) known = known || line.substr(0, name.size()) == name;
        if (!known) std::abort();
        start = eol + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace s = qel::mail::send;
    auto parts = fields(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string& to = parts[0];
    const std::string& subject = parts[1];
    const std::string& body = parts[2];
    const std::string& name = parts[3];

    s::MessageSpec spec;
    spec.from = {name, "me@example.org"};
    auto recipients = s::parse_mailbox_list("recipient (To)", to);
    spec.to = recipients.ok() && !recipients->empty() ? recipients.value() : std::vector<s::Mailbox>{{name, "x@example.org"}};
    spec.subject = subject;
    spec.message_id = "<1.2@example.org>";
    spec.text_body = body;
    s::BuildContext context;
    context.date = "Thu, 01 Jan 1970 00:00:00 +0000";
    context.next_boundary = [] { return std::string("B"); };
    auto built = s::build_message(spec, context);
    if (!built.ok()) std::abort();
    check_header_block(built->bytes);

    static const std::string path = "/tmp/qel-fuzz-compose-" + std::to_string(::getpid()) + ".toml";
    std::string text = qel::commands::render_draft_file(name, to, "", "", subject, {}, body);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    auto loaded = qel::commands::load_draft_file(path);
    ::unlink(path.c_str());
    bool utf8 = true;
    for (const std::string& field : parts) utf8 = utf8 && qel::base::is_valid_utf8(field);
    if (!utf8) return 0;  // the file is then not UTF-8 and is refused, which is right
    if (!loaded.ok()) std::abort();
    std::string want_body = body.empty() || body.back() != '\n' ? body + "\n" : body;
    // TOML reads a CRLF line end inside a multi-line string as LF.
    if (loaded->account != name || loaded->subject != subject) std::abort();
    if (body.find('\r') == std::string::npos && loaded->body != want_body) std::abort();
    return 0;
}
