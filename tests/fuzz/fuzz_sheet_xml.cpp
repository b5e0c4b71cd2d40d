// Any bytes as the XML parts of a workbook: the input, cut at its NUL bytes, is the first
// worksheet, the shared strings, the workbook and the workbook's relationships, in that order
// (a part left empty is left out). They go into a valid zip container, so every input reaches
// the XML reading, which the fuzz_xlsx target's bytes seldom get past the container to.

#include "FuzzSupport.h"
#include "SheetReader.h"

#include <minizip/zip.h>

namespace {

const char* const kParts[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/workbook.xml",
                              "xl/_rels/workbook.xml.rels"};

bool writeWorkbook(const QString& path, const QByteArray& input) {
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    qsizetype from = 0;
    for (int part = 0; part < 4 && from <= input.size(); ++part) {
        qsizetype to = part < 3 ? input.indexOf('\0', from) : -1;
        if (to < 0) to = input.size();
        const QByteArray xml = input.mid(from, to - from);
        from = to + 1;
        if (xml.isEmpty()) continue;
        zip_fileinfo info{};
        ok = ok &&
             zipOpenNewFileInZip64(zip, kParts[part], &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) == ZIP_OK &&
             zipWriteInFileInZip(zip, xml.constData(), unsigned(xml.size())) == ZIP_OK &&
             zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QString path = fuzz::scratch("sheet.xlsx", QByteArray());
    if (!writeWorkbook(path, fuzz::bytes(data, size))) __builtin_trap();
    QVector<QStringList> rows;
    QString why;
    bool refused = false;
    const bool read = ReadFirstSheet(path, rows, &why, &refused);
    if (!read && why.isEmpty()) __builtin_trap();
    if (!read && !rows.isEmpty()) __builtin_trap(); // nothing of a refused file is handed on
    if (read && refused) __builtin_trap();
    // What was read stays inside the sheet.
    if (rows.size() > 1048576) __builtin_trap();
    for (const QStringList& cells : rows)
        if (cells.size() > 16384) __builtin_trap();
    return 0;
}
