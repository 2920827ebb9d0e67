// Counted strings with a fixed capacity, as DOS programs keep their texts: a
// length byte and room for N characters, held inline (no heap), so that making,
// copying and cutting a line costs no allocation. Assigning a longer text keeps
// its first N characters. Positions in the helper methods count from 1, as DOS
// texts are counted; 0 means "not found".
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t N>
class BoundedString {
    static_assert(N >= 1 && N <= 255, "a DOS text counts its length in one byte");

public:
    static constexpr std::size_t capacity = N;

    BoundedString() = default;
    BoundedString(std::string_view text) { assign(text); }
    BoundedString(const char* text) : BoundedString(std::string_view(text)) {}
    BoundedString(const std::string& text) : BoundedString(std::string_view(text)) {}
    template <std::size_t M>
    BoundedString(const BoundedString<M>& other) : BoundedString(other.view()) {}

    // Only the characters in use are copied; the rest of the buffer is never read.
    BoundedString(const BoundedString& other) { assign(other.view()); }
    BoundedString& operator=(const BoundedString& other)
    {
        if (this != &other)
            assign(other.view());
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
        if (needle.empty())
            return 0;
        auto found = view().find(needle);
        return found == std::string_view::npos ? 0 : found + 1;
    }
    bool contains(std::string_view needle) const { return pos(needle) != 0; }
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
        std::memmove(text_ + at, text_ + at + count, size_ - at - count);
        size_ = static_cast<unsigned char>(size_ - count);
    }
    BoundedString& operator+=(std::string_view text)
    {
        const std::size_t added = text.size() < N - size_ ? text.size() : N - size_;
        if (added != 0)
            std::memmove(text_ + size_, text.data(), added);
        size_ = static_cast<unsigned char>(size_ + added);
        return *this;
    }
    BoundedString& operator+=(char c)
    {
        if (size_ < N)
            text_[size_++] = c;
        return *this;
    }

    // Characters in place, for the routines that change a line as a whole
    // (upper case, spaces removed). resize only shortens.
    char* data() { return text_; }
    void resize(std::size_t size)
    {
        if (size < size_)
            size_ = static_cast<unsigned char>(size);
    }

    friend bool operator==(const BoundedString& a, const BoundedString& b) { return a.view() == b.view(); }
    friend bool operator==(const BoundedString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const BoundedString& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const BoundedString& a, const std::string& b) { return a.view() == b; }

private:
    void assign(std::string_view text)
    {
        size_ = static_cast<unsigned char>(text.size() < N ? text.size() : N);
        // memmove: the text may be a part of this very string.
        if (size_ != 0)
            std::memmove(text_, text.data(), size_);
    }

    unsigned char size_ = 0;
    char text_[N];
};

template <std::size_t N>
BoundedString<N> operator+(const BoundedString<N>& a, std::string_view b)
{
    BoundedString<N> result = a;
    result += b;
    return result;
}

// A line of a start-up or settings file: at most 255 characters.
using Line = BoundedString<255>;
