// Listing at scale: builds the installed-driver list over the real registry
// and fills a list of names (size 64, as the window does), against a plain
// loop of the registry calls that read the same keys, for N registrations
// plus some broken ones. Then times loadAsioDriver's name search.
// Replaces HKEY_LOCAL_MACHINE\software\asio of the (private) prefix.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "handles/win/Handle.h"
#include "bench/Timing.h"
#include "text/TStrings.h"
#include "devicecheck/asiodrivers.h"

namespace {

const char PlainClass[] = "{4B455354-5445-5354-4452-525600000001}";
const char ServerlessClass[] = "{4B455354-5445-5354-4452-5256000000EE}";
const char MissingClass[] = "{4B455354-5445-5354-4452-5256000000FF}";

void setString(HKEY key, const char* name, const std::string& text)
{
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

// N good registrations and N/10 + 4 broken ones, interleaved.
bool registerDrivers(int count)
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "software\\asio");
    HKEY root = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\asio", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &root, nullptr) != ERROR_SUCCESS)
        return false;
    const int broken = count / 10 + 4;
    bool ok = true;
    for (int i = 0; i < count + broken && ok; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "Bench %04d", i);
        HKEY key = nullptr;
        if (RegCreateKeyExA(root, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            ok = false;
            break;
        }
        if (i < count) {
            setString(key, "clsid", PlainClass);
            setString(key, "description", std::string("Bench Driver ") + (name + 6));
        } else {
            switch (i % 4) {
            case 0: setString(key, "clsid", MissingClass); break;     // no such class
            case 1: setString(key, "clsid", ServerlessClass); break;  // no InprocServer32
            case 2: {                                                 // not a string
                const DWORD number = 1;
                RegSetValueExA(key, "clsid", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                               sizeof number);
                break;
            }
            default: setString(key, "description", "No Class Id"); break;
            }
        }
        RegCloseKey(key);
    }
    RegCloseKey(root);
    return ok;
}

void fillOurs(TStringList& names)
{
    AsioDrivers drivers;
    const int count = drivers.asioGetNumDev();
    for (int i = 0; i < count; ++i) {
        char name[64] = {};
        drivers.asioGetDriverName(i, name, sizeof name);
        names.Add(name);
    }
}

// A string value into `buffer`; false when absent or not a string.
bool readString(HKEY key, const char* value, char* buffer, DWORD size)
{
    DWORD type = 0;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    buffer[size < 256 ? size : 255] = '\0';
    return true;
}

// The same list with the fewest registry calls: one open per driver key and
// one per class server key.
void fillBaseline(TStringList& names)
{
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\asio", 0, KEY_READ, &root) != ERROR_SUCCESS)
        return;
    char keyName[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof keyName;
        if (RegEnumKeyExA(root, index, keyName, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        char clsid[256];
        char description[256];
        const bool hasClass = readString(key, "clsid", clsid, sizeof clsid);
        const bool hasDescription = hasClass && readString(key, "description", description,
                                                           sizeof description);
        RegCloseKey(key);
        if (!hasClass)
            continue;
        HKEY server = nullptr;
        const std::string path = std::string("clsid\\") + clsid + "\\InprocServer32";
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &server) != ERROR_SUCCESS)
            continue;
        char dll[256];
        const bool hasServer = readString(server, nullptr, dll, sizeof dll);
        RegCloseKey(server);
        if (!hasServer)
            continue;
        std::string name = hasDescription ? description : keyName;
        if (name.size() > 63)
            name.resize(63);
        names.Add(name);
    }
    RegCloseKey(root);
}

template <typename Fill>
double timeFill(Fill fill, TStringList& names)
{
    names.Clear();
    const double begin = NowSeconds();
    fill(names);
    return NowSeconds() - begin;
}

// Median time of a name search that finds nothing: the whole list compared.
double timeMissedSearch(int repetitions)
{
    AsioDrivers drivers;
    asioDrivers = &drivers;
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        const double begin = NowSeconds();
        loadAsioDriver("No Such Driver");
        times.push_back(NowSeconds() - begin);
    }
    asioDrivers = nullptr;
    return Median(times);
}

}  // namespace

int main()
{
    // COM is up in the window's thread too before the list is built.
    const ComApartment apartment;
    struct Size {
        int count;
        int repetitions;
    };
    const Size sizes[] = {{10, 101}, {100, 41}, {1000, 21}};
    double perEntry[3] = {};
    double baselinePerEntry[3] = {};
    double search[3] = {};
    int status = 0;
    for (int s = 0; s < 3; ++s) {
        const int count = sizes[s].count;
        if (!registerDrivers(count)) {
            std::fprintf(stderr, "cannot write software\\asio\n");
            return 1;
        }
        std::vector<double> ours;
        std::vector<double> baseline;
        TStringList ourNames;
        TStringList baselineNames;
        for (int r = 0; r < sizes[s].repetitions; ++r) {
            // Alternate who goes first, so neither always meets a warm cache.
            if (r % 2) {
                ours.push_back(timeFill(fillOurs, ourNames));
                baseline.push_back(timeFill(fillBaseline, baselineNames));
            } else {
                baseline.push_back(timeFill(fillBaseline, baselineNames));
                ours.push_back(timeFill(fillOurs, ourNames));
            }
        }
        if (ourNames.lines() != baselineNames.lines() || ourNames.Count() != count) {
            std::fprintf(stderr, "N=%d: lists differ (%d vs %d names)\n", count, ourNames.Count(),
                         baselineNames.Count());
            status = 1;
        }
        const double oursMedian = Median(ours);
        perEntry[s] = oursMedian / count;
        baselinePerEntry[s] = Median(baseline) / count;
        search[s] = timeMissedSearch(count == 1000 ? 201 : 1001);
        char what[80];
        std::snprintf(what, sizeof what, "listing, N = %d (+%d broken)", count, count / 10 + 4);
        char note[120];
        std::snprintf(note, sizeof note, "%.3g us per entry", perEntry[s] * 1e6);
        PrintRow(what, oursMedian, Median(baseline), "ms", note);
    }
    // Wine's registry itself slows a little as a key fills up; the baseline
    // shows by how much.
    char note[200];
    std::snprintf(note, sizeof note,
                  "time per entry at N = 1000 over N = 10 (1.00 = linear); Kestrova 10->100 "
                  "x%.2f, 100->1000 x%.2f",
                  perEntry[1] / perEntry[0], perEntry[2] / perEntry[1]);
    std::printf("| listing, growth per entry N = 10 -> 1000 | x%.2f | x%.2f | %.2f | %s |\n",
                perEntry[2] / perEntry[0], baselinePerEntry[2] / baselinePerEntry[0],
                (perEntry[2] / perEntry[0]) / (baselinePerEntry[2] / baselinePerEntry[0]), note);
    std::snprintf(note, sizeof note,
                  "a name search that misses, N = 1000 vs N = 10; %.3g ms to search once for "
                  "each of 1000 drivers",
                  search[2] * 1000 / 2 * 1e3);
    std::printf("| loadAsioDriver name search, N = 1000 | %.3g us | %.3g us | %.0f | %s |\n",
                search[2] * 1e6, search[0] * 1e6, search[2] / search[0], note);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "software\\asio");
    return status;
}
