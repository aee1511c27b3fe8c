// The report over arbitrary record contents: no crash, no undefined
// behaviour, 32 + 6 x (n + m) lines, never an empty last line.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "devicecheck/DeviceInfo.h"
#include "devicecheck/Report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TheDevice = {};
    // The bool is not copied raw, because a byte other than 0 or 1 in a bool is undefined
    // behaviour; only the low bit of its byte is taken, while the bytes before and after it are
    // copied as they come.
    const size_t boolAt = offsetof(DeviceInfo, postOutput);
    std::memcpy(&TheDevice, data, std::min(size, boolAt));
    if (size > boolAt + 1) {
        TheDevice.postOutput = data[boolAt] & 1;
        const size_t tail = boolAt + 1;
        std::memcpy(reinterpret_cast<unsigned char*>(&TheDevice) + tail, data + tail,
                    std::min(size, sizeof(DeviceInfo)) - tail);
    }
    // Cleared so that no pointer in the record comes from input bytes.
    TheDevice.driverInfo.sysRef = nullptr;

    TStringList lines;
    ShowReport(lines);

    const auto blocks = [](int32_t count) { return std::clamp(count, 0, MaxReportedChannels); };
    // Negative channel counts give no blocks, and large ones stop at MaxReportedChannels; for
    // example, 2 inputs and 3 outputs expect 32 + 6 × 5 = 62 lines.
    const int expected = 32 + 6 * (blocks(TheDevice.inputChannels) + blocks(TheDevice.outputChannels));
    if (lines.Count() != expected || lines.lines().back().empty())
        std::abort();
    // The first line may hold at most 32 characters of name after its label.
    if (lines.Get(0).size() > std::strlen("Device Name = ") + 32)
        std::abort();
    return 0;
}
