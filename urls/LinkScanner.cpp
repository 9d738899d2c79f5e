#include "urls/LinkScanner.h"

#include "text/Ascii.h"
#include "urls/TagKey.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace sitelark {
namespace {

enum class Tag : std::uint8_t {
    other,
    // The nine link-bearing elements, in the order their links are grouped.
    a,
    link,
    script,
    img,
    iframe,
    source,
    video,
    audio,
    form,
    // Elements whose start or end tag the scan follows.
    base,
    html,
    head,
    body,
    table,
    caption,
    colgroup,
    col,
    tbody,
    thead,
    tfoot,
    tr,
    td,
    th,
    title,
    textarea,
    style,
    xmp,
    noembed,
    noframes,
    noscript,
    meta,
    bgsound,
    basefont,
    br,
    // Formatting elements (a is one too).
    b,
    big,
    code,
    em,
    font,
    i,
    nobr,
    s,
    small,
    strike,
    strong,
    tt,
    u,
    svg,
    // Elements whose content or existence only the tree parser can tell.
    tree_only,
};

constexpr std::array<std::string_view, 9> LINK_TYPES = {
    "anchor",       "stylesheet/link", "script", "image", "iframe",
    "media-source", "video",           "audio",  "form",
};

Tag classify(std::string_view name)
{
    if (name.size() > 8) {
        return name.size() == 9 && name == "plaintext" ? Tag::tree_only : Tag::other;
    }
    switch (tag_key(name)) {
    case tag_key("a"):
        return Tag::a;
    case tag_key("link"):
        return Tag::link;
    case tag_key("script"):
        return Tag::script;
    case tag_key("img"):
        return Tag::img;
    case tag_key("iframe"):
        return Tag::iframe;
    case tag_key("source"):
        return Tag::source;
    case tag_key("video"):
        return Tag::video;
    case tag_key("audio"):
        return Tag::audio;
    case tag_key("form"):
        return Tag::form;
    case tag_key("base"):
        return Tag::base;
    case tag_key("html"):
        return Tag::html;
    case tag_key("head"):
        return Tag::head;
    case tag_key("body"):
        return Tag::body;
    case tag_key("table"):
        return Tag::table;
    case tag_key("caption"):
        return Tag::caption;
    case tag_key("colgroup"):
        return Tag::colgroup;
    case tag_key("col"):
        return Tag::col;
    case tag_key("tbody"):
        return Tag::tbody;
    case tag_key("thead"):
        return Tag::thead;
    case tag_key("tfoot"):
        return Tag::tfoot;
    case tag_key("tr"):
        return Tag::tr;
    case tag_key("td"):
        return Tag::td;
    case tag_key("th"):
        return Tag::th;
    case tag_key("title"):
        return Tag::title;
    case tag_key("textarea"):
        return Tag::textarea;
    case tag_key("style"):
        return Tag::style;
    case tag_key("xmp"):
        return Tag::xmp;
    case tag_key("noembed"):
        return Tag::noembed;
    case tag_key("noframes"):
        return Tag::noframes;
    case tag_key("noscript"):
        return Tag::noscript;
    case tag_key("meta"):
        return Tag::meta;
    case tag_key("bgsound"):
        return Tag::bgsound;
    case tag_key("basefont"):
        return Tag::basefont;
    case tag_key("br"):
        return Tag::br;
    case tag_key("b"):
        return Tag::b;
    case tag_key("big"):
        return Tag::big;
    case tag_key("code"):
        return Tag::code;
    case tag_key("em"):
        return Tag::em;
    case tag_key("font"):
        return Tag::font;
    case tag_key("i"):
        return Tag::i;
    case tag_key("nobr"):
        return Tag::nobr;
    case tag_key("s"):
        return Tag::s;
    case tag_key("small"):
        return Tag::small;
    case tag_key("strike"):
        return Tag::strike;
    case tag_key("strong"):
        return Tag::strong;
    case tag_key("tt"):
        return Tag::tt;
    case tag_key("u"):
        return Tag::u;
    case tag_key("svg"):
        return Tag::svg;
    case tag_key("math"):
    case tag_key("select"):
    case tag_key("template"):
    case tag_key("frameset"):
    case tag_key("frame"):
    case tag_key("image"):
    case tag_key("isindex"):
        return Tag::tree_only;
    default:
        return Tag::other;
    }
}

/// Whether an element of this (lower-case) name may be the block that makes the tree parser
/// clone formatting elements around it when one of them ends inside it: a special element with
/// content, other than raw text.
bool is_special_container(std::string_view name)
{
    if (name.size() > 8) {
        return name == "blockquote" || name == "figcaption";
    }
    switch (tag_key(name)) {
    case tag_key("address"):
    case tag_key("applet"):
    case tag_key("article"):
    case tag_key("aside"):
    case tag_key("body"):
    case tag_key("button"):
    case tag_key("caption"):
    case tag_key("center"):
    case tag_key("colgroup"):
    case tag_key("dd"):
    case tag_key("details"):
    case tag_key("dir"):
    case tag_key("div"):
    case tag_key("dl"):
    case tag_key("dt"):
    case tag_key("fieldset"):
    case tag_key("figure"):
    case tag_key("footer"):
    case tag_key("form"):
    case tag_key("h1"):
    case tag_key("h2"):
    case tag_key("h3"):
    case tag_key("h4"):
    case tag_key("h5"):
    case tag_key("h6"):
    case tag_key("head"):
    case tag_key("header"):
    case tag_key("hgroup"):
    case tag_key("html"):
    case tag_key("li"):
    case tag_key("listing"):
    case tag_key("main"):
    case tag_key("marquee"):
    case tag_key("menu"):
    case tag_key("nav"):
    case tag_key("noscript"):
    case tag_key("object"):
    case tag_key("ol"):
    case tag_key("p"):
    case tag_key("pre"):
    case tag_key("section"):
    case tag_key("summary"):
    case tag_key("table"):
    case tag_key("tbody"):
    case tag_key("td"):
    case tag_key("tfoot"):
    case tag_key("th"):
    case tag_key("thead"):
    case tag_key("tr"):
    case tag_key("ul"):
        return true;
    default:
        return false;
    }
}

/// Elements whose start tag closes no open element (phrasing content, and those the head
/// takes): inside a formatting element they leave it where it is.
bool closes_nothing(std::string_view name)
{
    switch (tag_key(name)) {
    case tag_key("span"):
    case tag_key("code"):
    case tag_key("em"):
    case tag_key("strong"):
    case tag_key("b"):
    case tag_key("i"):
    case tag_key("u"):
    case tag_key("s"):
    case tag_key("tt"):
    case tag_key("big"):
    case tag_key("small"):
    case tag_key("font"):
    case tag_key("img"):
    case tag_key("br"):
    case tag_key("wbr"):
    case tag_key("abbr"):
    case tag_key("cite"):
    case tag_key("dfn"):
    case tag_key("kbd"):
    case tag_key("q"):
    case tag_key("samp"):
    case tag_key("var"):
    case tag_key("time"):
    case tag_key("mark"):
    case tag_key("sub"):
    case tag_key("sup"):
    case tag_key("label"):
    case tag_key("input"):
    case tag_key("bdi"):
    case tag_key("bdo"):
    case tag_key("data"):
    case tag_key("ins"):
    case tag_key("del"):
    case tag_key("a"):
    case tag_key("nobr"):
    case tag_key("link"):
    case tag_key("meta"):
    case tag_key("script"):
    case tag_key("style"):
    case tag_key("source"):
    case tag_key("picture"):
    case tag_key("canvas"):
    case tag_key("video"):
    case tag_key("audio"):
    case tag_key("iframe"):
    case tag_key("embed"):
    case tag_key("title"):
    case tag_key("textarea"):
        return true;  // a longer name has key 0, no case
    default:
        return false;
    }
}

bool is_void(std::string_view name)
{
    return is_void_element(tag_key(name));
}

/// A key for a special element's name: its first eight bytes and its length.
std::uint64_t special_key(std::string_view name)
{
    return name.size() > 8 ? tag_key(name.substr(0, 8)) ^ name.size() : tag_key(name);
}

bool is_link_tag(Tag tag)
{
    return tag >= Tag::a && tag <= Tag::form;
}

bool is_formatting(Tag tag)
{
    return tag == Tag::a || (tag >= Tag::b && tag <= Tag::u);
}

/// The elements whose content is text up to their end tag.
bool is_raw_text(Tag tag)
{
    switch (tag) {
    case Tag::script:
    case Tag::iframe:
    case Tag::title:
    case Tag::textarea:
    case Tag::style:
    case Tag::xmp:
    case Tag::noembed:
    case Tag::noframes:
        return true;
    default:
        return false;
    }
}

/// Elements the head takes, wherever they stand.
bool is_head_content(Tag tag)
{
    switch (tag) {
    case Tag::base:
    case Tag::basefont:
    case Tag::bgsound:
    case Tag::link:
    case Tag::meta:
    case Tag::title:
    case Tag::noframes:
    case Tag::style:
    case Tag::script:
        return true;
    default:
        return false;
    }
}

bool is_table_part(Tag tag)
{
    return tag >= Tag::caption && tag <= Tag::th;
}

bool is_alnum(char c)
{
    return is_ascii_alpha(c) || is_ascii_digit(c);
}

bool iequals(std::string_view text, std::string_view lower_name)
{
    if (text.size() != lower_name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower_name[i]) {
            return false;
        }
    }
    return true;
}

