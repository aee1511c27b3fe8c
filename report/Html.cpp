/*
 * Turns arbitrary bytes into text fit for HTML and formats numbers for the report. Escape turns
 * markup characters into entities and keeps newlines and tabs. It replaces every other control
 * byte, C1 code point, noncharacter and invalid UTF-8 sequence with a replacement mark. Redact
 * first swaps the user-name folder after users, home or documents and settings, and a leading
 * network host, for an ellipsis. Fixed and SignedFixed round into a fixed-size Figure, and Put and
 * Cat fill "{}" holes in order.
 */
#include "report/Html.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Put in place of each byte Escape rejects.
constexpr const char* Replacement = "\xEF\xBF\xBD";
// Put in place of a redacted name.
constexpr const char* Ellipsis = "\xE2\x80\xA6";

// The length of the valid UTF-8 sequence at `text[i]`, 0 when invalid.
size_t SequenceAt(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t point = 0;
    if (lead < 0x80)
        return 1;
    // Leads C0 and C1 could only begin overlong two-byte forms, so the range starts at C2; F4 is
    // the highest lead that can stay within U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, below 0x800, so it is rejected as overlong, while E2 82
    // AC gives 0x20AC and length 3.
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    // Noncharacters are parse errors in HTML.
    const bool nonchar = (point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFE) == 0xFFFE;
    // Code points 0x80–0x9F are C1 controls, dropped like the ASCII ones; the nonchar mask catches
    // the last two code points of every plane.
    if (overlong || surrogate || point > 0x10FFFF || nonchar || (point >= 0x80 && point < 0xA0))
        return 0;
    return length;
}

bool SameLetters(std::string_view text, size_t at, std::string_view word)
{
    // `word` must be lowercase, since only the text's ASCII letters are folded.
    if (at + word.size() > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// Where a path's root folder can begin: after a drive, at the start of a
// path, or in a Wine prefix's drive folder.
bool AtRoot(std::string_view text, size_t i)
{
    if (i == 0)
        return true;
    const char before = text[i - 1];
    if (before == ':' && i >= 2 && ((text[i - 2] >= 'A' && text[i - 2] <= 'Z') || (text[i - 2] >= 'a' && text[i - 2] <= 'z')))
        return true;
    // i - 7 is where "drive_c" would start if it ended just before the slash, as in
    // ".../drive_c/users/...".
    if (i >= 7 && SameLetters(text, i - 7, "drive_c"))
        return true;
    return before == ' ' || before == '"' || before == '\'' || before == '(' || before == '=' || before == ',';
}

}  // namespace

std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; ++i; continue;
        case '<': out += "&lt;"; ++i; continue;
        case '>': out += "&gt;"; ++i; continue;
        case '"': out += "&quot;"; ++i; continue;
        case '\'': out += "&#39;"; ++i; continue;
        case '\n':
        case '\t': out += c; ++i; continue;
        default: break;
        }
        // Reached only by characters not handled above, so tab and newline survive while other
        // control bytes and DEL are replaced.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += Replacement;
            ++i;
            continue;
        }
        const size_t length = SequenceAt(text, i);
        // Only one byte is consumed on failure, so the following byte is examined afresh and a
        // good sequence after a bad lead survives.
        if (length == 0) {
            out += Replacement;
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string Redact(std::string_view text, bool keepHost)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const bool slash = c == '\\' || c == '/';
        if (slash) {
            // Folders whose next part is a user's name.
            size_t after = 0;
            for (std::string_view folder : {std::string_view("users"), std::string_view("documents and settings"),
                                            std::string_view("home")}) {
                // Matched case-insensitively and only with a separator after the folder, so
                // "C:\Users" alone or "/homework" stays as written.
                if (AtRoot(text, i) && SameLetters(text, i + 1, folder) && i + 1 + folder.size() < text.size() &&
                    (text[i + 1 + folder.size()] == '\\' || text[i + 1 + folder.size()] == '/')) {
                    after = i + 2 + folder.size();
                    break;
                }
            }
            if (after) {
                size_t end = after;
                while (end < text.size() && text[end] != '\\' && text[end] != '/')
                    ++end;
                const std::string_view name = text.substr(after, end - after);
                const bool shared = SameLetters(name, 0, "public") && name.size() == 6;
                out.append(text.substr(i, after - i));
                if (!name.empty() && !shared)
                    out += Ellipsis;
                else
                    out.append(name);
                i = end;
                continue;
            }
            // \\HOST\share at the start of a path.
            if (!keepHost && c == '\\' && i + 1 < text.size() && text[i + 1] == '\\' &&
                (i == 0 || text[i - 1] == ' ' || text[i - 1] == '"' || text[i - 1] == '\'' || text[i - 1] == '(')) {
                size_t end = i + 2;
                while (end < text.size() && text[end] != '\\' && text[end] != ' ')
                    ++end;
                if (end > i + 2 && end < text.size() && text[end] == '\\' && text[i + 2] != '?' && text[i + 2] != '.') {
                    out += "\\\\";
                    out += Ellipsis;
                    i = end;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

std::string Shown(std::string_view text, bool keepHost)
{
    // Redaction runs on the raw text, before quotes and the like become entities that AtRoot's
    // checks would not recognize.
    return Escape(Redact(text, keepHost));
}

Figure::Figure(std::string_view text) : size_(std::min(text.size(), sizeof text_))
{
    text.copy(text_, size_);
}

Figure Fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return Figure(std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf");
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    // -0.004 with 2 decimals rounds to -0.0, which compares equal to 0 and is replaced by +0, so
    // it prints "0.00".
    if (rounded == 0)
        rounded = 0;  // never "-0"
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
    return Figure(std::string_view(text, length > 0 ? static_cast<size_t>(length) : 0));
}

Figure SignedFixed(double value, int decimals)
{
    const Figure figure = Fixed(value, decimals);
    const std::string_view text = figure;
    // A zero such as "0.00" and any negative figure go out unchanged; 1.5 with one decimal becomes
    // "+1.5".
    if (text.find_first_not_of("0.") == std::string_view::npos || value < 0)
        return figure;
    char plus[40] = "+";
    text.copy(plus + 1, std::min(text.size(), sizeof plus - 2));
    return Figure(std::string_view(plus, text.size() + 1));
}

void Put(std::string& out, std::string_view format, std::initializer_list<std::string_view> parts)
{
    const std::string_view* next = parts.begin();
    for (size_t at = 0;;) {
        const size_t hole = format.find("{}", at);
        // Holes beyond the parts are copied literally, and parts beyond the holes are ignored;
        // Cat("{} of {}", {"3", "5"}) gives "3 of 5".
        if (hole == std::string_view::npos || next == parts.end()) {
            out.append(format.substr(at));
            return;
        }
        out.append(format.substr(at, hole - at));
        out.append(*next++);
        at = hole + 2;
    }
}

std::string Cat(std::string_view format, std::initializer_list<std::string_view> parts)
{
    std::string out;
    Put(out, format, parts);
    return out;
}
