#pragma once
// What is wrong with the driver registrations of every view: whether and by
// which programs each is listed, and why not.

#include <optional>
#include <string>
#include <vector>

#include "recording/Finding.h"
#include "doctor/Installation.h"
#include "doctor/ServerPath.h"
#include "doctor/Snapshot.h"

struct RegistrationReport {
    DriverRegistration registration;
    std::string name;                // as programs of its view list it (description or key)
    bool listed = false;             // programs of its view list it
    std::optional<std::string> file; // the server file its view's programs load, when named
    std::vector<Finding> findings;
};

// In snapshot order. `thisView` is this program's view (its bitness).
std::vector<RegistrationReport> ExamineRegistrations(const RegistrySnapshot& snapshot, int thisView,
                                                     const FileProbe& files,
                                                     const WindowsFolders& folders,
                                                     const Environment& environment);

// The file programs of `view` load for the class, when it names one.
std::optional<std::string> LoadedServerFile(const ClassRegistration& cls, int view,
                                            const WindowsFolders& folders, const Environment& environment);
// Whether that file (`registered` as the class names it) is there, is a DLL
// at all, and is one for `view`.
std::vector<Finding> ServerFileFindings(const std::string& file, const std::string& registered, int view,
                                        const FileProbe& files, const WindowsFolders& folders);

// What is wrong with the file that programs of `view` load for the class, if
// anything: the first such finding's message, or "".
std::string ServerProblem(Installation& installation, const std::string& clsid, int view);

// For a driver listed by programs of the other `view` than this build's.
Finding CheckedByOtherBuild(int view);

// True for "{8-4-4-4-12}" in hex digits.
bool IsClassIdText(const std::string& text);