/// The elements of inline SVG drawings the scan reads: shapes and their grouping, none of them
/// one that HTML content may break out of or enter through.
bool is_plain_svg(std::string_view name)
{
    static constexpr std::array<std::string_view, 20> NAMES = {
        "circle", "clippath", "defs",   "ellipse", "g",       "line",     "lineargradient",
        "marker", "mask",     "path",   "pattern", "polygon", "polyline", "radialgradient",
        "rect",   "stop",     "symbol", "text",    "tspan",   "use",
    };
    if (name.size() > 14) {
        return false;
    }
    char lowered[14];
    for (std::size_t i = 0; i < name.size(); ++i)
        lowered[i] = ascii_lower(name[i]);
    return std::binary_search(NAMES.begin(), NAMES.end(), std::string_view(lowered, name.size()));
}

/// Whether `text` is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF)
/// without a NUL byte.
bool valid_utf8_without_nul(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Eight ASCII bytes other than NUL at a time.
        constexpr std::uint64_t ONES = 0x0101010101010101ULL;
        constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (((word | ((word - ONES) & ~word)) & HIGH) != 0) {
                break;
            }
            p += 8;
        }
        if (p == end) {
            break;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c == 0) {
                return false;
            }
            ++p;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) {
                low = 0xA0;
            } else if (c == 0xED) {
                high = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) {
                low = 0x90;
            } else if (c == 0xF4) {
                high = 0x8F;
            }
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
            return false;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

