#pragma once
// Rewrites an HTML message body for display so that, shown in any browser, it runs nothing and
// loads nothing but images, and keeps only what mail needs (allow_list.hpp): the markup is read
// as a browser's tokenizer reads it (tokenizer.hpp); each tag kept is written anew with its
// allowed attributes decoded and quoted, URLs checked per attribute (url_policy.hpp), tracking
// parameters removed from links, every link opened in a new window without a referrer; style
// text and attributes filtered (css_filter.hpp); SVG, MathML and templates dropped with
// everything inside but a drawing's text; text written so that none of it reads as markup; a link
// a reader cannot see left without its target (transparent_links.hpp). What
// is kept is built into the tree a browser builds from the message (open_elements.hpp) and written
// out as balanced markup that a browser reads back into that tree (element_tree.hpp).

#include <string>
#include <string_view>

namespace qel::html {

std::string sanitize_html(std::string_view html, bool strip_tracking);

}  // namespace qel::html
