// Counted strings with a fixed capacity, as DOS programs keep their texts: a
// length byte and room for N characters, held inline (no heap), so that making,
// copying and cutting a line costs no allocation. Assigning a longer text keeps
// its first N characters. Positions in the helper methods count from 1, as DOS
// texts are counted; 0 means "not found".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace bstring_detail {

// Which pairs of adjacent characters a text holds, as a 64-bit filter: a text
// that lacks one pair of a needle cannot hold the needle. The line rules
// search each line for some thirty keywords; the filter, made once per text in
// one register, answers nearly all of them without a search. It may hold pairs
// its text no longer has (kept through a change), never fewer: a pair too many
// costs a search, a pair missing would lose a find.
class PairFilter {
public:
    void build(const char* text, std::size_t size)
    {
        constexpr std::uint64_t ones = 0x0101010101010101;
        std::uint64_t bits = 0;
        std::size_t index = 0;
        // Eight pairs at a time, from two overlapping loads: the bit numbers
        // of all eight made in one register as bit makes each (five times the
        // first, exclusive-or the second, modulo 64; sums of 6-bit parts, so
        // no byte carries into the next).
        for (; index + 9 <= size; index += 8) {
            std::uint64_t first, second;
            std::memcpy(&first, text + index, 8);
            std::memcpy(&second, text + index + 1, 8);
            const std::uint64_t times_five = (first & ones * 0x3F) + ((first << 2) & ones * 0x3C);
            const std::uint64_t numbers = (times_five ^ second) & ones * 0x3F;
            for (unsigned byte = 0; byte < 8; ++byte)
                bits |= std::uint64_t { 1 } << ((numbers >> (8 * byte)) & 63);
        }
        for (; index + 1 < size; ++index)
            bits |= bit(text[index], text[index + 1]);
        bits_ = bits;
        valid_ = true;
    }
    void clear() { valid_ = false; }
    // Pairs the text gained, for a filter that is kept; a filter not made
    // yet is made whole at the first search, so its changes add nothing.
    void add(std::uint64_t pairs) { bits_ |= pairs; }
    bool valid() const { return valid_; }

    // False only when the needle (two characters or more) cannot be in the text.
    bool may_hold(std::string_view needle) const { return may_hold(pairs(needle)); }
    bool may_hold(std::uint64_t wanted) const { return (bits_ & wanted) == wanted; }

    // The bit of one pair of adjacent characters.
    static std::uint64_t bit(char first, char second)
    {
        const unsigned pair = static_cast<unsigned char>(first) * 5u ^ static_cast<unsigned char>(second);
        return std::uint64_t { 1 } << (pair & 63);
    }

    // The pairs a needle needs, for a needle searched in many texts.
    static std::uint64_t pairs(std::string_view needle)
    {
        std::uint64_t wanted = 0;
        for (std::size_t index = 0; index + 1 < needle.size(); ++index)
            wanted |= bit(needle[index], needle[index + 1]);
        return wanted;
    }

private:
    std::uint64_t bits_ = 0;
    bool valid_ = false;
};

// Short texts (the search list's entries) are searched seldom and have no filter.
struct NoFilter {
    void clear() { }
};

} // namespace bstring_detail

