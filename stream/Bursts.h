#pragma once
// How a driver groups its buffer switches: one at a time every period, or a
// burst of several back to back (within a quarter of a period of each
// other) every few periods, as drivers over a longer system period or a
// USB frame do. A burst is a cadence, not lateness: the summary measures
// its size and interval, and judges lateness against them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "stream/Cadence.h"
#include "stream/GapHistogram.h"

class Bursts {
public:
    static constexpr size_t MaxSize = 64;  // larger bursts are counted as this size

    explicit Bursts(double nominalNanos);

    void add(const ResolvedBeat& beat);
    // Once, after the last beat.
    void finish() { close(); }

    // The burst size that holds the most buffer switches (1: one at a time);
    // nullopt without any.
    std::optional<uint64_t> size() const;
    // The median time from one burst's first buffer switch to the next's,
    // over bursts with no skip or break between; nullopt without two.
    std::optional<double> intervalNanos() const;

    size_t footprintBytes() const { return sizeof(*this) + intervals_.footprintBytes() - sizeof(intervals_); }

private:
    void close();

    double nominal_;
    std::array<uint64_t, MaxSize + 1> buffers_{};  // buffer switches in bursts of each size
    GapHistogram intervals_;
    bool open_ = false;
    int64_t start_ = 0;
    uint64_t size_ = 0;
};
