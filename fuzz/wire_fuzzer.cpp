// What a parent reads from a child's pipe, in arbitrary bytes: a driver in
// the child can write anything into the pipe it inherited. The reader must
// take any bytes, in any pieces, without a crash.

#include <string_view>

#include "isolation/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    WireReader reader;
    // In two pieces, split where the first byte says.
    const size_t cut = size ? data[0] % (size + 1) : 0;
    reader.feed(bytes.substr(0, cut));
    reader.feed(bytes.substr(cut));
    for (const CallRecord& call : reader.calls())
        (void)CallName(call.call);
    return 0;
}