/// The names of character references that may stand without their semicolon.
constexpr std::array<std::string_view, 106> LEGACY_REFERENCES = {
    "AElig",  "AMP",    "Aacute", "Acirc",  "Agrave", "Aring",  "Atilde", "Auml",   "COPY",
    "Ccedil", "ETH",    "Eacute", "Ecirc",  "Egrave", "Euml",   "GT",     "Iacute", "Icirc",
    "Igrave", "Iuml",   "LT",     "Ntilde", "Oacute", "Ocirc",  "Ograve", "Oslash", "Otilde",
    "Ouml",   "QUOT",   "REG",    "THORN",  "Uacute", "Ucirc",  "Ugrave", "Uuml",   "Yacute",
    "aacute", "acirc",  "acute",  "aelig",  "agrave", "amp",    "aring",  "atilde", "auml",
    "brvbar", "ccedil", "cedil",  "cent",   "copy",   "curren", "deg",    "divide", "eacute",
    "ecirc",  "egrave", "eth",    "euml",   "frac12", "frac14", "frac34", "gt",     "iacute",
    "icirc",  "iexcl",  "igrave", "iquest", "iuml",   "laquo",  "lt",     "macr",   "micro",
    "middot", "nbsp",   "not",    "ntilde", "oacute", "ocirc",  "ograve", "ordf",   "ordm",
    "oslash", "otilde", "ouml",   "para",   "plusmn", "pound",  "quot",   "raquo",  "reg",
    "sect",   "shy",    "sup1",   "sup2",   "sup3",   "szlig",  "thorn",  "times",  "uacute",
    "ucirc",  "ugrave", "uml",    "uuml",   "yacute", "yen",    "yuml",
};

void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

/// Code points a numeric reference stands for unchanged and without a parse error.
bool plain_code_point(std::uint32_t cp)
{
    if ((cp & 0xFFFE) == 0xFFFE) {
        return false;
    }
    return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0x10FFFF);
}

/// Whether `value` (valid UTF-8) holds a character the tree parser replaces or changes: a
/// control character other than tab, line feed and form feed (a carriage return becomes a
/// line feed), or a noncharacter.
bool has_replaced_characters(std::string_view value)
{
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const auto* end = p + value.size();
    for (; p < end; ++p) {
        const unsigned char c = *p;
        if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\f') {
                return true;
            }
        } else if (c == 0x7F) {
            return true;
        } else if (c == 0xC2) {
            if (p[1] < 0xA0) {
                return true;  // U+0080 to U+009F
            }
        } else if (c == 0xEF) {
            if ((p[1] == 0xB7 && p[2] >= 0x90 && p[2] <= 0xAF) || (p[1] == 0xBF && p[2] >= 0xBE)) {
                return true;  // U+FDD0 to U+FDEF, U+FFFE, U+FFFF
            }
        } else if (c >= 0xF0) {
            if ((p[1] & 0x0F) == 0x0F && p[2] == 0xBF && p[3] >= 0xBE) {
                return true;  // the last two code points of a plane
            }
        }
    }
    return false;
}

