#pragma once
// Names of the properties a page's `document` has in the browser engines that show mail (its own,
// those of Document, Node and EventTarget, the event handlers and Object's), in either engine. An
// element whose id or name is one of them replaces that property on the document of a page that
// shows it ("<img name=cookie>", "<form id=body>"): a message keeps no such id or name.

#include <string_view>

namespace qel::html {

bool is_document_property(std::string_view name);

}  // namespace qel::html
