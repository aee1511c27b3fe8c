// The PE header reader over arbitrary file contents: a short, truncated or
// hostile file is an answer, never a crash or a read past the bytes.

#include <cstdlib>
#include <vector>

#include "doctor/PeHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly `size` bytes, so that ASan sees any read past them.
    const std::vector<uint8_t> head(data, data + size);
    const PeHeader header = ReadPeHeader(head);
    if (header.valid == header.problem.empty())
        return 0;
    std::abort();  // valid exactly when there is no problem
}
