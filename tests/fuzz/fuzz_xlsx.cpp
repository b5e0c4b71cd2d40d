// Any bytes as a spreadsheet exchange file (the zip container and its XML parts, or a legacy
// workbook).

#include "FuzzSupport.h"
#include "SheetReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QByteArray bytes = fuzz::bytes(data, size);
    for (const char* name : {"sheet.xlsx", "sheet.xls"}) {
        QVector<QStringList> rows;
        QString why;
        if (!ReadFirstSheet(fuzz::scratch(name, bytes), rows, &why) && why.isEmpty()) __builtin_trap();
    }
    return 0;
}
