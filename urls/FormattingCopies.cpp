/*
 * Tracks the formatting elements left open and adds their weight to the caller's count where the
 * tree parser might copy them. Start tags add to the lists through open() and opened();
 * at_end_tag() takes entries off through the helpers here. Once _irregular is set it stays set,
 * and later tags charge the current weight.
 */
#include "urls/FormattingCopies.h"

#include "text/Ascii.h"

#include <algorithm>

namespace sitelark {

bool FormattingCopies::closes_formatting(ScanTag tag, std::string_view short_name) const
{
    return !closes_nothing(short_name) ||
           ((tag == ScanTag::a || tag == ScanTag::nobr) &&
            std::any_of(_formatting.begin(), _formatting.end(),
                        [tag](const OpenFormatting& f) { return f.tag == tag; }));
}

bool FormattingCopies::open(ScanTag tag, std::size_t attributes)
{
    // Ending the old one first leaves at most one a, and one nobr, in the list.
    if ((tag == ScanTag::a || tag == ScanTag::nobr) && !end(tag)) {
        return false;
    }
    // An element with two attributes weighs 3; end() subtracts the same stored weight.
    _formatting.push_back({tag, _specials.size(), 1 + attributes});
    _weight += 1 + attributes;
    return true;
}

bool FormattingCopies::end(ScanTag tag)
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
        _weight -= _formatting[i].weight;
        _formatting.erase(_formatting.begin() + static_cast<std::ptrdiff_t>(i));
        // Special elements are recorded only while a formatting element is open, so none matter
        // now.
        if (_formatting.empty()) {
            _specials.clear();
        }
        return true;
    }
    return true;
}

void FormattingCopies::close_open(std::string_view name)
{
    if (!_formatting.empty()) {
        _irregular = true;
        return;
    }
    // An unmatched name leaves the list alone; a match also drops everything opened after it.
    for (std::size_t i = _open.size(); i-- > 0;) {
        if (iequals_ascii(_open[i], name)) {
            _open.resize(i);
            break;
        }
    }
}

void FormattingCopies::close_special(std::string_view name)
{
    // The caller passes at most ten bytes, which this buffer relies on.
    char lowered_name[10];
    for (std::size_t i = 0; i < name.size(); ++i)
        lowered_name[i] = ascii_lower(name[i]);
    const std::string_view lowered(lowered_name, name.size());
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

}  // namespace sitelark
