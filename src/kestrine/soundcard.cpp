#include <algorithm>

#include "kestrine/settings.h"

namespace kestrine {

namespace {

    // The end record holds "END" everywhere; any other entry means a real record
    // was reached.
    bool is_real_record(const searcharr& entries)
    {
        return std::any_of(
            entries.begin(), entries.end(), [](const auto& entry) { return !(entry == "END"); });
    }

} // namespace

bool issoundcard(Line& cleanstr, Line& normstr, searcharr& soundstr1, searcharr& soundstr2, bool& foundsound,
    prec& head, prec& current)
{
    (void)normstr; // part of the rules' common signature; the test is made on cleanstr
    bool result = false;

    // Load-high lines and PATH lines are never taken for sound-card lines.
    if (cleanstr.starts_with("LH") || cleanstr.starts_with("LOADHIGH") || cleanstr.contains("PATH"))
        return false;

    // Names and directories are searched independently: each list comes from
    // the record that matched it.
    tools::searchnode(head, current, cleanstr, 0);
    if (current != nullptr && is_real_record(current->name)) {
        result = true;
        foundsound = true;
        soundstr1 = current->name;
    }

    tools::searchnode(head, current, cleanstr, 1);
    if (current != nullptr && is_real_record(current->directory)) {
        result = true;
        foundsound = true;
        soundstr2 = current->directory;
    }

    return result;
}

} // namespace kestrine
