#pragma once
// The pieces of the report page that must never go wrong: a text of the
// driver's as HTML text (whatever it holds), a path without the user's
// name, a figure to a fixed number of decimals.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// `text` as HTML text or an attribute's value: markup characters as
// entities, control characters as U+FFFD, invalid UTF-8 as U+FFFD.
std::string Escape(std::string_view text);

// User names in paths replaced: C:\Users\NAME\ and C:\Documents and
// Settings\NAME\ as C:\Users\…\, /home/NAME/ as /home/…/, and the host of
// a \\HOST\share path as \\…\ unless `keepHost`.
std::string Redact(std::string_view text, bool keepHost = false);

// Both: what every text from a document goes through.
std::string Shown(std::string_view text, bool keepHost = false);

// A number as text in a buffer of its own: nothing to allocate or destroy,
// which keeps the page's many small pieces small in the binary too.
class Figure {
public:
    explicit Figure(std::string_view text);
    operator std::string_view() const { return {text_, size_}; }
    std::string str() const { return {text_, size_}; }

private:
    char text_[32];
    size_t size_;
};

Figure Fixed(double value, int decimals);
// "+1.5", "-3"; a figure that rounds to zero is "0".
Figure SignedFixed(double value, int decimals);

// Appends `format` to `out` with each "{}" replaced by the next of `parts`.
void Put(std::string& out, std::string_view format, std::initializer_list<std::string_view> parts = {});
std::string Cat(std::string_view format, std::initializer_list<std::string_view> parts);
