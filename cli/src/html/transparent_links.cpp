#include "html/transparent_links.hpp"

#include <algorithm>
#include <cstring>

#include "html/char_refs.hpp"
#include "html/tokenizer.hpp"

namespace qel::html {

namespace {

// Code points a page draws nothing for: white space of every width, joiners and marks of no
// width, bidi controls (the Arabic letter mark among them), fillers, variation selectors,
// interlinear annotation marks, tags.
bool is_blank_code_point(char32_t c) {
    return c <= 0x20 || c == 0x61C || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x7F && c <= 0xA0) || c == 0xAD || c == 0x34F || c == 0x115F || c == 0x1160 ||
           c == 0x17B4 || c == 0x17B5 || c == 0x180E || (c >= 0x180B && c <= 0x180F) || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x2800 || c == 0x3000 ||
           c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
           (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool has_glyph(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (i + length > text.size()) return true;
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!is_blank_code_point(c)) return true;
        i += length;
    }
    return false;
}

const std::vector<TagAttribute> kNoAttributes;

}  // namespace

bool draws_glyph(std::string_view written) {
    if (written.find('&') == std::string_view::npos) return has_glyph(written);
    return has_glyph(decode_html_entities(written, RefContext::Text));
}

LinkSight::LinkSight(const std::vector<std::string>* sheets) : sheets_given_(sheets != nullptr) {
    if (!sheets) return;
    for (const std::string& sheet : *sheets) hiding_.add_sheet(sheet);
}

void LinkSight::lose_targets_around() {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        if (!it->link) continue;
        if (it->unseen) break;  // and with it every link around it
        it->unseen = true;
        unseen_.emplace_back(it->href_begin, it->href_end);
    }
}

void LinkSight::start_tag(std::string_view name, std::string_view tag, size_t at) {
    if (name == "style") {
        // Its sheet first, then the element (which a sheet may not find late).
        Frame frame;
        frame.style = true;
        frames_.push_back(frame);
        return;
    }
    const std::vector<TagAttribute>* attributes = &kNoAttributes;
    HtmlTokenizer reader(tag);
    if (tag.size() > name.size() + 2 && reader.next(tag_)) attributes = &tag_.attributes;
    const bool around_hidden = hiding_.current() && hiding_.current()->subtree;
    const Hiding& hiding = hiding_.open(name, *attributes);
    Frame frame;
    frame.anchor = name == "a";
    if (frame.anchor || name == "area") {
        for (const TagAttribute& attribute : *attributes) {
            if (attribute.name != "href" || !attribute.value) continue;
            // Written as ` href="value"`.
            const size_t value = static_cast<size_t>(attribute.value->data() - tag.data());
            if (value < 7 || value + attribute.value->size() >= tag.size() || tag.substr(value - 7, 7) != " href=\"")
                break;
            frame.link = true;
            frame.href_begin = at + value - 7;
            frame.href_end = at + value + attribute.value->size() + 1;
            break;
        }
    }
    frame.negative_margin = hiding.negative_margin && !hiding.subtree;
    frames_.push_back(frame);
    if (around_hidden) return;  // not drawn: no click reaches it
    // Faded out of sight, it is clicked for every link it is in (or is).
    if (hiding.opacity < kSeenOpacity) lose_targets_around();
    if ((name == "img" || name == "hr") && !hiding.subtree && !hiding.invisible) frames_.back().drew = true;
}

void LinkSight::end_tag() {
    if (frames_.empty()) return;
    Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.style) hiding_.open("style", kNoAttributes);
    hiding_.close();
    // A link that draws nothing: its own target (a click on its box goes to the links around it,
    // which draw something, unless the box is laid over other text, below).
    if (frame.link && frame.anchor && !frame.drew && !frame.unseen) {
        frame.unseen = true;
        unseen_.emplace_back(frame.href_begin, frame.href_end);
    }
    // A box that draws nothing, laid over what is around it.
    if (frame.negative_margin && !frame.drew) {
        frames_.push_back(frame);
        lose_targets_around();
        frames_.pop_back();
    }
    if (frame.drew && !frames_.empty()) frames_.back().drew = true;
}

void LinkSight::text(std::string_view written) {
    if (!frames_.empty() && frames_.back().style) {
        if (!sheets_given_) {
            sheets_.emplace_back(written);
            hiding_.add_sheet(written);
        }
        return;
    }
    if (frames_.empty() || frames_.back().drew) return;
    const Hiding* hiding = hiding_.current();
    if (!hiding || !hiding->text_drawn() || hiding->opacity < kSeenOpacity) return;
    if (draws_glyph(written)) frames_.back().drew = true;
}

void LinkSight::drop_targets(std::string& html) {
    if (unseen_.empty()) return;
    std::sort(unseen_.begin(), unseen_.end());
    // Cut out in place: what follows each cut moves up.
    size_t written = 0;
    size_t copied = 0;
    for (const auto& [begin, end] : unseen_) {
        if (begin < copied || end > html.size()) continue;  // told twice
        std::memmove(html.data() + written, html.data() + copied, begin - copied);
        written += begin - copied;
        copied = end;
    }
    const size_t rest = html.size() - copied;
    std::memmove(html.data() + written, html.data() + copied, rest);
    html.resize(written + rest);
    unseen_.clear();
    unseen_.shrink_to_fit();
}

}  // namespace qel::html