/// Decodes the character references of an attribute value into `out`; false for a value the
/// tree parser must decode (a rare reference, a character it replaces).
bool decode_value(std::string_view value, std::string& out)
{
    out.clear();
    if (has_replaced_characters(value)) {
        return false;
    }
    std::size_t amp = value.find('&');
    if (amp == std::string_view::npos) {
        out.assign(value);
        return true;
    }
    out.reserve(value.size());
    std::size_t i = 0;
    const std::size_t n = value.size();
    while (amp != std::string_view::npos) {
        out.append(value.substr(i, amp - i));
        i = amp + 1;
        if (i < n && value[i] == '#') {
            std::size_t j = i + 1;
            const bool hex = j < n && (value[j] == 'x' || value[j] == 'X');
            if (hex) {
                ++j;
            }
            const std::size_t digits = j;
            std::uint32_t cp = 0;
            while (j < n && j - digits < 8) {
                const char c = value[j];
                if (is_ascii_digit(c)) {
                    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(c - '0');
                } else if (hex && static_cast<unsigned char>((c | 0x20) - 'a') < 6) {
                    cp = cp * 16 + static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
                } else {
                    break;
                }
                ++j;
            }
            if (j == digits || j - digits >= 8 || j >= n || value[j] != ';' ||
                !plain_code_point(cp)) {
                return false;
            }
            append_utf8(out, cp);
            i = j + 1;
        } else if (i < n && is_alnum(value[i])) {
            std::size_t j = i;
            while (j < n && is_alnum(value[j])) {
                ++j;
            }
            const std::string_view name = value.substr(i, j - i);
            if (j < n && value[j] == ';') {
                if (name == "amp") {
                    out += '&';
                } else if (name == "lt") {
                    out += '<';
                } else if (name == "gt") {
                    out += '>';
                } else if (name == "quot") {
                    out += '"';
                } else if (name == "apos") {
                    out += '\'';
                } else if (name == "nbsp") {
                    out += "\xC2\xA0";
                } else {
                    return false;
                }
                i = j + 1;
            } else {
                // Without its semicolon a name stands for a character only when it is one of
                // the legacy names and no "=" follows; any other is text.
                if ((j >= n || value[j] != '=') &&
                    std::binary_search(LEGACY_REFERENCES.begin(), LEGACY_REFERENCES.end(), name)) {
                    return false;
                }
                out += '&';
            }
        } else {
            out += '&';
        }
        amp = value.find('&', i);
    }
    out.append(value.substr(i));
    return true;
}

/// The attributes of one tag that the extraction reads; the first of repeated ones counts.
struct Attributes {
    enum Name : std::uint8_t { href, src, action, id, name, count };
    std::array<std::string_view, count> value;
    std::array<bool, count> present{};
    std::size_t total = 0;

    static int which(std::string_view attribute)
    {
        switch (attribute.size()) {
        case 2:
            return iequals(attribute, "id") ? id : -1;
        case 3:
            return iequals(attribute, "src") ? src : -1;
        case 4:
            return iequals(attribute, "href") ? href : (iequals(attribute, "name") ? name : -1);
        case 6:
            return iequals(attribute, "action") ? action : -1;
        default:
            return -1;
        }
    }
};

/// The most attributes of one tag the scan reads: the tree parser's time grows with the square
/// of their number.
constexpr std::size_t MAX_ATTRIBUTES = 256;

enum class Phase : std::uint8_t { before_html, before_head, in_head, after_head, body };

/// An open table: what the scan needs of its state to tell which table tags make elements.
struct OpenTable {
    Tag cell = Tag::other;     // td, th or caption when inside one
    Tag section = Tag::other;  // tbody, thead or tfoot when one is open
};

class Scanner {
public:
    Scanner(std::string_view html, std::size_t max_links, ScanCost& cost)
        : _begin(html.data()),
          _end(html.data() + html.size()),
          _max_links(max_links),
          _cost(cost)
    {
    }

    bool run();
    PageLinks take();

private:
    struct Found {
        std::uint8_t row;
        std::string url;
    };

    bool start_tag(const char*& p);
    bool end_tag(const char*& p);
    bool read_attributes(const char*& p, Attributes* attributes, bool* self_closing = nullptr);
    bool foreign_start_tag(std::string_view name, const Attributes& attributes, bool self_closing);
    bool element(Tag tag, const Attributes& attributes);
    bool keep(std::string_view raw, std::string& out);
    bool skip_raw_text(const char*& p, std::string_view name, Tag tag);
    bool text(const char* from, const char* to);

    const char* _begin;
    const char* _end;
    std::size_t _max_links;
    ScanCost& _cost;

    Phase _phase = Phase::before_html;
    bool _form_open = false;
    std::vector<OpenTable> _tables;
    std::vector<std::string_view> _foreign;  // the open SVG elements, as written
    /// The formatting elements left open, with the number of special elements open when each
    /// began and its weight (itself and its attributes, what a copy of it costs the tree).
    struct OpenFormatting {
        Tag tag;
        std::size_t specials;
        std::size_t weight;
    };
    std::vector<OpenFormatting> _formatting;
    std::size_t _formatting_weight = 0;
    std::vector<std::uint64_t> _specials;  // special elements opened inside formatting ones
    /// The open elements, as the scan sees them: the tree's, with some it has closed, until a
    /// tag may have closed a formatting element other than by its own end tag. From then on
    /// (`_irregular`) the tree parser may copy formatting elements at any tag.
    std::vector<std::string_view> _open;
    bool _irregular = false;

    bool end_formatting(Tag tag);

    std::vector<Found> _links;
    std::array<std::size_t, 9> _per_row{};
    std::vector<std::string> _anchors;
    std::optional<std::string> _base;
    std::string _value;
    std::array<std::string_view, MAX_ATTRIBUTES> _names;  // of the tag being read
};

