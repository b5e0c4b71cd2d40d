// Any bytes as a blacklist exchange text file: the header check, the line bound, the line
// splitting, the ID number check (the window's, or an old 15-digit number) and the entries handed
// over for storing.

#include "BlackList.h"
#include "FuzzSupport.h"
#include "GbkText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QByteArray bytes = fuzz::bytes(data, size);
    (void)SplitExchangeLine(FromGbk(bytes));
    int handed = 0;
    const ImportCount c =
        ImportBlacklistText(fuzz::scratch("import.txt", bytes), [&handed](const ExchangeLine& e, QString*) {
            ++handed;
            if (!BlacklistImportTakes(e.id)) __builtin_trap(); // only numbers an import takes
            return e.id.endsWith(QLatin1Char('0')) ? 0 : 1;
        });
    if (c.imported > handed || handed + c.skipped > c.total) __builtin_trap();
    if (!c.structureOk && (c.total > 0 || handed > 0)) __builtin_trap(); // a refused file hands nothing on
    return 0;
}
