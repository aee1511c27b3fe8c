#pragma once
// The few facts kestrova-cli needs from a DLL's file: is it a PE image, and
// for which machine. Read from untrusted bytes: a short, truncated or
// hostile file is an answer, never a crash.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// How much of a file's start ReadPeHeader wants to see.
constexpr size_t PeHeadBytes = 64 * 1024;

struct PeHeader {
    bool valid = false;
    std::string problem;     // why it is not a PE image, when not valid
    uint16_t machine = 0;    // IMAGE_FILE_HEADER.Machine
    bool dll = false;        // IMAGE_FILE_DLL
    uint16_t magic = 0;      // optional header: 0x10B PE32, 0x20B PE32+; 0 if absent
};

// `head`: the first bytes of the file (up to PeHeadBytes), or all of it.
PeHeader ReadPeHeader(std::span<const uint8_t> head);

// 32 or 64 for the machines Windows loads DLLs for, 0 otherwise.
int MachineBitness(uint16_t machine);
// "x86", "x64", "ARM64", ... or the number in hex.
std::string MachineName(uint16_t machine);