template <std::size_t N> class BoundedString {
    static_assert(N >= 1 && N <= 255, "a DOS text counts its length in one byte");

public:
    static constexpr std::size_t capacity = N;

    BoundedString() = default;
    // An empty text with every byte zero, made at compile time: a static array
    // of these lives in zero-filled memory, which no start-up code writes and
    // whose pages the kernel maps only when a line is used. Plain empty texts
    // (the locals of the passes) leave their characters unset, as is cheaper.
    struct ZeroFilled { };
    constexpr explicit BoundedString(ZeroFilled)
        : text_ {}
    {
    }
    BoundedString(std::string_view text) { assign(text); }
    BoundedString(const char* text)
        : BoundedString(std::string_view(text))
    {
    }
    BoundedString(const std::string& text)
        : BoundedString(std::string_view(text))
    {
    }
    template <std::size_t M>
    BoundedString(const BoundedString<M>& other)
        : BoundedString(other.view())
    {
    }

    // Only the characters in use are copied; the rest of the buffer is never read.
    // The pair filter goes with the text it was made of.
    BoundedString(const BoundedString& other)
        : filter_(other.filter_)
    {
        copy_text(other);
    }
    BoundedString& operator=(const BoundedString& other)
    {
        if (this != &other) {
            copy_text(other);
            filter_ = other.filter_;
        }
        return *this;
    }

    BoundedString& operator=(std::string_view text)
    {
        assign(text);
        return *this;
    }
    BoundedString& operator=(const char* text) { return *this = std::string_view(text); }
    BoundedString& operator=(const std::string& text) { return *this = std::string_view(text); }

    std::string_view view() const { return std::string_view(text_, size_); }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // 1-based character access; the caller keeps 1 <= index <= size().
    char at(std::size_t index) const { return text_[index - 1]; }

    // Position of the first occurrence of needle, from 1; 0 when absent.
    // An empty needle is never found, as a search for nothing finds nothing.
    std::size_t pos(std::string_view needle) const
    {
        if (needle.empty() || needle.size() > size_)
            return 0;
        if constexpr (filtered) {
            if (needle.size() >= 2) {
                // Made at the first search of a text; changes that know the
                // pairs they make add them, the others drop the filter.
                if (!filter_.valid())
                    filter_.build(text_, size_);
                if (!filter_.may_hold(needle))
                    return 0;
            }
        }
        auto found = view().find(needle);
        return found == std::string_view::npos ? 0 : found + 1;
    }
    bool contains(std::string_view needle) const { return pos(needle) != 0; }

    // The same answer as contains, for a needle whose pairs were counted once
    // (PairFilter::pairs) because it is searched in line after line.
    bool contains(std::string_view needle, std::uint64_t pairs) const
    {
        static_assert(filtered, "only long texts keep a pair filter");
        if (needle.empty() || needle.size() > size_)
            return false;
        if (!filter_.valid())
            filter_.build(text_, size_);
        if (!filter_.may_hold(pairs))
            return false;
        return view().find(needle) != std::string_view::npos;
    }
    bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }

    // count characters from position index (1-based); out-of-range parts are empty.
    BoundedString substr(std::size_t index, std::size_t count = std::string_view::npos) const
    {
        if (index < 1 || index > size_)
            return {};
        return BoundedString(view().substr(index - 1, count));
    }
    // Inserts text so that it starts at position index (1-based; size()+1 appends),
    // then cuts the result to the capacity.
    void insert(std::string_view text, std::size_t index)
    {
        if (index < 1)
            index = 1;
        if (index > size_ + 1u)
            index = size_ + 1u;
        const std::size_t at = index - 1;
        const std::size_t inserted = text.size() < N - at ? text.size() : N - at;
        const std::size_t moved = size_ - at < N - at - inserted ? size_ - at : N - at - inserted;
        if (inserted == 0)
            return;
        char copy[N]; // the text may be a part of this very string
        std::memcpy(copy, text.data(), inserted);
        if constexpr (filtered) {
            if (filter_.valid()) {
                std::uint64_t gained = bstring_detail::PairFilter::pairs({ copy, inserted });
                if (at != 0)
                    gained |= bstring_detail::PairFilter::bit(text_[at - 1], copy[0]);
                if (moved != 0)
                    gained |= bstring_detail::PairFilter::bit(copy[inserted - 1], text_[at]);
                filter_.add(gained);
            }
        }
        std::memmove(text_ + at + inserted, text_ + at, moved);
        std::memcpy(text_ + at, copy, inserted);
        size_ = static_cast<unsigned char>(at + inserted + moved);
    }
    void erase(std::size_t index, std::size_t count = std::string_view::npos)
    {
        if (index < 1 || index > size_)
            return;
        const std::size_t at = index - 1;
        if (count > size_ - at)
            count = size_ - at;
        if constexpr (filtered) {
            if (filter_.valid() && at != 0 && at + count < size_)
                filter_.add(bstring_detail::PairFilter::bit(text_[at - 1], text_[at + count]));
        }
        std::memmove(text_ + at, text_ + at + count, size_ - at - count);
        size_ = static_cast<unsigned char>(size_ - count);
    }
    BoundedString& operator+=(std::string_view text)
    {
        const std::size_t added = text.size() < N - size_ ? text.size() : N - size_;
        if constexpr (filtered) {
            if (added != 0 && filter_.valid()) {
                std::uint64_t gained = bstring_detail::PairFilter::pairs(text.substr(0, added));
                if (size_ != 0)
                    gained |= bstring_detail::PairFilter::bit(text_[size_ - 1], text[0]);
                filter_.add(gained);
            }
        }
        if (added != 0)
            std::memmove(text_ + size_, text.data(), added);
        size_ = static_cast<unsigned char>(size_ + added);
        return *this;
    }
    BoundedString& operator+=(char c)
    {
        if (size_ < N) {
            if constexpr (filtered) {
                if (size_ != 0 && filter_.valid())
                    filter_.add(bstring_detail::PairFilter::bit(text_[size_ - 1], c));
            }
            text_[size_++] = c;
        }
        return *this;
    }

    // Characters in place, for the routines that change a line as a whole
    // (upper case): the pair filter goes when they are taken,
    // so they are changed before the next search. resize only shortens.
    char* data()
    {
        filter_.clear();
        return text_;
    }
    void resize(std::size_t size)
    {
        filter_.clear();
        if (size < size_)
            size_ = static_cast<unsigned char>(size);
    }

    friend bool operator==(const BoundedString& a, const BoundedString& b) { return a.view() == b.view(); }
    friend bool operator==(const BoundedString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const BoundedString& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const BoundedString& a, const std::string& b) { return a.view() == b; }

    // Removes every occurrence of c. A pair filter made before stays valid,
    // with the pairs that meet across each removed run added: it holds every
    // pair of the new text (and perhaps some of c's, which cost only a search).
    void remove_every(char c)
    {
        std::size_t read = view().find(c);
        if (read == std::string_view::npos)
            return;
        std::size_t kept = read;
        std::uint64_t bridges = 0;
        for (;;) {
            while (read < size_ && text_[read] == c)
                ++read;
            if (read == size_)
                break;
            if (kept != 0)
                bridges |= bstring_detail::PairFilter::bit(text_[kept - 1], text_[read]);
            do
                text_[kept++] = text_[read++];
            while (read < size_ && text_[read] != c);
        }
        size_ = static_cast<unsigned char>(kept);
        if constexpr (filtered) {
            if (filter_.valid())
                filter_.add(bridges);
        }
    }

    // Makes the pair filter now rather than at the first search, for a text
    // that is copied before it is searched (a copy takes the filter along).
    void count_pairs() const
    {
        if constexpr (filtered) {
            if (!filter_.valid())
                filter_.build(text_, size_);
        }
    }

