/*
 * Strips tracking parameters from a link by testing each query piece separately and joining the
 * kept ones again with their bytes unchanged.
 */
#include "html/link_clean.hpp"

#include <array>

#include "html/text_scan.hpp"

namespace qel::html {

namespace {

// The size must equal the number of entries: a spare slot would be an empty key, and empty query
// pieces would then be dropped.
constexpr std::array<std::string_view, 30> kTrackingKeys = {
    "e",        "xt",       "xe",       "trk",      "ppid",      "calc",       "mchn",
    "pgrp",     "cnac",     "rsta",     "cust",     "mail",      "gclid",      "dclid",
    "yclid",    "fbclid",   "gclsrc",   "twclid",   "mc_cid",    "mc_eid",     "unptid",
    "msclkid",  "mkt_tok",  "ref_src",  "ref_url",  "pp_flow",   "link_ref",   "unp_tpcid",
    "appversion", "tenant_name",
};

}  // namespace

bool is_kept_query_param(std::string_view piece) {
    std::string key = lower_full(piece.substr(0, piece.find('=')));
    if (key.size() >= 4 && (key.compare(0, 4, "utm_") == 0 || key.compare(0, 4, "hsa_") == 0)) return false;
    for (std::string_view tracking : kTrackingKeys) {
        if (key == tracking) return false;
    }
    return true;
}

std::string clean_link_url(std::string_view url) {
    // The fragment is cut off first, so a question mark after the hash starts no query.
    size_t hash = url.find('#');
    std::string_view head = url.substr(0, hash);
    std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
    size_t question = head.find('?');
    if (question == std::string_view::npos) return std::string(url);
    std::string_view base = head.substr(0, question);
    std::string_view query = head.substr(question + 1);

    std::string kept;
    // Tells whether a piece was kept, which an empty kept cannot: for "?&a=1" the first piece is
    // empty but stays, so the result is "?&a=1" again. With no piece kept, the question mark goes
    // too.
    bool any = false;
    size_t start = 0;
    while (true) {
        size_t amp = query.find('&', start);
        std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (is_kept_query_param(piece)) {
            if (any) kept += '&';
            kept.append(piece);
            any = true;
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    std::string out(base);
    if (any) {
        out += '?';
        out += kept;
    }
    out.append(fragment);
    return out;
}

}  // namespace qel::html
