#pragma once
// The loop's input, analysed as it comes: fed from a worker thread, never
// from the driver's callback (it allocates, and the pulse search takes a few
// milliseconds once). result() may be asked at any time, during the run too.
//
// Memory is bounded whatever the run's length: the pulse search's window
// (PulseLength + maxDelay frames, 96 KB by default) until the search, and
// its FFT's arrays during it (1.2 MB at the peak); then the tracker's buffer
// (a few thousand frames), at most 2048 estimates and 1000 dropouts listed.
// A 600 s run at 192 kHz holds 170 KB at its end (docs/performance.md).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "loopback/LoopPlan.h"
#include "loopback/LoopResult.h"
#include "loopback/PulseSearch.h"

class LoopTracker;

class LoopAnalyzer {
public:
    explicit LoopAnalyzer(const LoopPlan& plan);
    ~LoopAnalyzer();
    LoopAnalyzer(const LoopAnalyzer&) = delete;
    LoopAnalyzer& operator=(const LoopAnalyzer&) = delete;

    // The input channel's frames [firstFrame, firstFrame + frames), on the
    // generator's counter, in order. Frames already seen are ignored; frames
    // skipped are counted as not seen, never as the driver's dropout. Values
    // that are not finite are taken as silence.
    void feed(int64_t firstFrame, const float* in, size_t frames);

    LoopResult result() const;

private:
    void take(int64_t frame, const float* in, size_t count);
    void search();

    LoopPlan plan_;
    int64_t next_ = 0;
    int64_t analysed_ = 0;
    int64_t notSeen_ = 0;
    std::vector<float> clean_;

    double floorEnergy_ = 0;
    int64_t floorFrames_ = 0;

    std::vector<float> window_;
    bool searched_ = false;
    std::optional<PulseMatch> pulse_;

    // After a pulse search that found nothing: does anything come back?
    double blockEnergy_ = 0;
    int64_t blockFrames_ = 0;
    bool returned_ = false;

    std::unique_ptr<LoopTracker> tracker_;
};
