#pragma once
// The gaps between successive buffer switches, in bounded memory: a fine
// histogram whose size is fixed by the nominal period, whatever the run's
// length. Linear bins of a thousandth of a period up to four periods, then
// 128 logarithmic bins per octave; the smallest and largest gaps are kept
// exactly.

#include <cstddef>
#include <cstdint>
#include <vector>

class GapHistogram {
public:
    explicit GapHistogram(double nominalNanos);

    void add(int64_t gapNanos);

    uint64_t count() const { return count_; }
    // The gap below which a share `q` (0..1] of the gaps lie, to a bin's
    // width (a thousandth of a period near the period), within the smallest
    // and largest gap; 0 when empty.
    double quantileNanos(double q) const;
    int64_t maxNanos() const { return max_; }
    // How many gaps fall in bins whose middle is below `nanos`.
    uint64_t countBelow(double nanos) const;

    size_t footprintBytes() const { return sizeof(*this) + bins_.capacity() * sizeof(uint32_t); }

private:
    size_t binOf(int64_t gapNanos) const;
    double middleOf(size_t bin) const;

    double binWidth_;
    double linearEnd_;
    std::vector<uint32_t> bins_;
    uint64_t count_ = 0;
    int64_t min_ = 0;
    int64_t max_ = 0;
};
