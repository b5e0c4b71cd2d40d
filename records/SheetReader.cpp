#include "SheetReader.h"

#include "XlsScan.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <cmath>
#include <freexl.h>
#include <minizip/unzip.h>

namespace {

// No part of a workbook the desks exchange comes near this; a larger one is refused, so a
// compressed bomb cannot fill the memory.
constexpr qint64 kMaxPart = 256LL * 1024 * 1024;
// The last row and column a worksheet has.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
// What the result may hold: rows, cells (the empty ones before a cell included) and shared
// strings count one each, so a few bytes of XML cannot stand for thousands of them; and the
// characters of their texts.
constexpr qint64 kMaxCells = 8000000;
constexpr qint64 kMaxText = 64LL * 1024 * 1024;
// Days FreeXL may count to show a legacy workbook's dates (about a second; a blacklist has no
// dates, and 20,000 cells of today's date stay below it).
constexpr qint64 kMaxDateDays = 1000000000;

bool fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

// Counts what the result holds against the bounds, before it is allocated.
class Holdings {
public:
    /// False once the bounds are passed.
    bool add(qint64 items, qint64 characters) {
        m_items += items;
        m_text += characters;
        return m_items <= kMaxCells && m_text <= kMaxText;
    }

private:
    qint64 m_items = 0;
    qint64 m_text = 0;
};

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
        if (column > kMaxColumns) return false; // past the last column, before the number can overflow
        ++i;
    }
    bool ok = false;
    row = ref.mid(i).toInt(&ok);
    --column;
    return ok && column >= 0 && column < kMaxColumns && row >= 1 && row <= kMaxRows;
}

QString textOf(QXmlStreamReader& xml, const QString& end) {
    // The text runs (<t>) inside an element, phonetic runs (<rPh>) left out. Its length is
    // bounded by the part's.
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

bool readXlsx(const QString& path, QVector<QStringList>& rows, QString* why, bool* refused) {
    unzFile zip = unzOpen64(path.toLocal8Bit().constData());
    if (!zip) return fail(why, QStringLiteral("%1 is not a spreadsheet (.xlsx) file").arg(path));
    struct Close {
        unzFile z;
        ~Close() { unzClose(z); }
    } close{zip};
    const QString tooLarge = QStringLiteral("%1 is too large to be read").arg(path);
    const QString outside = QStringLiteral("%1 has a cell outside the sheet").arg(path);
    auto refuse = [&](const QString& text) {
        if (refused) *refused = true;
        return fail(why, text);
    };

    bool partTooLarge = false;
    Holdings held;
    QStringList shared;
    {
        QXmlStreamReader strings(readPart(zip, "xl/sharedStrings.xml", &partTooLarge));
        while (!strings.atEnd())
            if (strings.readNext() == QXmlStreamReader::StartElement && strings.name() == QLatin1String("si")) {
                const QString text = textOf(strings, QStringLiteral("si"));
                if (!held.add(1, text.size())) return refuse(tooLarge);
                shared << text;
            }
    }
    const QByteArray sheet = readPart(zip, firstSheetPath(zip).toUtf8().constData(), &partTooLarge);
    if (partTooLarge) return refuse(tooLarge);
    if (sheet.isEmpty()) return fail(why, QStringLiteral("%1 holds no worksheet").arg(path));

    // Rows and cells are counted before they are made.
    auto growRows = [&](int count) {
        if (rows.size() >= count) return true;
        if (!held.add(count - rows.size(), 0)) return false;
        rows.resize(count);
        return true;
    };
    auto growCells = [&](QStringList& cells, int count) {
        if (cells.size() >= count) return true;
        if (!held.add(count - cells.size(), 0)) return false;
        cells.resize(count);
        return true;
    };
    int lastRow = 0;
    QXmlStreamReader xml(sheet);
    // readNext, not readNextStartElement: the latter reads on past the end of the document.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("dimension")) {
            const QString ref = xml.attributes().value(QLatin1String("ref")).toString();
            int c = 0, r = 0;
            if (ref.isEmpty()) continue;
            if (!cellRef(QStringView(ref).mid(ref.indexOf(QLatin1Char(':')) + 1), c, r)) return refuse(outside);
            lastRow = std::max(lastRow, r);
        } else if (xml.name() == QLatin1String("c")) {
            int column = 0, row = 0;
            if (!cellRef(xml.attributes().value(QLatin1String("r")), column, row)) return refuse(outside);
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
            const bool isShared = type == QLatin1String("s");
            if (isShared) {
                bool ok = false;
                const int index = value.toInt(&ok);
                if (ok) shown = shared.value(index); // the list's text, not a copy
            } else if (type == QLatin1String("inlineStr") || hasInline)
                shown = inlineText;
            else if (type == QLatin1String("b"))
                shown = value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            else if (type == QLatin1String("str") || type == QLatin1String("e"))
                shown = value;
            else if (!value.isEmpty())
                shown = GeneralNumber(value.toDouble());
            if (!held.add(0, isShared ? 0 : shown.size()) || !growRows(row) || !growCells(rows[row - 1], column + 1))
                return refuse(tooLarge);
            rows[row - 1][column] = shown;
            lastRow = std::max(lastRow, row);
        }
    }
    if (xml.hasError()) return fail(why, QStringLiteral("%1: %2").arg(path, xml.errorString()));
    // The used range may end below the last cell.
    if (!growRows(lastRow)) return refuse(tooLarge);
    return true;
}

bool readXls(const QString& path, QVector<QStringList>& rows, QString* why, bool* refused) {
    const QString unreadable = QStringLiteral("%1 is not a readable spreadsheet (.xls) file").arg(path);
    const QString tooLarge = QStringLiteral("%1 is too large to be read").arg(path);
    auto refuse = [&] {
        if (refused) *refused = true;
        return fail(why, tooLarge);
    };
    {
        // FreeXL sets aside every sheet's cells when it opens the file, and counts the days of
        // dates one by one: both are measured first.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return fail(why, unreadable);
        if (file.size() > kMaxPart) return refuse();
        const LegacyWorkbookSize size = MeasureLegacyWorkbook(file.readAll());
        if (!size.readable) return fail(why, unreadable);
        if (size.cells > kMaxCells || size.dateDays > kMaxDateDays) return refuse();
    }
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
        return fail(why, unreadable);
    // Every cell of the dimensions is visited: they are bounded together.
    Holdings held;
    if (rowCount > unsigned(kMaxRows) || columnCount > kMaxColumns || qint64(rowCount) * columnCount > kMaxCells ||
        !held.add(rowCount, 0))
        return refuse();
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
                continue; // an empty cell holds nothing
            }
            QStringList& cells = rows[int(r)];
            if (!held.add(std::max(0, c + 1 - int(cells.size())), shown.size())) return refuse();
            if (cells.size() <= c) cells.resize(c + 1);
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

bool ReadFirstSheet(const QString& path, QVector<QStringList>& rows, QString* why, bool* refused) {
    rows.clear();
    if (refused) *refused = false;
    const bool ok = path.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive) ? readXls(path, rows, why, refused)
                                                                              : readXlsx(path, rows, why, refused);
    if (!ok) rows.clear(); // nothing of a refused file is handed on
    return ok;
}
