/*
 * Sorts element names into the groups the link scan works with. classify_tag turns a name into a
 * ScanTag and raw_text_name turns a raw text tag back into its name, while the other functions
 * answer whether a name belongs to a set. Three of the lookups switch on tag_key, which makes one
 * integer of a short name, so that names are told apart without a string compare for each
 * candidate; names above eight characters need a path of their own. The functions share no
 * changing state, so they can be called in any order.
 */
#include "urls/ScanTags.h"

#include "urls/TagKey.h"

#include <algorithm>
#include <array>

namespace sitelark {

ScanTag classify_tag(std::string_view name)
{
    // Names above eight characters do not fit a key, so they are settled here by a string compare.
    // Among them plaintext matters because HTML gives it no end tag: the rest of the page is its
    // text, and tags read after it would not be tags.
    if (name.size() > 8) {
        return name.size() == 9 && name == "plaintext" ? ScanTag::tree_only : ScanTag::other;
    }
    // The labels are computed at compile time, so a name listed twice, or two names sharing a key,
    // would not compile. A new element needs a label here and a fitting place in the ScanTag enum,
    // since is_link_tag, is_formatting and is_table_part test ranges of that enum.
    switch (tag_key(name)) {
    case tag_key("a"):
        return ScanTag::a;
    case tag_key("link"):
        return ScanTag::link;
    case tag_key("script"):
        return ScanTag::script;
    case tag_key("img"):
        return ScanTag::img;
    case tag_key("iframe"):
        return ScanTag::iframe;
    case tag_key("source"):
        return ScanTag::source;
    case tag_key("video"):
        return ScanTag::video;
    case tag_key("audio"):
        return ScanTag::audio;
    case tag_key("form"):
        return ScanTag::form;
    case tag_key("base"):
        return ScanTag::base;
    case tag_key("html"):
        return ScanTag::html;
    case tag_key("head"):
        return ScanTag::head;
    case tag_key("body"):
        return ScanTag::body;
    case tag_key("table"):
        return ScanTag::table;
    case tag_key("caption"):
        return ScanTag::caption;
    case tag_key("colgroup"):
        return ScanTag::colgroup;
    case tag_key("col"):
        return ScanTag::col;
    case tag_key("tbody"):
        return ScanTag::tbody;
    case tag_key("thead"):
        return ScanTag::thead;
    case tag_key("tfoot"):
        return ScanTag::tfoot;
    case tag_key("tr"):
        return ScanTag::tr;
    case tag_key("td"):
        return ScanTag::td;
    case tag_key("th"):
        return ScanTag::th;
    case tag_key("title"):
        return ScanTag::title;
    case tag_key("textarea"):
        return ScanTag::textarea;
    case tag_key("style"):
        return ScanTag::style;
    case tag_key("xmp"):
        return ScanTag::xmp;
    case tag_key("noembed"):
        return ScanTag::noembed;
    case tag_key("noframes"):
        return ScanTag::noframes;
    case tag_key("noscript"):
        return ScanTag::noscript;
    case tag_key("meta"):
        return ScanTag::meta;
    case tag_key("bgsound"):
        return ScanTag::bgsound;
    case tag_key("basefont"):
        return ScanTag::basefont;
    case tag_key("br"):
        return ScanTag::br;
    case tag_key("b"):
        return ScanTag::b;
    case tag_key("big"):
        return ScanTag::big;
    case tag_key("code"):
        return ScanTag::code;
    case tag_key("em"):
        return ScanTag::em;
    case tag_key("font"):
        return ScanTag::font;
    case tag_key("i"):
        return ScanTag::i;
    case tag_key("nobr"):
        return ScanTag::nobr;
    case tag_key("s"):
        return ScanTag::s;
    case tag_key("small"):
        return ScanTag::small;
    case tag_key("strike"):
        return ScanTag::strike;
    case tag_key("strong"):
        return ScanTag::strong;
    case tag_key("tt"):
        return ScanTag::tt;
    case tag_key("u"):
        return ScanTag::u;
    case tag_key("svg"):
        return ScanTag::svg;
    // These share one result because the scan need not tell them apart. An HTML parser turns image
    // into img, for example, so the name alone does not show which element the tree will hold.
    case tag_key("math"):
    case tag_key("select"):
    case tag_key("template"):
    case tag_key("frameset"):
    case tag_key("frame"):
    case tag_key("image"):
    case tag_key("isindex"):
        return ScanTag::tree_only;
    // Ordinary elements such as div, p and li end here too, so other does not mean that the name
    // is unknown to HTML or that the element is harmless to formatting; is_special_container
    // answers the latter.
    default:
        return ScanTag::other;
    }
}

bool is_special_container(std::string_view name)
{
    // Both names have ten letters, too many for a key, and are compared in full.
    if (name.size() > 8) {
        return name == "blockquote" || name == "figcaption";
    }
    // Void elements such as hr and img and raw text elements such as script and textarea are
    // absent, as no formatting element can end inside them. select and template are absent as
    // well; classify_tag reports those as tree_only.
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

// Looks the name up in one list, and a name that is not in it gets false. False therefore does not
// prove that a start tag closes something, while div and p are left out because their start tags
// do end an open p.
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

bool is_plain_svg(std::string_view name)
{
    // Must stay sorted and in lower case, or the binary search below misses entries. SVG's
    // mixed-case names are stored folded, clipPath as clippath for example.
    static constexpr std::array<std::string_view, 20> NAMES = {
        "circle", "clippath", "defs",   "ellipse", "g",       "line",     "lineargradient",
        "marker", "mask",     "path",   "pattern", "polygon", "polyline", "radialgradient",
        "rect",   "stop",     "symbol", "text",    "tspan",   "use",
    };
    // The longest entries, lineargradient and radialgradient, have 14 letters. The check also
    // keeps the loop below inside its buffer, so a longer entry needs this limit and the buffer
    // raised together.
    if (name.size() > 14) {
        return false;
    }
    char lowered[14];
    for (std::size_t i = 0; i < name.size(); ++i)
        lowered[i] = ascii_lower(name[i]);
    // The buffer has no terminator, so the view is given its length. An empty name makes an empty
    // view, which matches no entry.
    return std::binary_search(NAMES.begin(), NAMES.end(), std::string_view(lowered, name.size()));
}

// Meant for tags that pass is_raw_text; the result is not checked against that.
std::string_view raw_text_name(ScanTag tag)
{
    switch (tag) {
    case ScanTag::script:
        return "script";
    case ScanTag::iframe:
        return "iframe";
    case ScanTag::title:
        return "title";
    case ScanTag::textarea:
        return "textarea";
    case ScanTag::style:
        return "style";
    case ScanTag::xmp:
        return "xmp";
    case ScanTag::noembed:
        return "noembed";
    // Stands for noframes, the last of the eight raw text elements, but any other tag lands here
    // as well. An element added to is_raw_text needs its own case here, or its end tag would be
    // looked for under the wrong name.
    default:
        return "noframes";
    }
}

}  // namespace sitelark
