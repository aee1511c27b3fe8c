/*
 * Resolves a registered server value to the file a program of a given view loads, and to the name
 * this program must use to read that file. Expansion of %NAME% comes first, then the choice of
 * system folder for bare names, then System32-to-SysWOW64 rebasing for 32-bit views on 64-bit
 * Windows. NameForThisProgram then maps System32 to Sysnative for a 32-bit build.
 */
#include "doctor/ServerPath.h"

#include <algorithm>
#include <cctype>

bool SameText(std::string_view a, std::string_view b)
{
    // Lengths must match first, since std::equal walks b only as far as a.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

namespace {

bool StartsWithFolder(std::string_view path, std::string_view folder)
{
    // The folder must be followed by a separator, so "…\System32x\a.dll" does not match
    // "…\System32". A path equal to the folder itself does not match either.
    if (path.size() <= folder.size() || (path[folder.size()] != '\\' && path[folder.size()] != '/'))
        return false;
    return SameText(path.substr(0, folder.size()), folder);
}

// `path` with `from` (a folder at its start) replaced by `to`.
std::string Rebased(const std::string& path, const std::string& from, const std::string& to)
{
    return StartsWithFolder(path, from) ? to + path.substr(from.size()) : path;
}

bool IsBareName(std::string_view name)
{
    // Any backslash, slash or colon makes it a path rather than a bare name.
    return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos;
}

} // namespace

std::string ExpandEnvironment(std::string_view text, const Environment& environment)
{
    std::string expanded;
    while (!text.empty()) {
        const size_t open = text.find('%');
        const size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
        // Text with no closing % is copied as it stands.
        if (close == std::string_view::npos) {
            expanded.append(text);
            break;
        }
        expanded.append(text.substr(0, open));
        const std::string_view name = text.substr(open + 1, close - open - 1);
        // An empty name (as in "%%") or an empty Environment counts as unset.
        const std::optional<std::string> value =
            name.empty() || !environment ? std::nullopt : environment(name);
        if (value) {
            expanded.append(*value);
            text.remove_prefix(close + 1);
        } else {
            // Not a variable: the first % stays, the second may open one.
            expanded.append(text.substr(open, close - open));
            text.remove_prefix(close);
        }
    }
    return expanded;
}

std::string LoadedFile(std::string_view registered, bool expandable, int view,
                       const WindowsFolders& folders, const Environment& environment)
{
    std::string file = expandable ? ExpandEnvironment(registered, environment) : std::string(registered);
    const std::string system32 = folders.systemRoot + "\\System32";
    const std::string sysWow64 = folders.systemRoot + "\\SysWOW64";
    const bool redirected = folders.windows64 && view == 32;
    // E.g. "drv.dll" in the 32-bit view on 64-bit Windows with root C:\Windows becomes
    // C:\Windows\SysWOW64\drv.dll.
    if (IsBareName(file))
        return (redirected ? sysWow64 : system32) + "\\" + file;
    return redirected ? Rebased(file, system32, sysWow64) : file;
}

std::string NameForThisProgram(const std::string& file, const WindowsFolders& folders)
{
    // Only a 32-bit build on 64-bit Windows sees System32 redirected; a path already in SysWOW64
    // is left as it is.
    if (!folders.windows64 || folders.programBitness != 32)
        return file;
    return Rebased(file, folders.systemRoot + "\\System32", folders.systemRoot + "\\Sysnative");
}
