#include "SheetReader.h"

#include <QHash>
#include <QXmlStreamReader>

#include <cmath>
#include <freexl.h>
#include <minizip/unzip.h>

namespace {

// No part of a workbook the desks exchange comes near this; a larger one is refused, so a
// compressed bomb cannot fill the memory.
constexpr qint64 kMaxPart = 256LL * 1024 * 1024;
constexpr int kMaxRows = 2000000;
// Cells held, the empty ones before a cell included: a few bytes of XML must not stand for
// thousands of cells each.
constexpr qint64 kMaxCells = 8000000;

bool fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

// A part of the zip container; empty when it is missing, too large or broken.
QByteArray readPart(unzFile zip, const char* name, bool* tooLarge = nullptr) {
    if (unzLocateFile(zip, name, 0) != UNZ_OK) return {};
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return {};
    if (qint64(info.uncompressed_size) > kMaxPart) {
        if (tooLarge) *tooLarge = true;
        return {};
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) return {};
    QByteArray data;
    char buffer[65536];
    int n = 0;
    while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
        data.append(buffer, n);
        if (data.size() > kMaxPart) { // the size in the directory lied
            if (tooLarge) *tooLarge = true;
            data.clear();
            break;
        }
    }
    unzCloseCurrentFile(zip);
    return n < 0 ? QByteArray() : data;
}

// "AB12" -> column 27 (0-based), row 12.
bool cellRef(QStringView ref, int& column, int& row) {
    column = 0;
    int i = 0;
    while (i < ref.size() && ref[i].isLetter()) {
        const int letter = ref[i].toUpper().unicode() - 'A' + 1;
        if (letter < 1 || letter > 26) return false;
        column = column * 26 + letter;
        if (column > 16384) return false; // past the last column, before the number can overflow
        ++i;
    }
    bool ok = false;
    row = ref.mid(i).toInt(&ok);
    --column;
    return ok && column >= 0 && column < 16384 && row >= 1;
}

QString textOf(QXmlStreamReader& xml, const QString& end) {
    // The text runs (<t>) inside an element, phonetic runs (<rPh>) left out.
    QString text;
    int phonetic = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("rPh"))
            ++phonetic;
        else if (xml.isEndElement() && xml.name() == QLatin1String("rPh"))
            --phonetic;
        else if (xml.isStartElement() && xml.name() == QLatin1String("t") && phonetic == 0)
            text += xml.readElementText();
        else if (xml.isEndElement() && xml.name() == end)
            break;
    }
    return text;
}

QString firstSheetPath(unzFile zip) {
    QString id;
    QXmlStreamReader book(readPart(zip, "xl/workbook.xml"));
    while (!book.atEnd() && id.isEmpty())
        if (book.readNext() == QXmlStreamReader::StartElement && book.name() == QLatin1String("sheet"))
            for (const QXmlStreamAttribute& a : book.attributes())
                if (a.name() == QLatin1String("id")) id = a.value().toString();
    QXmlStreamReader rels(readPart(zip, "xl/_rels/workbook.xml.rels"));
    while (!rels.atEnd())
        if (rels.readNext() == QXmlStreamReader::StartElement && rels.name() == QLatin1String("Relationship") &&
            rels.attributes().value(QLatin1String("Id")) == id) {
            QString target = rels.attributes().value(QLatin1String("Target")).toString();
            return target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
        }
    return QStringLiteral("xl/worksheets/sheet1.xml");
}

