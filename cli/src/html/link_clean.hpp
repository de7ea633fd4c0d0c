#pragma once
// Removes tracking parameters (utm_*, gclid, fbclid, ...) from the query of a link URL.

#include <string>
#include <string_view>

namespace qel::html {

// True when one query piece ("key" or "key=value") stays in the URL.
bool is_kept_query_param(std::string_view piece);

// The URL with its tracking parameters removed; the fragment and every other piece are kept
// exactly as written (nothing is decoded or re-encoded).
std::string clean_link_url(std::string_view url);

}  // namespace qel::html
