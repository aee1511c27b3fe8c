#pragma once
// The pieces of the report page that must never go wrong: a text of the
// driver's as HTML text (whatever it holds), a path without the user's
// name, a figure to a fixed number of decimals.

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

std::string Fixed(double value, int decimals);
// "+1.5", "-3"; a figure that rounds to zero is "0".
std::string SignedFixed(double value, int decimals);
