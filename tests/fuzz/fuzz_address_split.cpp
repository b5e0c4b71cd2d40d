// Any address bytes split into the print page's three lines.

#include "PageFill.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray address(reinterpret_cast<const char*>(data), qsizetype(size));
    const AddressLines lines = SplitAddress(address);
    // Nothing is lost or made up: the three lines put together are the address.
    if (lines.line[0] + lines.line[1] + lines.line[2] != address) __builtin_trap();
    return 0;
}
