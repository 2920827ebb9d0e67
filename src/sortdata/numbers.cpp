// The number form shared by the numeric rules and the settings file, and the
// FILES, BUFFERS and STACKS settings raised to their minimums.
#include <string>

#include "sortdata/rules.h"

namespace sortdata {

namespace {

    int digit_value(char c, int base)
    {
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (base == 16 && c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else if (base == 16 && c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        return value;
    }

    // The number of text, or the minimum when it cannot be read or is below it.
    std::int16_t at_least(std::string_view text, std::int16_t minimum)
    {
        std::int16_t value = 0;
        if (!readnumber(text, value) || value < minimum)
            value = minimum;
        return value;
    }

} // namespace

// A number outside 16 bits is unreadable rather than wrapped round, so a rule
// takes its minimum for it instead of some unrelated value.
bool readnumber(std::string_view text, std::int16_t& value)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;

    long magnitude = 0;
    for (char c : text) {
        int digit = digit_value(c, base);
        if (digit < 0)
            return false;
        magnitude = magnitude * base + digit;
        if (magnitude > 32768)
            magnitude = 32769; // out of range already; keep reading for stray characters
    }
    long result = negative ? -magnitude : magnitude;
    if (result < -32768 || result > 32767)
        return false;
    value = static_cast<std::int16_t>(result);
    return true;
}

bool files(Line& cleanstr, Line& normstr, const std::int16_t& filesmin)
{
    std::size_t location = cleanstr.pos("FILES=");
    if (location == 0)
        return false;
    std::int16_t number = at_least(cleanstr.substr(location + 6).view(), filesmin);
    normstr = "FILES=" + std::to_string(number);
    return true;
}

bool buffers(Line& cleanstr, Line& normstr, const std::int16_t& buffersmin)
{
    std::size_t location = cleanstr.pos("BUFFERS=");
    if (location == 0)
        return false;
    std::int16_t number = at_least(cleanstr.substr(location + 8).view(), buffersmin);
    normstr = "BUFFERS=" + std::to_string(number) + ",0";
    return true;
}

bool stacks(Line& cleanstr, Line& normstr, const std::int16_t& stacksmin1, const std::int16_t& stacksmin2)
{
    std::size_t location = cleanstr.pos("STACKS=");
    if (location == 0)
        return false;
    Line rest = cleanstr.substr(location + 7);
    std::size_t comma = rest.pos(",");
    std::int16_t first = 0;
    std::int16_t second = 0;
    if (comma == 0) {
        // No second number given: the whole rest is the first, and the second
        // is its minimum, as for any number that cannot be read.
        first = at_least(rest.view(), stacksmin1);
        second = stacksmin2;
    } else {
        first = at_least(rest.view().substr(0, comma - 1), stacksmin1);
        second = at_least(rest.substr(comma + 1).view(), stacksmin2);
    }
    normstr = "STACKS=" + std::to_string(first) + "," + std::to_string(second);
    return true;
}

} // namespace sortdata
