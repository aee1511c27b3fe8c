#pragma once
// Which file a registered in-process server names, as the loader of a
// program of a given registry view finds it, and how this program must name
// that file to look at it (32-bit programs on 64-bit Windows see System32
// redirected to SysWOW64).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct WindowsFolders {
    std::string systemRoot;      // e.g. "C:\windows", without a final backslash
    bool windows64 = true;       // 64-bit Windows: a 32-bit view beside the 64-bit one
    int programBitness = 64;     // of this program
};

// Equal but for the case of ASCII letters, as Windows compares names.
bool SameText(std::string_view a, std::string_view b);

// An environment variable's value, if it is set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// %NAME% replaced by its value where it is set; the rest as it stands.
std::string ExpandEnvironment(std::string_view text, const Environment& environment);

// The file that programs of registry `view` (32 or 64) load for the
// registered server value: a REG_EXPAND_SZ value expanded, a bare file name
// taken from the system folder, System32 meaning SysWOW64 for 32-bit
// programs on 64-bit Windows.
std::string LoadedFile(std::string_view registered, bool expandable, int view,
                       const WindowsFolders& folders, const Environment& environment);

// The name under which this program reaches `file` (a 32-bit program on
// 64-bit Windows reaches the real System32 as Sysnative).
std::string NameForThisProgram(const std::string& file, const WindowsFolders& folders);