private:
    // A copy of a fixed size, which the compiler makes a few vector moves: the
    // copy of the text's own length became a string instruction whose start-up
    // cost more than the copy. The characters past the text go along unread.
    void copy_text(const BoundedString& other)
    {
        size_ = other.size_;
        if constexpr (N > 64) {
            if (size_ <= 64)
                std::memcpy(text_, other.text_, 64);
            else
                std::memcpy(text_, other.text_, N);
        } else {
            std::memcpy(text_, other.text_, N);
        }
    }
    void assign(std::string_view text)
    {
        filter_.clear();
        size_ = static_cast<unsigned char>(text.size() < N ? text.size() : N);
        // memmove: the text may be a part of this very string.
        if (size_ != 0)
            std::memmove(text_, text.data(), size_);
    }

    static constexpr bool filtered = N >= 64;

    unsigned char size_ = 0;
    char text_[N];
    [[no_unique_address]] mutable std::conditional_t<filtered, bstring_detail::PairFilter,
        bstring_detail::NoFilter>
        filter_;
};

template <std::size_t N> BoundedString<N> operator+(const BoundedString<N>& a, std::string_view b)
{
    BoundedString<N> result = a;
    result += b;
    return result;
}

// A line of a start-up or settings file: at most 255 characters.
using Line = BoundedString<255>;

// Count empty texts, every byte zero, for an array that is to be initialised
// at compile time (constinit).
template <typename Text, std::size_t Count> constexpr std::array<Text, Count> zero_filled_texts()
{
    return [&]<std::size_t... Index>(std::index_sequence<Index...>)
    {
        return std::array<Text, Count> { ((void)Index, Text(typename Text::ZeroFilled {}))... };
    }
    (std::make_index_sequence<Count> {});
}
