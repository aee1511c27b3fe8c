#pragma once
// The matrix's own child job, before the first cell and after the last:
// what the driver offers at its current rate (the sizes, the nine common
// rates it accepts), and at the end the driver's original rate set back,
// which a cell that crashed or hung could not do for itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "stream/MatrixPlan.h"
#include "isolation/Child.h"
#include "recording/Outcome.h"

constexpr const char* MatrixJobName = "matrix-rate";

// Asks the driver what it offers.
ChildJob MatrixProbeJob(int index);
// Sets the driver's rate to `rate` unless it is there already.
ChildJob MatrixRestoreJob(int index, double rate);

// What the job found; each part empty when its call was refused or not made.
struct MatrixChildAnswer {
    std::optional<double> rate;  // the current rate, before any change
    std::optional<MatrixOffer> offer;  // the probe's, with getBufferSize answered
    std::optional<int32_t> set;  // setSampleRate's result, when the rate was set
};
nlohmann::json MatrixChildWire(const MatrixChildAnswer& answer);
std::optional<MatrixChildAnswer> MatrixChildFromWire(const nlohmann::json& payload);

// What became of the probe's child: the offer, or why there is none.
struct MatrixProbe {
    std::optional<MatrixOffer> offer;
    Outcome outcome;  // Ok with an offer
};
MatrixProbe JudgeMatrixProbe(const DriverIdentity& driver, const IsolatedRun& child, const JudgeContext& context);

// What became of the child that set the rate back: nullopt when the driver
// was at that rate already; else whether it is now, and why not.
struct MatrixRestore {
    bool restored = false;
    std::string reason;
};
std::optional<MatrixRestore> JudgeMatrixRestore(const DriverIdentity& driver, const IsolatedRun& child,
                                                const JudgeContext& context);

// Runs the job a parent asked for; 2 when it is not this job.
int RunMatrixChild(const ChildRequest& request, DriverSource& drivers, Isolation& isolation,
                   const std::function<void(std::string_view)>& send);
