#include "urls/LinkScanner.h"

#include "text/Ascii.h"
#include "urls/FormattingCopies.h"
#include "urls/FoundLinks.h"
#include "urls/ScanTags.h"
#include "urls/ScanText.h"
#include "urls/TagReader.h"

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

enum class Phase : std::uint8_t { before_html, before_head, in_head, after_head, body };

/// An open table: what the scan needs of its state to tell which table tags make elements.
struct OpenTable {
    ScanTag cell = ScanTag::other;     // td, th or caption when inside one
    ScanTag section = ScanTag::other;  // tbody, thead or tfoot when one is open
};

/// One pass over a page's tags: follows where the page stands (its phase, tables, form, inline
/// SVG) to tell which tags make elements, reads their links through FoundLinks and counts what
/// the tree parser would have cost; run() gives false where only the tree parser can tell.
class Scanner {
public:
    Scanner(std::string_view html, std::size_t max_links, ScanCost& cost)
        : _begin(html.data()),
          _end(html.data() + html.size()),
          _cost(cost),
          _copies(cost.open_formatting),
          _found(max_links),
          _reader(_end)
    {
    }

    bool run();
    PageLinks take() { return _found.take(); }

private:
    bool start_tag(const char*& p);
    bool end_tag(const char*& p);
    bool foreign_start_tag(std::string_view name, const Attributes& attributes, bool self_closing);
    bool element(ScanTag tag, const Attributes& attributes);
    /// A step's verdict on a start tag: nothing when the next step follows, else element()'s
    /// answer (true for a tag that makes no element, which the later steps then pass over).
    using Settled = std::optional<bool>;
    /// Where the page stands: before the html, head or body elements, or in the body.
    Settled enter_phase(ScanTag tag, const Attributes& attributes);
    /// The state of the open tables (and their parts) and of the form element.
    Settled enter_table_or_form(ScanTag tag);
    /// The page's phase, its tables and its form after an end tag.
    void leave(ScanTag tag);
    bool text(const char* from, const char* to);

    const char* _begin;
    const char* _end;
    ScanCost& _cost;

    Phase _phase = Phase::before_html;
    bool _form_open = false;
    std::vector<OpenTable> _tables;
    std::vector<std::string_view> _foreign;  // the open SVG elements, as written
    FormattingCopies _copies;
    FoundLinks _found;
    TagReader _reader;
};

