#pragma once
// Where a reading command's answer came from, in its JSON: each record it writes ends with
// "source" ("server" or "cache") and, when the cache stood in for a server that failed (or for a
// refresh that could not store what it fetched), "fallback" naming that failure once
// ({"kind":…,"error":…}). Records, so that the arrays callers read keep their shape.

#include <string>
#include <vector>

#include "mail/record_json.hpp"
#include "mail/store/mail_store.hpp"
#include "outcomes/failure_kinds.hpp"

namespace qel::commands {

// The fields for the answer `store` has just given.
std::string answer_source_fields(const store::MailStore& store);

// The records as a JSON array, each ending with `fields`.
template <class Record, class Writer>
std::string records_json(const std::vector<Record>& records, const std::string& fields, Writer writer) {
    std::string out;
    mail::serialize_list(records, out, [&](const Record& record, std::string& o) {
        std::string one;
        writer(record, one);
        outcomes::add_source_fields(one, fields);
        o += one;
    });
    return out;
}

}  // namespace qel::commands
