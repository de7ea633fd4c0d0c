#pragma once
// HTML read as a browser's tokenizer reads it: text runs, start and end tags with their
// attributes, comments and doctypes, and the raw text of the elements whose content is no markup
// (script, style, title, textarea...). One forward pass, no recursion, no tree.
//
// What a browser does that this keeps: a "<" opens markup only before a letter, "/", "!" or "?";
// a tag name and an attribute name end at white space, "/" or ">" (and "=" for an attribute);
// ASCII letters of names are lower-cased; a quoted value runs to its own quote, ">" included; an
// unquoted value runs to white space or ">" ("href=/a/" keeps its last "/"); a tag is
// self-closing only when "/" comes right before its ">"; of a repeated attribute the first one
// counts; a tag cut off by the end of the input is no tag at all; a comment ends at "-->" (or
// "--!>", "<!-->", "<!--->"); other "<!" and "<?" markup and "</" before no letter end at ">".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::html {

struct TagAttribute {
    std::string name;                       // ASCII letters lower-cased
    std::optional<std::string_view> value;  // as written, references not decoded; absent for a bare name
};

struct HtmlToken {
    enum class Kind { Text, StartTag, EndTag, Comment, Doctype };
    Kind kind = Kind::Text;
    std::string_view text;  // Text: the run as written; Comment: its content; tags: the whole tag from "<"
    std::string name;       // tags: ASCII letters lower-cased
    std::vector<TagAttribute> attributes;  // start tags: the first of each name, in order
    bool self_closing = false;
};

class HtmlTokenizer {
public:
    explicit HtmlTokenizer(std::string_view html) : in_(html) {}

    // The next token; false at the end of the input.
    bool next(HtmlToken& token);

    // The content of a raw-text element whose start tag was just read (script, style, title,
    // textarea, xmp, iframe, noembed, noframes, noscript): everything up to "</" + name (ASCII
    // case ignored) followed by white space, "/" or ">"; a script's "<!--" ... "<script>" escape
    // is followed as a browser follows it. The end tag itself is left for next().
    std::string_view raw_text(std::string_view lower_name);

    // Everything that is left (after <plaintext>).
    std::string_view rest();

    // In SVG or MathML a "<![CDATA[" section is text up to "]]>": when one begins here, its text.
    std::optional<std::string_view> cdata();

    bool at_end() const { return pos_ >= in_.size(); }
    size_t position() const { return pos_; }

private:
    size_t read_tag(size_t pos, HtmlToken& token) const;  // npos when the input ends inside the tag
    std::string_view in_;
    size_t pos_ = 0;
};

// White space as the HTML tokenizer knows it (a carriage return reads as a line feed).
inline bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace qel::html
