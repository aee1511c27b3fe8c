#pragma once
// The doctor's document and text: each registration with what is wrong with
// it, and the check and stream run on its driver as their own layers wrote
// them. Built here, printed by cli/.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "doctor/RegistrationFindings.h"
#include "recording/CallJson.h"
#include "recording/Outcome.h"

// What ran on one registration's driver: its verdict and its document, when it ran.
struct DoctorRun {
    Verdict verdict = Verdict::Ok;
    nlohmann::json document;
};

struct DoctorRuns {
    std::optional<DoctorRun> check;
    std::optional<DoctorRun> stream;
};

// Findings by severity: errors, warnings, notes.
using DoctorCounts = std::array<size_t, 3>;
DoctorCounts CountFindings(const std::vector<RegistrationReport>& reports);

// `runs` beside `reports`, one each.
nlohmann::json DoctorJson(const RegistrySnapshot& snapshot, const std::vector<RegistrationReport>& reports,
                          const std::vector<DoctorRuns>& runs, int bitness, const Utf8& utf8);
std::string DoctorText(const std::vector<RegistrationReport>& reports, const std::vector<DoctorRuns>& runs,
                       int bitness);
