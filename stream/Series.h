#pragma once
// The run over time, for the report's plots, in bounded memory whatever the
// run's length: values binned by time, each bin keeping its count, smallest,
// largest and a median estimate. When a value falls past the last bin, the
// bins merge in pairs and each covers twice the time, so a 600 s run takes
// what a one-second one does; the extremes survive every merge, so one late
// callback or one stall still shows as a point.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/Cadence.h"
#include "stream/GapHistogram.h"

struct SeriesBin {
    double atSeconds = 0;  // the bin's start, seconds since start was called
    double min = 0;
    double median = 0;
    double max = 0;
    uint64_t count = 0;
};

struct TimeSeries {
    double binSeconds = 0;
    std::vector<SeriesBin> bins;  // the bins that hold a value, in time order
};

struct RunSeries {
    TimeSeries gaps;    // between buffer switches while running, us
    TimeSeries clock;   // each callback's time less its slot's on the nominal clock, us
    TimeSeries stalls;  // the machine's stalls of our own thread: how far a nap overran, us
    double histogramBinUs = 0;
    std::vector<uint64_t> histogram;  // gaps by bins of histogramBinUs from 0; the last holds the rest
};

class Series {
public:
    static constexpr size_t Bins = 256;

    // `binNanos`: the first bins' width.
    explicit Series(double binNanos);

    void add(int64_t hostNanos, double value);

    // The bins, their times since `originNanos`, values scaled by `scale`.
    TimeSeries finish(int64_t originNanos, double scale) const;

    double binNanos() const { return width_; }

private:
    // A median in fixed memory (a remedian): every 9 values give their
    // median to the level above.
    struct Median {
        static constexpr size_t Base = 9;
        static constexpr size_t Levels = 3;
        std::array<std::array<double, Base>, Levels> held{};
        std::array<uint8_t, Levels> counts{};
        void add(double value, size_t level = 0);
        double estimate() const;
    };

    struct Bin {
        double min = 0;
        double median = 0;
        double max = 0;
        uint64_t count = 0;
    };

    void close();
    void merge();

    double width_;
    bool started_ = false;
    int64_t origin_ = 0;
    std::array<Bin, Bins> bins_{};
    size_t open_ = 0;
    Bin current_;
    Median median_;
};

// The series of one run, fed with the summary's resolved callbacks on the
// run's own thread.
class RunSeriesRecorder {
public:
    static constexpr size_t HistogramBins = 49;  // sixteenths of a period to three periods, then the rest

    // The gaps' first bins are a two-hundredth of the planned run, the clock's a sixty-fourth.
    RunSeriesRecorder(double periodNanos, double seconds);

    void beat(const ResolvedBeat& beat);

    RunSeries finish(int64_t originNanos, const Series& stalls, const GapHistogram& gaps) const;

private:
    double period_;
    Series gaps_;
    Series clock_;
    bool anchored_ = false;
    int64_t anchor_ = 0;  // slot 0's time
};