bool Scanner::text(const char* from, const char* to)
{
    // Text other than white space before the body starts it; in a table outside its cells the
    // tree parser moves it out of the table, in a way it sometimes fails its own checks on.
    const bool in_table = !_tables.empty() && _tables.back().cell == Tag::other;
    if (_phase != Phase::body || in_table) {
        for (const char* q = from; q < to; ++q) {
            if (!is_ascii_space(*q)) {
                _phase = Phase::body;
                return !in_table;
            }
        }
    }
    return true;
}

bool Scanner::run()
{
    const char* p = _begin;
    while (true) {
        const auto* lt =
            static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(_end - p)));
        if (lt == nullptr) {
            return text(p, _end);
        }
        if (!text(p, lt)) {
            return false;
        }
        p = lt + 1;
        if (p == _end) {
            return text(lt, p);
        }
        const char c = *p;
        if (is_ascii_alpha(c)) {
            if (!start_tag(p)) {
                return false;
            }
        } else if (c == '/') {
            if (p + 1 == _end) {
                return text(lt, _end);
            }
            if (is_ascii_alpha(p[1])) {
                ++p;
                if (!end_tag(p)) {
                    return false;
                }
            } else if (p[1] == '>') {
                return false;  // "</>": the tree parser reads on in its own way
            } else {
                ++_cost.other_tokens;
                const auto* gt = static_cast<const char*>(
                    std::memchr(p, '>', static_cast<std::size_t>(_end - p)));
                if (gt == nullptr) {
                    return false;
                }
                p = gt + 1;
            }
        } else if (c == '!') {
            ++p;
            ++_cost.other_tokens;
            if (!_foreign.empty() && !(_end - p >= 2 && p[0] == '-' && p[1] == '-')) {
                return false;  // in SVG "<![CDATA[" opens text that may hold ">"
            }
            if (_end - p >= 2 && p[0] == '-' && p[1] == '-') {
                // A comment ends at "-->" or "--!>", or at once as "<!-->" or "<!--->".
                p += 2;
                if (p < _end && *p == '>') {
                    ++p;
                    continue;
                }
                if (_end - p >= 2 && p[0] == '-' && p[1] == '>') {
                    p += 2;
                    continue;
                }
                const char* q = p;
                while (true) {
                    const auto* dash = static_cast<const char*>(
                        std::memchr(q, '-', static_cast<std::size_t>(_end - q)));
                    if (dash == nullptr || _end - dash < 3) {
                        return false;
                    }
                    if (dash[1] == '-') {
                        if (dash[2] == '>') {
                            p = dash + 3;
                            break;
                        }
                        if (dash[2] == '!' && _end - dash >= 4 && dash[3] == '>') {
                            p = dash + 4;
                            break;
                        }
                    }
                    q = dash + 1;
                }
            } else {
                // A DOCTYPE or a bogus comment: both end at the next ">".
                const auto* gt = static_cast<const char*>(
                    std::memchr(p, '>', static_cast<std::size_t>(_end - p)));
                if (gt == nullptr) {
                    return false;
                }
                p = gt + 1;
            }
        } else if (c == '?') {
            ++_cost.other_tokens;
            const auto* gt =
                static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(_end - p)));
            if (gt == nullptr) {
                return false;
            }
            p = gt + 1;
        } else if (!text(lt, p)) {  // a "<" that starts no tag is text
            return false;
        }
    }
}

bool Scanner::read_attributes(const char*& p, Attributes* attributes, bool* self_closing)
{
    while (true) {
        while (p < _end && is_ascii_space(*p)) {
            ++p;
        }
        if (p == _end) {
            return false;
        }
        if (*p == '>') {
            ++p;
            return true;
        }
        if (*p == '/') {
            ++p;
            if (p == _end) {
                return false;
            }
            if (*p == '>') {
                ++p;
                if (self_closing != nullptr) {
                    *self_closing = true;
                }
                return true;
            }
            continue;
        }
        const char* name_start = p++;
        while (p < _end && !is_ascii_space(*p) && *p != '/' && *p != '>' && *p != '=') {
            ++p;
        }
        const std::string_view name(name_start, static_cast<std::size_t>(p - name_start));
        // The tree parser names attributes after replacing such characters, so two different
        // names may become one there.
        if (has_replaced_characters(name)) {
            return false;
        }
        while (p < _end && is_ascii_space(*p)) {
            ++p;
        }
        if (p == _end) {
            return false;
        }
        std::string_view value;
        const bool has_value = *p == '=';
        if (has_value) {
            ++p;
            while (p < _end && is_ascii_space(*p)) {
                ++p;
            }
            if (p == _end) {
                return false;
            }
            if (*p == '"' || *p == '\'') {
                const char* open = p + 1;
                const auto* close = static_cast<const char*>(
                    std::memchr(open, *p, static_cast<std::size_t>(_end - open)));
                if (close == nullptr) {
                    return false;
                }
                value = std::string_view(open, static_cast<std::size_t>(close - open));
                p = close + 1;
            } else if (*p != '>') {
                const char* open = p;
                while (p < _end && !is_ascii_space(*p) && *p != '>') {
                    ++p;
                }
                if (p == _end) {
                    return false;
                }
                value = std::string_view(open, static_cast<std::size_t>(p - open));
            }
        }
        if (attributes != nullptr) {
            // The tree parser looks for repeats of each attribute among those before it.
            if (attributes->total == MAX_ATTRIBUTES) {
                return false;
            }
            // After a repeated attribute without a value the tree parser drops the next one.
            if (!has_value) {
                for (std::size_t i = 0; i < attributes->total; ++i) {
                    if (iequals_ascii(_names[i], name)) {
                        return false;
                    }
                }
            }
            _names[attributes->total++] = name;
            const int found = Attributes::which(name);
            const auto which = static_cast<std::size_t>(found);
            if (found >= 0 && !attributes->present[which]) {
                attributes->present[which] = true;
                attributes->value[which] = value;
            }
        }
    }
}

