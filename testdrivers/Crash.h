#pragma once
// How the test driver crashes on purpose.

#include <cstdint>

// Writes to an address nobody owns; through a volatile, so the compiler
// cannot turn the store into a trap.
inline void WriteToNowhere()
{
    volatile uintptr_t nowhere = 16;
    *reinterpret_cast<volatile int*>(nowhere) = 1;
}
