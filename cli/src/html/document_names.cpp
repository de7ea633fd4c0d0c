/*
 * Answers whether a string is exactly one of the names in a fixed table, which is held in memory
 * as string views over literals. The table is private to this translation unit and constexpr, so
 * it needs no set-up before the first call, allocates nothing and is never written to. The one
 * public function runs a binary search over it, which ties the two together: the search is right
 * only while the entries stay in ascending byte order. A name put in the wrong place raises no
 * error at build or run time; lookups that pass near it may simply miss names that are there.
 */
#include "html/document_names.hpp"

#include <algorithm>
#include <iterator>

namespace qel::html {

namespace {

// Sorted (byte order). Read from Chromium and WebKitGTK: every name `name in document` is true for.
constexpr std::string_view kNames[] = {
    "ATTRIBUTE_NODE", "CDATA_SECTION_NODE", "COMMENT_NODE", "DOCUMENT_FRAGMENT_NODE", "DOCUMENT_NODE",
    "DOCUMENT_POSITION_CONTAINED_BY", "DOCUMENT_POSITION_CONTAINS", "DOCUMENT_POSITION_DISCONNECTED",
    "DOCUMENT_POSITION_FOLLOWING", "DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC", "DOCUMENT_POSITION_PRECEDING",
    "DOCUMENT_TYPE_NODE", "ELEMENT_NODE", "ENTITY_NODE", "ENTITY_REFERENCE_NODE", "NOTATION_NODE",
    "PROCESSING_INSTRUCTION_NODE", "TEXT_NODE", "URL", "__defineGetter__", "__defineSetter__",
    "__lookupGetter__", "__lookupSetter__", "__proto__", "activeElement", "activeViewTransition",
    "addEventListener", "adoptNode", "adoptedStyleSheets", "alinkColor", "all", "anchors", "append",
    "appendChild", "applets", "ariaNotify", "baseURI", "bgColor", "body", "captureEvents",
    "caretPositionFromPoint", "caretRangeFromPoint", "characterSet", "charset", "childElementCount",
    "childNodes", "children", "clear", "cloneNode", "close", "compareDocumentPosition", "compatMode",
    "constructor", "contains", "contentType", "cookie", "createAttribute", "createAttributeNS",
    "createCDATASection", "createComment", "createDocumentFragment", "createElement", "createElementNS",
    "createEvent", "createExpression", "createNSResolver", "createNodeIterator",
    "createProcessingInstruction", "createRange", "createTextNode", "createTouch", "createTouchList",
    "createTreeWalker", "currentScript", "customElementRegistry", "defaultView", "designMode", "dir",
    "dispatchEvent", "doctype", "documentElement", "documentURI", "domain", "elementFromPoint",
    "elementsFromPoint", "embeds", "evaluate", "execCommand", "exitFullscreen", "exitPictureInPicture",
    "exitPointerLock", "featurePolicy", "fgColor", "firstChild", "firstElementChild", "fonts", "forms",
    "fragmentDirective", "fullscreen", "fullscreenElement", "fullscreenEnabled", "getAnimations",
    "getCSSCanvasContext", "getElementById", "getElementsByClassName", "getElementsByName",
    "getElementsByTagName", "getElementsByTagNameNS", "getRootNode", "getSelection", "hasChildNodes",
    "hasFocus", "hasOwnProperty", "hasStorageAccess", "hasUnpartitionedCookieAccess", "head", "hidden",
    "images", "implementation", "importNode", "inputEncoding", "insertBefore", "isConnected",
    "isDefaultNamespace", "isEqualNode", "isPrototypeOf", "isSameNode", "lastChild", "lastElementChild",
    "lastModified", "linkColor", "links", "location", "lookupNamespaceURI", "lookupPrefix", "moveBefore",
    "nextSibling", "nodeName", "nodeType", "nodeValue", "normalize", "onabort", "onanimationcancel",
    "onanimationend", "onanimationiteration", "onanimationstart", "onauxclick", "onbeforecopy", "onbeforecut",
    "onbeforeinput", "onbeforematch", "onbeforepaste", "onbeforetoggle", "onbeforexrselect", "onblur",
    "oncancel", "oncanplay", "oncanplaythrough", "onchange", "onclick", "onclose", "oncommand",
    "oncontentvisibilityautostatechange", "oncontextlost", "oncontextmenu", "oncontextrestored", "oncopy",
    "oncuechange", "oncut", "ondblclick", "ondrag", "ondragend", "ondragenter", "ondragleave", "ondragover",
    "ondragstart", "ondrop", "ondurationchange", "onemptied", "onended", "onerror", "onfocus", "onformdata",
    "onfreeze", "onfullscreenchange", "onfullscreenerror", "ongotpointercapture", "oninput", "oninvalid",
    "onkeydown", "onkeypress", "onkeyup", "onload", "onloadeddata", "onloadedmetadata", "onloadstart",
    "onlostpointercapture", "onmousedown", "onmouseenter", "onmouseleave", "onmousemove", "onmouseout",
    "onmouseover", "onmouseup", "onmousewheel", "onpaste", "onpause", "onplay", "onplaying",
    "onpointercancel", "onpointerdown", "onpointerenter", "onpointerleave", "onpointerlockchange",
    "onpointerlockerror", "onpointermove", "onpointerout", "onpointerover", "onpointerup",
    "onprerenderingchange", "onprogress", "onratechange", "onreadystatechange", "onreset", "onresize",
    "onresume", "onscroll", "onscrollend", "onscrollsnapchange", "onscrollsnapchanging", "onsearch",
    "onsecuritypolicyviolation", "onseeked", "onseeking", "onselect", "onselectionchange", "onselectstart",
    "onslotchange", "onstalled", "onsubmit", "onsuspend", "ontimeupdate", "ontoggle", "ontransitioncancel",
    "ontransitionend", "ontransitionrun", "ontransitionstart", "onvisibilitychange", "onvolumechange",
    "onwaiting", "onwebkitanimationend", "onwebkitanimationiteration", "onwebkitanimationstart",
    "onwebkitfullscreenchange", "onwebkitfullscreenerror", "onwebkitmouseforcechanged",
    "onwebkitmouseforcedown", "onwebkitmouseforceup", "onwebkitmouseforcewillbegin", "onwebkittransitionend",
    "onwheel", "open", "ownerDocument", "parentElement", "parentNode", "pictureInPictureElement",
    "pictureInPictureEnabled", "plugins", "pointerLockElement", "prepend", "prerendering", "previousSibling",
    "propertyIsEnumerable", "queryCommandEnabled", "queryCommandIndeterm", "queryCommandState",
    "queryCommandSupported", "queryCommandValue", "querySelector", "querySelectorAll", "readyState",
    "referrer", "releaseEvents", "removeChild", "removeEventListener", "replaceChild", "replaceChildren",
    "requestStorageAccess", "rootElement", "scripts", "scrollingElement", "startViewTransition",
    "styleSheets", "textContent", "timeline", "title", "toLocaleString", "toString", "valueOf",
    "visibilityState", "vlinkColor", "wasDiscarded", "webkitCancelFullScreen",
    "webkitCurrentFullScreenElement", "webkitExitFullscreen", "webkitFullScreenKeyboardInputAllowed",
    "webkitFullscreenElement", "webkitFullscreenEnabled", "webkitHidden", "webkitIsFullScreen",
    "webkitVisibilityState", "when", "write", "writeln", "xmlEncoding", "xmlStandalone", "xmlVersion",
};

}  // namespace

// The match is of the whole name and of its exact case, since property names in script are
// case-sensitive too: "URL" and "cookie" are found, while "url", "Cookie" and "cookies" are not. A
// caller must therefore pass the id or name as the page will hold it, with character references
// decoded and no change of case. An empty name gives false, because no entry is empty. The view is
// only read during the call and not kept. Names a page finds on its window rather than on its
// document are not looked for here, unless both share them.
bool is_document_property(std::string_view name) {
    // The search compares views byte by byte, so a new entry goes where plain byte order puts it,
    // not where a dictionary would: capitals come first, then "_", then small letters. "URL" (U is
    // 0x55) stands before "__proto__" (_ is 0x5F), which stands before "all" (a is 0x61). Likewise
    // "adoptNode" precedes "adoptedStyleSheets", as N (0x4E) is less than e (0x65); an editor's
    // sort that ignores case would swap these two. A name that is the beginning of another goes
    // before it, as "write" before "writeln". A repeated entry would do no harm to the result.
    return std::binary_search(std::begin(kNames), std::end(kNames), name);
}

}  // namespace qel::html
