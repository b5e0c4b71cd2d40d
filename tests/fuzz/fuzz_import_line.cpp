// Any bytes as a blacklist exchange text file: the header check, the line splitting and the
// entries handed over for storing.

#include "BlackList.h"
#include "FuzzSupport.h"
#include "GbkText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QByteArray bytes = fuzz::bytes(data, size);
    (void)SplitExchangeLine(FromGbk(bytes));
    int handed = 0;
    const ImportCount c =
        ImportBlacklistText(fuzz::scratch("import.txt", bytes), [&handed](const QString& id, const QString&, QString*) {
            ++handed;
            return id.isEmpty() ? 0 : 1;
        });
    if (c.imported > c.total || handed > c.total) __builtin_trap();
    return 0;
}
