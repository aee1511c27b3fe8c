/*
 * Renders TheDevice as a fixed sequence of text lines, replacing whatever the TStrings held. The
 * helpers turn raw driver fields into text: ASIO booleans, sample-type codes, fixed-size name
 * fields that may lack a NUL, and rates that may not be finite. ShowReport reads only TheDevice,
 * so it shows what the last check wrote there, together with any older values a later check did
 * not reach. Channel blocks are capped per direction at the size of the record arrays.
 */
#include "devicecheck/Report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "text/Decimal.h"
#include "devicecheck/DeviceInfo.h"

namespace {

// A literal and a rendered value joined with nothing in between, as one line.
void AddLine(TStrings& lines, const char* literal, const std::string& value = std::string())
{
    std::string line = literal;
    line += value;
    lines.Add(line);
}

void AddChannelBlock(TStrings& lines, const char* direction, int index, const ASIOChannelInfo& info)
{
    std::string heading = direction;
    // The heading names the direction and index, for example "Input(3)".
    heading.append("(").append(Decimal(index)).append(")");
    lines.Add(heading);
    AddLine(lines, "Active = ", BoolName(info.isActive));
    AddLine(lines, "Group = ", Decimal(info.channelGroup));
    AddLine(lines, "Type = ", SampleTypeName(info.type));
    AddLine(lines, "Name = ", TextField(info.name));
    // The empty line separates one channel's block from the next.
    AddLine(lines, "");
}

void AddChannelBlocks(TStrings& lines, const char* direction, int32_t count,
                      const ASIOChannelInfo* records)
{
    // The arrays hold only MaxReportedChannels records, so a driver reporting 40 channels gets 32
    // blocks; a negative count gives none.
    const int32_t blocks = std::min(count, static_cast<int32_t>(MaxReportedChannels));
    for (int32_t i = 0; i < blocks; ++i)
        AddChannelBlock(lines, direction, i, records[i]);
}

// "%6d Hz = Yes" or "%6d Hz = No".
std::string RateLine(int k, bool accepted)
{
    // The probe rate is cut to an integer and padded to six places, so 11025.0 gives " 11025 Hz =
    // Yes".
    return PaddedDecimal(static_cast<int32_t>(ProbeRates[k]), 6) + (accepted ? " Hz = Yes" : " Hz = No");
}

} // namespace

std::string BoolName(ASIOBool value)
{
    // Only exactly 1 counts as true; any other nonzero value, such as 2, prints "False".
    return value == 1 ? "True" : "False";
}

std::string SampleTypeName(ASIOSampleType code)
{
    // Indexed by the ASIO sample type code; nullptr marks codes between the defined groups.
    static const char* const names[28] = {
        "Int16MSB",   "Int24MSB",   "Int32MSB",   "Float32MSB", "Float64MSB", nullptr,
        nullptr,      nullptr,      "Int32MSB16", "Int32MSB18", "Int32MSB20", "Int32MSB24",
        nullptr,      nullptr,      nullptr,      nullptr,      "Int16LSB",   "Int24LSB",
        "Int32LSB",   "Float32LSB", "Float64LSB", nullptr,      nullptr,      nullptr,
        "Int32LSB16", "Int32LSB18", "Int32LSB20", "Int32LSB24",
    };
    // Negative, too-large and gap codes all give "Unknown"; the doctor's unknown-sample-type check
    // compares against this exact text.
    if (code < 0 || code >= 28 || names[code] == nullptr)
        return "Unknown";
    return names[code];
}

std::string TextField(const char* field, size_t size, bool* terminated)
{
    // memchr looks at no more than `size` bytes, so a field with no NUL is never read past its
    // end.
    const void* nul = std::memchr(field, '\0', size);
    if (terminated)
        *terminated = nul != nullptr;
    // For a 32-byte field holding "ab" and a NUL, the length is 2; with no NUL all 32 bytes are
    // kept.
    return std::string(field, nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : size);
}

// Truncation toward zero to a 32-bit integer, in decimal. A driver can answer
// anything, and the report must not invent a number, so a rate outside the
// 32-bit range shows every digit before the point (1e12 gives "1000000000000"),
// and a rate that is not a number shows as "nan", "inf" or "-inf".
std::string TruncatedRate(double rate)
{
    if (std::isnan(rate))
        return "nan";
    if (std::isinf(rate))
        return rate < 0 ? "-inf" : "inf";
    return WholeDigits(rate);
}

void ShowReport(TStrings& lines)
{
    const DeviceInfo& d = TheDevice;
    lines.Clear();
    AddLine(lines, "Device Name = ", TextField(d.driverInfo.name));
    AddLine(lines, "ASIO Version = ", Decimal(d.driverInfo.asioVersion));
    AddLine(lines, "Driver Version = ", Decimal(d.driverInfo.driverVersion));
    AddLine(lines, "");
    AddLine(lines, "Channels");
    AddLine(lines, "Input  = ", Decimal(d.inputChannels));
    AddLine(lines, "Output = ", Decimal(d.outputChannels));
    AddLine(lines, "");
    AddChannelBlocks(lines, "Input", d.inputChannels, d.inputInfo);
    AddChannelBlocks(lines, "Output", d.outputChannels, d.outputInfo);
    AddLine(lines, "Frequencies");
    for (int k = 0; k < ProbeRateCount; ++k)
        lines.Add(RateLine(k, (d.rateMask >> k) & 1u));
    AddLine(lines, "Currnet = ", TruncatedRate(d.sampleRate));
    AddLine(lines, "");
    AddLine(lines, "Buffers");
    AddLine(lines, "Min  = ", Decimal(d.minSize));
    AddLine(lines, "Max = ", Decimal(d.maxSize));
    AddLine(lines, "Preferred  = ", Decimal(d.preferredSize));
    // -1 gets the explanation that it means powers of two; every other granularity is printed as a
    // plain number.
    if (d.granularity == -1)
        AddLine(lines, "Granularity = -1 (power of 2)");
    else
        AddLine(lines, "Granularity = ", Decimal(d.granularity));
    AddLine(lines, "");
    AddLine(lines, "Latency");
    AddLine(lines, "Input  = ", Decimal(d.inputLatency));
    AddLine(lines, "Output = ", Decimal(d.outputLatency));
    AddLine(lines, "");
    AddLine(lines, "ASIOOutputReady()");
    AddLine(lines, d.postOutput ? "Supported" : "Not supported");
}