bool Scanner::start_tag(const char*& p)
{
    const char* name_start = p;
    while (p < _end && !is_ascii_space(*p) && *p != '/' && *p != '>') {
        ++p;
    }
    if (p == _end) {
        return false;
    }
    const std::size_t length = static_cast<std::size_t>(p - name_start);
    Tag tag = Tag::other;
    if (length <= 10) {
        char name[10];
        for (std::size_t i = 0; i < length; ++i)
            name[i] = ascii_lower(name_start[i]);
        const std::string_view lowered(name, length);
        tag = classify(lowered);
        if (!_formatting.empty() && is_special_container(lowered)) {
            _specials.push_back(special_key(lowered));
        }
    }
    Attributes attributes;
    bool self_closing = false;
    if (!read_attributes(p, &attributes, &self_closing)) {
        return false;
    }
    ++_cost.elements;
    _cost.attributes += attributes.total;
    const std::string_view name(name_start, length);
    if (!_foreign.empty()) {
        return foreign_start_tag(name, attributes, self_closing);
    }
    char lowered[8];
    const std::size_t short_length = std::min<std::size_t>(length, 8);
    for (std::size_t i = 0; i < short_length; ++i)
        lowered[i] = ascii_lower(name_start[i]);
    const std::string_view short_name(lowered, length <= 8 ? length : 0);
    if (!_formatting.empty() && !_irregular &&
        (!closes_nothing(short_name) ||
         ((tag == Tag::a || tag == Tag::nobr) &&
          std::any_of(_formatting.begin(), _formatting.end(),
                      [tag](const OpenFormatting& f) { return f.tag == tag; })))) {
        _irregular = true;
    }
    if (_irregular) {
        _cost.open_formatting += _formatting_weight;
    }
    if (!element(tag, attributes)) {
        return false;
    }
    if (tag == Tag::svg) {
        if (!self_closing) {
            _foreign.push_back(name);
        }
    } else if (!_irregular && !is_raw_text(tag) && !is_void(short_name)) {
        _open.push_back(name);
    }
    if (is_raw_text(tag)) {
        // Text elements the tree parser moves out of a table.
        if (tag != Tag::script && tag != Tag::style && !_tables.empty() &&
            _tables.back().cell == Tag::other) {
            return false;
        }
        return skip_raw_text(p, std::string_view(name_start, length), tag);
    }
    return true;
}

bool Scanner::foreign_start_tag(std::string_view name, const Attributes& attributes,
                                bool self_closing)
{
    if (!is_plain_svg(name)) {
        return false;
    }
    if (!self_closing) {
        _foreign.push_back(name);
    }
    if (attributes.present[Attributes::id] && !attributes.value[Attributes::id].empty()) {
        if (!keep(attributes.value[Attributes::id], _value)) {
            return false;
        }
        _anchors.push_back(_value);
    }
    return true;
}