bool Scanner::text(const char* from, const char* to)
{
    // Text other than white space before the body starts it; in a table outside its cells the
    // tree parser moves it out of the table, in a way it sometimes fails its own checks on.
    const bool in_table = !_tables.empty() && _tables.back().cell == ScanTag::other;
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
                if (!_reader.past_gt(p)) {
                    return false;
                }
            }
        } else if (c == '!') {
            ++p;
            ++_cost.other_tokens;
            if (!_foreign.empty() && !(_end - p >= 2 && p[0] == '-' && p[1] == '-')) {
                return false;  // in SVG "<![CDATA[" opens text that may hold ">"
            }
            if (_end - p >= 2 && p[0] == '-' && p[1] == '-') {
                p += 2;
                if (!_reader.comment(p)) {
                    return false;
                }
            } else if (!_reader.past_gt(p)) {  // a DOCTYPE or a bogus comment
                return false;
            }
        } else if (c == '?') {
            ++_cost.other_tokens;
            if (!_reader.past_gt(p)) {
                return false;
            }
        } else if (!text(lt, p)) {  // a "<" that starts no tag is text
            return false;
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
    ScanTag tag = ScanTag::other;
    if (length <= 10) {
        char name[10];
        for (std::size_t i = 0; i < length; ++i)
            name[i] = ascii_lower(name_start[i]);
        const std::string_view lowered(name, length);
        tag = classify_tag(lowered);
        _copies.note_start(lowered);
    }
    Attributes attributes;
    bool self_closing = false;
    if (!_reader.attributes(p, &attributes, &self_closing)) {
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
    _copies.at_start_tag(tag, short_name);
    if (!element(tag, attributes)) {
        return false;
    }
    if (tag == ScanTag::svg) {
        if (!self_closing) {
            _foreign.push_back(name);
        }
    } else if (!is_raw_text(tag)) {
        _copies.opened(name, short_name);
    }
    if (is_raw_text(tag)) {
        // Text elements the tree parser moves out of a table.
        if (tag != ScanTag::script && tag != ScanTag::style && !_tables.empty() &&
            _tables.back().cell == ScanTag::other) {
            return false;
        }
        return _reader.raw_text(p, std::string_view(name_start, length), tag);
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
    return _found.read_svg_id(attributes);
}

bool Scanner::element(ScanTag tag, const Attributes& attributes)
{
    // Foreign content in a table makes the tree parser move it in ways the scan does not
    // follow.
    if (tag == ScanTag::tree_only || (tag == ScanTag::svg && !_tables.empty())) {
        return false;
    }
    if (const Settled settled = enter_phase(tag, attributes)) {
        return *settled;
    }
    if (const Settled settled = enter_table_or_form(tag)) {
        return *settled;
    }
    if (is_formatting(tag) && !_copies.open(tag, attributes.total)) {
        return false;
    }
    return _found.read_anchors_and_base(tag, attributes) && _found.read_link(tag, attributes);
}

Scanner::Settled Scanner::enter_phase(ScanTag tag, const Attributes& attributes)
{
    // Where the page stands before its body decides whether html, head and body elements are
    // the text's; the first other content starts the body.
    switch (tag) {
    case ScanTag::html:
        if (_phase != Phase::before_html) {
            // Its attributes go to the html element there is.
            return attributes.total == 0;
        }
        _phase = Phase::before_head;
        break;
    case ScanTag::head:
        if (_phase > Phase::before_head) {
            return true;  // ignored
        }
        _phase = Phase::in_head;
        break;
    case ScanTag::body:
        if (_phase == Phase::body) {
            return attributes.total == 0;
        }
        _phase = Phase::body;
        break;
    case ScanTag::noscript:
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
    return std::nullopt;
}

Scanner::Settled Scanner::enter_table_or_form(ScanTag tag)
{
    // Table tags outside a table make no element; inside one they move the table's state.
    if (is_table_part(tag)) {
        if (_tables.empty()) {
            return true;
        }
        OpenTable& table = _tables.back();
        switch (tag) {
        case ScanTag::caption:
            table = {ScanTag::caption, ScanTag::other};
            break;
        case ScanTag::colgroup:
        case ScanTag::col:
            table = {};
            break;
        case ScanTag::tbody:
        case ScanTag::thead:
        case ScanTag::tfoot:
            table = {ScanTag::other, tag};
            break;
        default:  // tr, td, th
            table.cell = tag == ScanTag::tr ? ScanTag::other : tag;
            if (table.section == ScanTag::other) {
                table.section = ScanTag::tbody;
            }
            break;
        }
    } else if (tag == ScanTag::table) {
        // A table straight inside another (not in a cell) ends it.
        if (!_tables.empty() && _tables.back().cell == ScanTag::other) {
            _tables.back() = {};
        } else {
            _tables.push_back({});
        }
    } else if (tag == ScanTag::form) {
        // A form inside a form makes no element, until the end tag of the first.
        if (_form_open) {
            return true;
        }
        _form_open = true;
    }
    return std::nullopt;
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
    ScanTag tag = ScanTag::other;
    if (length <= 9) {
        char name[9];
        for (std::size_t i = 0; i < length; ++i)
            name[i] = ascii_lower(name_start[i]);
        tag = classify_tag(std::string_view(name, length));
    }
    if (!_reader.attributes(p, nullptr)) {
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
    if (!_copies.at_end_tag(tag, std::string_view(name_start, length))) {
        return false;
    }
    leave(tag);
    return true;
}

void Scanner::leave(ScanTag tag)
{
    switch (tag) {
    case ScanTag::head:
        if (_phase < Phase::after_head) {
            _phase = Phase::after_head;
        }
        break;
    case ScanTag::body:
    case ScanTag::html:
    case ScanTag::br:
        _phase = Phase::body;
        break;
    case ScanTag::form:
        _form_open = false;
        break;
    case ScanTag::table:
        if (!_tables.empty()) {
            _tables.pop_back();
        }
        break;
    case ScanTag::td:
    case ScanTag::th:
    case ScanTag::caption:
        if (!_tables.empty() && _tables.back().cell == tag) {
            _tables.back().cell = ScanTag::other;
        }
        break;
    case ScanTag::tr:
        if (!_tables.empty() &&
            (_tables.back().cell == ScanTag::td || _tables.back().cell == ScanTag::th)) {
            _tables.back().cell = ScanTag::other;
        }
        break;
    case ScanTag::tbody:
    case ScanTag::thead:
    case ScanTag::tfoot:
        if (!_tables.empty() && _tables.back().section == tag &&
            _tables.back().cell != ScanTag::caption) {
            _tables.back() = {};
        }
        break;
    default:
        break;
    }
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
