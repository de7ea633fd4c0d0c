#pragma once
// The HTML body the demo mailbox shows for a message that has only plain text.

#include <string>
#include <string_view>

namespace qel::demo {

// The plain text as HTML: "&", "<", ">" and '"' escaped first (so text from a message can never
// become markup), then every blank line a paragraph break and every other line break a <br/>,
// all in one styled paragraph block.
std::string demo_plain_text_html(std::string_view body);

}  // namespace qel::demo
