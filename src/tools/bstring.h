// Counted strings with a fixed capacity, as DOS programs keep their texts:
// assigning a longer text keeps its first N characters. Positions in the
// helper methods count from 1, as DOS texts are counted;
// 0 means "not found".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

template <std::size_t N>
class BoundedString {
public:
    static constexpr std::size_t capacity = N;

    BoundedString() = default;
    BoundedString(std::string_view text) : text_(text.substr(0, N)) {}
    BoundedString(const char* text) : BoundedString(std::string_view(text)) {}
    BoundedString(const std::string& text) : BoundedString(std::string_view(text)) {}
    template <std::size_t M>
    BoundedString(const BoundedString<M>& other) : BoundedString(other.view()) {}

    BoundedString& operator=(std::string_view text)
    {
        text_.assign(text.substr(0, N));
        return *this;
    }
    BoundedString& operator=(const char* text) { return *this = std::string_view(text); }
    BoundedString& operator=(const std::string& text) { return *this = std::string_view(text); }

    std::string_view view() const { return text_; }
    const std::string& str() const { return text_; }
    operator std::string_view() const { return text_; }

    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    // 1-based character access; the caller keeps 1 <= index <= size().
    char at(std::size_t index) const { return text_[index - 1]; }

    // Position of the first occurrence of needle, from 1; 0 when absent.
    // An empty needle is never found, as a search for nothing finds nothing.
    std::size_t pos(std::string_view needle) const
    {
        if (needle.empty())
            return 0;
        auto found = text_.find(needle);
        return found == std::string::npos ? 0 : found + 1;
    }
    bool contains(std::string_view needle) const { return pos(needle) != 0; }
    bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }

    // count characters from position index (1-based); out-of-range parts are empty.
    BoundedString substr(std::size_t index, std::size_t count = std::string::npos) const
    {
        if (index < 1 || index > text_.size())
            return {};
        return BoundedString(view().substr(index - 1, count));
    }
    // Inserts text so that it starts at position index (1-based; size()+1 appends),
    // then cuts the result to the capacity.
    void insert(std::string_view text, std::size_t index)
    {
        if (index < 1)
            index = 1;
        if (index > text_.size() + 1)
            index = text_.size() + 1;
        text_.insert(index - 1, text);
        if (text_.size() > N)
            text_.resize(N);
    }
    void erase(std::size_t index, std::size_t count = std::string::npos)
    {
        if (index < 1 || index > text_.size())
            return;
        text_.erase(index - 1, count);
    }
    BoundedString& operator+=(std::string_view text)
    {
        text_.append(text.substr(0, N - text_.size()));
        return *this;
    }
    BoundedString& operator+=(char c)
    {
        if (text_.size() < N)
            text_.push_back(c);
        return *this;
    }

    friend bool operator==(const BoundedString& a, const BoundedString& b) { return a.text_ == b.text_; }
    friend bool operator==(const BoundedString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const BoundedString& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const BoundedString& a, const std::string& b) { return a.view() == b; }

private:
    std::string text_;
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