bool Scanner::element(Tag tag, const Attributes& attributes)
{
    // Foreign content in a table makes the tree parser move it in ways the scan does not
    // follow.
    if (tag == Tag::tree_only || (tag == Tag::svg && !_tables.empty())) {
        return false;
    }
    // Where the page stands before its body decides whether html, head and body elements are
    // the text's; the first other content starts the body.
    switch (tag) {
    case Tag::html:
        if (_phase != Phase::before_html) {
            // Its attributes go to the html element there is.
            return attributes.total == 0;
        }
        _phase = Phase::before_head;
        break;
    case Tag::head:
        if (_phase > Phase::before_head) {
            return true;  // ignored
        }
        _phase = Phase::in_head;
        break;
    case Tag::body:
        if (_phase == Phase::body) {
            return attributes.total == 0;
        }
        _phase = Phase::body;
        break;
    case Tag::noscript:
        if (_phase != Phase::body) {
            return false;  // in the head it reads its content differently
        }
        break;
    default:
        if (is_head_content(tag)) {
            if (_phase < Phase::in_head) {
                _phase = Phase::in_head;
            }
        } else {
            _phase = Phase::body;
        }
        break;
    }

    // Table tags outside a table make no element; inside one they move the table's state.
    if (is_table_part(tag)) {
        if (_tables.empty()) {
            return true;
        }
        OpenTable& table = _tables.back();
        switch (tag) {
        case Tag::caption:
            table = {Tag::caption, Tag::other};
            break;
        case Tag::colgroup:
        case Tag::col:
            table = {};
            break;
        case Tag::tbody:
        case Tag::thead:
        case Tag::tfoot:
            table = {Tag::other, tag};
            break;
        default:  // tr, td, th
            table.cell = tag == Tag::tr ? Tag::other : tag;
            if (table.section == Tag::other) {
                table.section = Tag::tbody;
            }
            break;
        }
    } else if (tag == Tag::table) {
        // A table straight inside another (not in a cell) ends it.
        if (!_tables.empty() && _tables.back().cell == Tag::other) {
            _tables.back() = {};
        } else {
            _tables.push_back({});
        }
    } else if (tag == Tag::form) {
        // A form inside a form makes no element, until the end tag of the first.
        if (_form_open) {
            return true;
        }
        _form_open = true;
    }

    if (is_formatting(tag)) {
        // A new a or nobr first ends an open one.
        if ((tag == Tag::a || tag == Tag::nobr) && !end_formatting(tag)) {
            return false;
        }
        _formatting.push_back({tag, _specials.size(), 1 + attributes.total});
        _formatting_weight += 1 + attributes.total;
    }

    if (attributes.present[Attributes::id] && !attributes.value[Attributes::id].empty()) {
        if (!keep(attributes.value[Attributes::id], _value)) {
            return false;
        }
        if (!_value.empty()) {
            _anchors.push_back(_value);
        }
    }
    if (tag == Tag::a && attributes.present[Attributes::name] &&
        !attributes.value[Attributes::name].empty()) {
        if (!keep(attributes.value[Attributes::name], _value)) {
            return false;
        }
        if (!_value.empty()) {
            _anchors.push_back(_value);
        }
    }
    if (tag == Tag::base && !_base && attributes.present[Attributes::href]) {
        if (!keep(attributes.value[Attributes::href], _value)) {
            return false;
        }
        _base = _value;
    }
    if (is_link_tag(tag)) {
        const auto which = tag == Tag::a || tag == Tag::link
                               ? Attributes::href
                               : (tag == Tag::form ? Attributes::action : Attributes::src);
        if (attributes.present[which] && !attributes.value[which].empty()) {
            std::string url;
            if (!keep(attributes.value[which], url)) {
                return false;
            }
            if (!url.empty()) {
                if (_links.size() >= _max_links) {
                    return false;
                }
                const auto row = static_cast<std::uint8_t>(static_cast<int>(tag) - 1);
                ++_per_row[row];
                _links.push_back({row, std::move(url)});
            }
        }
    }
    return true;
}

bool Scanner::keep(std::string_view raw, std::string& out)
{
    return decode_value(raw, out);
}

bool Scanner::end_formatting(Tag tag)
{
    for (std::size_t i = _formatting.size(); i-- > 0;) {
        if (_formatting[i].tag != tag) {
            continue;
        }
        // A special element opened inside it and maybe still open: the tree parser would copy
        // formatting elements around it, which the memory bound does not count.
        if (_specials.size() > _formatting[i].specials) {
            return false;
        }
        _formatting_weight -= _formatting[i].weight;
        _formatting.erase(_formatting.begin() + static_cast<std::ptrdiff_t>(i));
        if (_formatting.empty()) {
            _specials.clear();
        }
        return true;
    }
    return true;
}

bool Scanner::end_tag(const char*& p)
{
    ++_cost.other_tokens;
    const char* name_start = p;
    while (p < _end && !is_ascii_space(*p) && *p != '/' && *p != '>') {
        ++p;
    }
    if (p == _end) {
        return false;
    }
    const std::size_t length = static_cast<std::size_t>(p - name_start);
    Tag tag = Tag::other;
    if (length <= 9) {
        char name[9];
        for (std::size_t i = 0; i < length; ++i)
            name[i] = ascii_lower(name_start[i]);
        tag = classify(std::string_view(name, length));
    }
    if (!read_attributes(p, nullptr)) {
        return false;
    }
    if (!_foreign.empty()) {
        // Only the end tag of the open SVG element closes it here.
        if (!iequals_ascii(std::string_view(name_start, length), _foreign.back())) {
            return false;
        }
        _foreign.pop_back();
        return true;
    }
    if (!_irregular) {
        // An end tag that does not close the last element opened may close a formatting
        // element on the way.
        const std::string_view name(name_start, length);
        if (!_open.empty() && iequals_ascii(_open.back(), name)) {
            _open.pop_back();
        } else if (!_formatting.empty()) {
            _irregular = true;
        } else {
            for (std::size_t i = _open.size(); i-- > 0;) {
                if (iequals_ascii(_open[i], name)) {
                    _open.resize(i);
                    break;
                }
            }
        }
    }
    if (is_formatting(tag) && !end_formatting(tag)) {
        return false;
    }
    // Elements this end tag closes may make the parser copy the formatting elements still open
    // at the next tag or text.
    if (_irregular) {
        _cost.open_formatting += _formatting_weight;
    }
    if (!_specials.empty() && length <= 10) {
        char name[10];
        for (std::size_t i = 0; i < length; ++i)
            name[i] = ascii_lower(name_start[i]);
        const std::string_view lowered(name, length);
        if (is_special_container(lowered)) {
            const std::uint64_t k = special_key(lowered);
            for (std::size_t i = _specials.size(); i-- > 0;) {
                if (_specials[i] == k) {
                    _specials.resize(i);
                    break;
                }
            }
        }
    }
    switch (tag) {
    case Tag::head:
        if (_phase < Phase::after_head) {
            _phase = Phase::after_head;
        }
        break;
    case Tag::body:
    case Tag::html:
    case Tag::br:
        _phase = Phase::body;
        break;
    case Tag::form:
        _form_open = false;
        break;
    case Tag::table:
        if (!_tables.empty()) {
            _tables.pop_back();
        }
        break;
    case Tag::td:
    case Tag::th:
    case Tag::caption:
        if (!_tables.empty() && _tables.back().cell == tag) {
            _tables.back().cell = Tag::other;
        }
        break;
    case Tag::tr:
        if (!_tables.empty() &&
            (_tables.back().cell == Tag::td || _tables.back().cell == Tag::th)) {
            _tables.back().cell = Tag::other;
        }
        break;
    case Tag::tbody:
    case Tag::thead:
    case Tag::tfoot:
        if (!_tables.empty() && _tables.back().section == tag &&
            _tables.back().cell != Tag::caption) {
            _tables.back() = {};
        }
        break;
    default:
        break;
    }
    return true;
}