bool readXlsx(const QString& path, QVector<QStringList>& rows, QString* why) {
    unzFile zip = unzOpen64(path.toLocal8Bit().constData());
    if (!zip) return fail(why, QStringLiteral("%1 is not a spreadsheet (.xlsx) file").arg(path));
    struct Close {
        unzFile z;
        ~Close() { unzClose(z); }
    } close{zip};

    bool tooLarge = false;
    QStringList shared;
    QXmlStreamReader strings(readPart(zip, "xl/sharedStrings.xml", &tooLarge));
    while (!strings.atEnd())
        if (strings.readNext() == QXmlStreamReader::StartElement && strings.name() == QLatin1String("si"))
            shared << textOf(strings, QStringLiteral("si"));
    const QByteArray sheet = readPart(zip, firstSheetPath(zip).toUtf8().constData(), &tooLarge);
    if (tooLarge) return fail(why, QStringLiteral("%1 is too large to be read").arg(path));
    if (sheet.isEmpty()) return fail(why, QStringLiteral("%1 holds no worksheet").arg(path));

    int lastRow = 0;
    qint64 heldCells = 0;
    QXmlStreamReader xml(sheet);
    // readNext, not readNextStartElement: the latter reads on past the end of the document.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("dimension")) {
            const QString ref = xml.attributes().value(QLatin1String("ref")).toString();
            int c = 0, r = 0;
            if (cellRef(QStringView(ref).mid(ref.indexOf(QLatin1Char(':')) + 1), c, r)) lastRow = std::max(lastRow, r);
        } else if (xml.name() == QLatin1String("c")) {
            int column = 0, row = 0;
            if (!cellRef(xml.attributes().value(QLatin1String("r")), column, row) || row > kMaxRows)
                return fail(why, QStringLiteral("%1 has a cell outside the sheet").arg(path));
            const QString type = xml.attributes().value(QLatin1String("t")).toString();
            QString value, inlineText;
            bool hasInline = false;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("v"))
                    value = xml.readElementText();
                else if (xml.isStartElement() && xml.name() == QLatin1String("is")) {
                    inlineText = textOf(xml, QStringLiteral("is"));
                    hasInline = true;
                } else if (xml.isEndElement() && xml.name() == QLatin1String("c"))
                    break;
            }
            QString shown;
            if (type == QLatin1String("s"))
                shown = shared.value(value.toInt());
            else if (type == QLatin1String("inlineStr") || hasInline)
                shown = inlineText;
            else if (type == QLatin1String("b"))
                shown = value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            else if (type == QLatin1String("str") || type == QLatin1String("e"))
                shown = value;
            else if (!value.isEmpty())
                shown = GeneralNumber(value.toDouble());
            if (rows.size() < row) rows.resize(row);
            QStringList& cells = rows[row - 1];
            if (cells.size() <= column) {
                heldCells += column + 1 - cells.size();
                if (heldCells > kMaxCells) return fail(why, QStringLiteral("%1 is too large to be read").arg(path));
                cells.resize(column + 1);
            }
            cells[column] = shown;
            lastRow = std::max(lastRow, row);
        }
    }
    if (xml.hasError()) return fail(why, QStringLiteral("%1: %2").arg(path, xml.errorString()));
    rows.resize(lastRow);
    return true;
}

bool readXls(const QString& path, QVector<QStringList>& rows, QString* why) {
    const void* handle = nullptr;
    const int opened = freexl_open(path.toLocal8Bit().constData(), &handle);
    struct Close {
        const void* h;
        ~Close() {
            if (h) freexl_close(h);
        }
    } close{handle};
    unsigned int rowCount = 0;
    unsigned short columnCount = 0;
    if (opened != FREEXL_OK || freexl_select_active_worksheet(handle, 0) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &rowCount, &columnCount) != FREEXL_OK)
        return fail(why, QStringLiteral("%1 is not a readable spreadsheet (.xls) file").arg(path));
    if (rowCount > unsigned(kMaxRows)) return fail(why, QStringLiteral("%1 is too large to be read").arg(path));
    rows.resize(int(rowCount));
    for (unsigned r = 0; r < rowCount; ++r)
        for (unsigned short c = 0; c < columnCount; ++c) {
            FreeXL_CellValue v{};
            if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) continue;
            QString shown;
            switch (v.type) {
            case FREEXL_CELL_INT:
                shown = QString::number(v.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                shown = GeneralNumber(v.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                shown = QString::fromUtf8(v.value.text_value);
                break;
            default:
                break;
            }
            QStringList& cells = rows[int(r)];
            while (cells.size() <= c)
                cells << QString();
            cells[c] = shown;
        }
    return true;
}

} // namespace

QString GeneralNumber(double v) {
    if (!std::isfinite(v)) return QStringLiteral("#NUM!");
    const double a = std::fabs(v);
    if (a != 0 && (a >= 1e11 || a < 1e-9)) {
        QString s = QString::number(v, 'E', 5); // 1.10101E+17
        const int e = int(s.indexOf(QLatin1Char('E')));
        QString mantissa = s.left(e);
        while (mantissa.contains(QLatin1Char('.')) &&
               (mantissa.endsWith(QLatin1Char('0')) || mantissa.endsWith(QLatin1Char('.'))))
            mantissa.chop(1);
        QString exponent = s.mid(e + 2);
        while (exponent.size() > 2 && exponent.startsWith(QLatin1Char('0')))
            exponent.remove(0, 1);
        return mantissa + QLatin1Char('E') + s[e + 1] + exponent;
    }
    if (v == std::floor(v)) return QString::number(qint64(v));
    return QString::number(v, 'g', 10);
}

bool ReadFirstSheet(const QString& path, QVector<QStringList>& rows, QString* why) {
    rows.clear();
    if (path.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive)) return readXls(path, rows, why);
    return readXlsx(path, rows, why);
}
