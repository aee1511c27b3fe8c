/*
 * Reads just enough of a file's first bytes to tell whether it is a PE image, whether it is
 * flagged as a DLL, and which machine it targets. ReadPeHeader follows the DOS header's pointer to
 * the PE signature and checks every offset against the bytes it was given. MachineBitness and
 * MachineName turn the machine field into the bitness and the text used in findings.
 */
#include "doctor/PeHeader.h"

#include <cstdio>

namespace {

constexpr uint16_t I386 = 0x014C;
constexpr uint16_t Amd64 = 0x8664;
constexpr uint16_t Arm64 = 0xAA64;
constexpr uint16_t ArmNt = 0x01C4;
constexpr uint16_t Ia64 = 0x0200;

// Little-endian, as PE fields are stored; the caller must have checked that at + 1 lies within
// bytes.
uint16_t U16(std::span<const uint8_t> bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t U32(std::span<const uint8_t> bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A header with valid left false; only problem is set.
PeHeader Invalid(std::string problem)
{
    PeHeader header;
    header.problem = std::move(problem);
    return header;
}

} // namespace

PeHeader ReadPeHeader(std::span<const uint8_t> head)
{
    // DOS header: "MZ", and at 0x3C where the PE header starts.
    if (head.size() < 0x40)
        return Invalid(head.empty() ? "the file is empty" : "the file is too short for a DOS header");
    if (head[0] != 'M' || head[1] != 'Z')
        return Invalid("no DOS header (the file does not start with MZ)");
    // The 4-byte offset at 0x3C is why a DOS header needs 0x40 bytes.
    const uint32_t pe = U32(head, 0x3C);
    // Signature (4) and file header (20) must lie within what was read.
    if (pe < 4 || pe > head.size() || head.size() - pe < 24)
        return Invalid("the PE header lies outside the file");
    if (head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0)
        return Invalid("no PE signature where the DOS header points");

    PeHeader header;
    header.valid = true;
    header.machine = U16(head, pe + 4);
    const uint16_t optionalSize = U16(head, pe + 20);
    // 0x2000 in the characteristics word at pe + 22 is the IMAGE_FILE_DLL flag.
    header.dll = (U16(head, pe + 22) & 0x2000) != 0;
    // The magic needs two bytes past the 24 already checked, and an optional header that claims at
    // least two bytes; otherwise it stays 0.
    if (optionalSize >= 2 && head.size() - pe - 24 >= 2)
        header.magic = U16(head, pe + 24);
    return header;
}

int MachineBitness(uint16_t machine)
{
    switch (machine) {
    case I386:
    case ArmNt:
        return 32;
    case Amd64:
    case Arm64:
    case Ia64:
        return 64;
    default:
        // Unknown machines give 0, which matches neither 32 nor 64.
        return 0;
    }
}

std::string MachineName(uint16_t machine)
{
    switch (machine) {
    case I386: return "x86";
    case Amd64: return "x64";
    case Arm64: return "ARM64";
    case ArmNt: return "ARM";
    case Ia64: return "Itanium";
    default: {
        char text[16];
        // "0x" plus at least four hex digits of a 16-bit value fits in 16 chars.
        std::snprintf(text, sizeof text, "0x%04X", machine);
        return text;
    }
    }
}