std::string_view raw_text_name(Tag tag)
{
    switch (tag) {
    case Tag::script:
        return "script";
    case Tag::iframe:
        return "iframe";
    case Tag::title:
        return "title";
    case Tag::textarea:
        return "textarea";
    case Tag::style:
        return "style";
    case Tag::xmp:
        return "xmp";
    case Tag::noembed:
        return "noembed";
    default:
        return "noframes";
    }
}

bool Scanner::skip_raw_text(const char*& p, std::string_view name, Tag tag)
{
    const char* content = p;
    while (true) {
        const auto* lt =
            static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(_end - p)));
        if (lt == nullptr || static_cast<std::size_t>(_end - lt) < name.size() + 3) {
            return false;  // runs to the end of the page
        }
        p = lt + 1;
        if (*p != '/' || !iequals(std::string_view(p + 1, name.size()), raw_text_name(tag))) {
            continue;
        }
        const char after = p[1 + name.size()];
        if (!is_ascii_space(after) && after != '/' && after != '>') {
            continue;
        }
        if (tag == Tag::script &&
            std::string_view(content, static_cast<std::size_t>(lt - content)).find("<!--") !=
                std::string_view::npos) {
            return false;  // its escaped text hides end tags
        }
        p += 1 + name.size();
        return read_attributes(p, nullptr);
    }
}

PageLinks Scanner::take()
{
    PageLinks page;
    page.base_href = std::move(_base);
    std::sort(_anchors.begin(), _anchors.end());
    _anchors.erase(std::unique(_anchors.begin(), _anchors.end()), _anchors.end());
    page.anchors = std::move(_anchors);
    std::array<std::size_t, 9> next{};
    std::size_t at = 0;
    for (std::size_t row = 0; row < next.size(); ++row) {
        next[row] = at;
        at += _per_row[row];
    }
    page.links.resize(_links.size());
    for (Found& found : _links) {
        DiscoveredLink& link = page.links[next[found.row]++];
        link.url = std::move(found.url);
        link.link_type = LINK_TYPES[found.row];
    }
    return page;
}

}  // namespace

std::size_t ScanCost::tree_memory(std::size_t page_size) const
{
    // Bytes of the tree parser's memory (which it never frees during a parse) for each item,
    // above the most measured on pages made of nothing else: 215 for an element, 210 for an
    // attribute, 60 for an end tag, 170 for a comment or a run of text (one may follow each
    // tag), 3.7 for each byte of a long attribute value; a copy of a formatting element costs
    // what the element did, and may be made at each tag while it is open. Pages whose
    // formatting elements end around an open block, where the parser copies them in other
    // ways, are left to the tree parser. Real pages take a third to a half of the bound.
    const double bound =
        512.0 * 1024 + 400.0 * static_cast<double>(elements) +
        250.0 * static_cast<double>(attributes) + 250.0 * static_cast<double>(other_tokens) +
        250.0 * static_cast<double>(open_formatting) + 6.0 * static_cast<double>(page_size);
    return bound >= 1.8e19 ? std::numeric_limits<std::size_t>::max()
                           : static_cast<std::size_t>(bound);
}

std::optional<PageLinks> scan_page_links(std::string_view html, std::size_t max_links,
                                         ScanCost& cost)
{
    cost = {};
    if (html.starts_with("\xEF\xBB\xBF") || !valid_utf8_without_nul(html)) {
        return std::nullopt;
    }
    Scanner scanner(html, max_links, cost);
    if (!scanner.run()) {
        return std::nullopt;
    }
    return scanner.take();
}

}  // namespace sitelark
