#include "XlsScan.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

constexpr quint32 kEndOfChain = 0xFFFFFFFE;
// Past this a count only says "far too many"; it also keeps the sums from overflowing.
constexpr qint64 kEnough = 1LL << 50;

quint16 u16(const QByteArray& b, qint64 at) {
    return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8);
}

quint32 u32(const QByteArray& b, qint64 at) {
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}

// The compound document (OLE2) around a workbook: sectors chained by allocation tables.
class Compound {
public:
    explicit Compound(const QByteArray& file) : m_file(file) {}

    bool open() {
        static const char magic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
        if (m_file.size() < 512 || !m_file.startsWith(QByteArray::fromRawData(magic, 8))) return false;
        const int shift = u16(m_file, 0x1E);
        if ((shift != 9 && shift != 12) || u16(m_file, 0x20) != 6) return false;
        m_sectorSize = qint64(1) << shift;
        m_sectors = m_file.size() / m_sectorSize - 1; // the header takes the first sector's place
        if (m_sectors < 1) return false;
        const qint64 perSector = m_sectorSize / 4;

        // The sectors of the allocation table: 109 listed in the header, the rest in a chain of its own.
        const quint32 fatSectors = u32(m_file, 0x2C);
        if (fatSectors > quint64(m_sectors)) return false;
        std::vector<quint32> fat;
        for (quint32 i = 0; i < std::min<quint32>(fatSectors, 109); ++i)
            fat.push_back(u32(m_file, 0x4C + 4 * i));
        quint32 next = u32(m_file, 0x44);
        for (quint32 d = 0; d < u32(m_file, 0x48) && fat.size() < fatSectors; ++d) {
            if (next >= quint64(m_sectors) || d >= quint64(m_sectors)) return false;
            const qint64 at = offset(next);
            for (qint64 i = 0; i < perSector - 1 && fat.size() < fatSectors; ++i)
                fat.push_back(u32(m_file, at + 4 * i));
            next = u32(m_file, at + 4 * (perSector - 1));
        }
        if (fat.size() < fatSectors) return false;
        for (quint32 s : fat) {
            if (s >= quint64(m_sectors)) return false;
            for (qint64 i = 0; i < perSector; ++i)
                m_fat.push_back(u32(m_file, offset(s) + 4 * i));
        }

        if (!read(m_fat, u32(m_file, 0x30), m_sectorSize, nullptr, m_directory) || m_directory.size() < 128)
            return false;
        // FreeXL converts every entry's name with the length the entry gives, which must fit its 64 bytes.
        for (qint64 e = 0; e + 128 <= m_directory.size(); e += 128)
            if (u16(m_directory, e + 0x40) > 64) return false;
        m_miniCutoff = u32(m_file, 0x38);
        QByteArray miniFat;
        if (u32(m_file, 0x3C) != kEndOfChain && !read(m_fat, u32(m_file, 0x3C), m_sectorSize, nullptr, miniFat))
            return false;
        for (qint64 i = 0; i + 4 <= miniFat.size(); i += 4)
            m_miniFat.push_back(u32(miniFat, i));
        return true;
    }

    /// Appends the stream called `name` (any letter case) to `streams`; false when a stream of
    /// that name cannot be read whole.
    bool stream(const QString& name, std::vector<QByteArray>& streams) {
        for (qint64 e = 0; e + 128 <= m_directory.size(); e += 128) {
            const int chars = u16(m_directory, e + 0x40) / 2 - 1;
            if (m_directory[e + 0x42] != 2 || chars != name.size()) continue;
            QString entry;
            for (int i = 0; i < chars; ++i)
                entry += QChar(u16(m_directory, e + 2 * i));
            if (entry.compare(name, Qt::CaseInsensitive) != 0) continue;
            const quint32 start = u32(m_directory, e + 0x74), size = u32(m_directory, e + 0x78);
            QByteArray bytes;
            qint64 piece = m_sectorSize;
            if (size < m_miniCutoff) {
                // Small streams lie in 64-byte pieces of the mini stream, the root entry's stream.
                piece = 64;
                QByteArray ministream;
                if (m_directory[0x42] != 5 || !read(m_fat, u32(m_directory, 0x74), m_sectorSize, nullptr, ministream) ||
                    !read(m_miniFat, start, piece, &ministream, bytes))
                    return false;
            } else if (!read(m_fat, start, piece, nullptr, bytes)) {
                return false;
            }
            // A chain longer or shorter than the stream is broken: a reader could take more.
            if (bytes.size() < qint64(size) || bytes.size() > (qint64(size) + piece - 1) / piece * piece) return false;
            bytes.truncate(size);
            streams.push_back(bytes);
        }
        return true;
    }

private:
    qint64 offset(quint32 sector) const { return (qint64(sector) + 1) * m_sectorSize; }

    // The chain from `start` through `table`, its pieces taken from `inside` (the file's sectors
    // when null). A chain that leaves the table or its container, or runs in a loop, is broken.
    bool read(const std::vector<quint32>& table, quint32 start, qint64 piece, const QByteArray* inside,
              QByteArray& out) const {
        qint64 pieces = 0;
        for (quint32 s = start; s != kEndOfChain; s = table[s]) {
            if (s >= table.size() || ++pieces > qint64(table.size())) return false;
            const QByteArray& from = inside ? *inside : m_file;
            const qint64 at = inside ? qint64(s) * piece : offset(s);
            if (at >= from.size()) return false;
            out.append(from.constData() + at, std::min(piece, from.size() - at));
        }
        return true;
    }

    const QByteArray& m_file;
    qint64 m_sectorSize = 512;
    qint64 m_sectors = 0;
    quint32 m_miniCutoff = 4096;
    std::vector<quint32> m_fat, m_miniFat;
    QByteArray m_directory;
};

bool isBof(quint16 type) {
    return type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809;
}

// Records of one or more cells, their row and first column first.
bool isCell(quint16 type) {
    static const quint16 cells[] = {
        0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, // BIFF2 BLANK, INTEGER, NUMBER, LABEL, BOOLERR; FORMULA
        0x0201, 0x0203, 0x0204, 0x0205, 0x0206, 0x0406, // BLANK, NUMBER, LABEL, BOOLERR, FORMULA (BIFF3, BIFF4)
        0x027E, 0x00BD, 0x00BE, 0x00FD, 0x00D6};        // RK, MULRK, MULBLANK, LABELSST, RSTRING
    return std::find(std::begin(cells), std::end(cells), type) != std::end(cells);
}

double littleDouble(const QByteArray& b, qint64 at) {
    const quint64 bits = quint64(u32(b, at)) | quint64(u32(b, at + 4)) << 32;
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The number an RK value (a compressed number cell) stands for.
double rkValue(quint32 rk) {
    double v = 0;
    if (rk & 2) {
        v = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return rk & 1 ? v / 100 : v;
}

// FreeXL turns a number shown as a date into one by counting its days one by one.
qint64 daysCounted(double value) {
    return value >= 1 && value < 2147483648.0 ? qint64(value) : 0;
}

// The number formats that never show a date or time; any other, a workbook's own ones included,
// may (those FreeXL counts days for).
bool neverADate(int format) {
    return format <= 13 || (format >= 37 && format <= 44) || format == 48 || format == 49;
}

// Measures one BIFF stream into `size`: each sheet's DIMENSION record, or, for a sheet without
// one, the extent of its cells; the shared-string slots; the days of number cells whose format
// may show a date. False for a record longer than its version allows, which FreeXL would read
// past its record buffer, and for a second DIMENSION record in a sheet, whose first allocation
// FreeXL would lose.
bool measure(const QByteArray& s, LegacyWorkbookSize& size) {
    // FreeXL reads the stream as its first BOF says: BIFF8 with 32-bit rows and longer records.
    const bool biff8 = s.size() >= 6 && u16(s, 0) == 0x0809 && u16(s, 4) == 0x0600;
    const bool biff58 = s.size() >= 2 && u16(s, 0) == 0x0809;
    const bool biff2 = s.size() >= 2 && u16(s, 0) == 0x0009; // its DIMENSION is record 0, elsewhere padding
    const int maxRecord = biff8 ? 8224 : 2080;
    std::vector<quint16> xfFormats; // by XF index; older versions' XF records count as dates
    auto mayBeDate = [&](quint16 xf) { return !biff58 || (xf < xfFormats.size() && !neverADate(xfFormats[xf])); };
    bool dimension = false;
    qint64 lastRow = -1, lastColumn = -1;
    auto endSheet = [&] {
        if (!dimension && lastRow >= 0) size.cells += (lastRow + 1) * (lastColumn + 1);
        dimension = false;
        lastRow = lastColumn = -1;
    };
    for (qint64 p = 0; p + 4 <= s.size() && size.cells < kEnough && size.dateDays < kEnough;) {
        const quint16 type = u16(s, p);
        if (u16(s, p + 2) > maxRecord) return false;
        const qint64 at = p + 4, n = std::min<qint64>(u16(s, p + 2), s.size() - at);
        p = at + u16(s, p + 2);
        switch (type) {
        case 0x000A: // EOF
            endSheet();
            continue;
        case 0x0000: // DIMENSION, BIFF2
            if (!biff2) continue;
            [[fallthrough]];
        case 0x0200: // DIMENSION
            if (dimension) return false;
            if (biff8 && n >= 12)
                size.cells += qint64(u32(s, at + 4)) * u16(s, at + 10);
            else if (n >= 8)
                size.cells += qint64(u16(s, at + 2)) * u16(s, at + 6);
            dimension = true;
            continue;
        case 0x00FC: // SST: a slot for each unique string
            if (n >= 8) size.cells += u32(s, at + 4);
            continue;
        case 0x041E: // FORMAT: FreeXL copies as many characters as the record says it holds
            if (biff8 ? n < 5 || 5 + qint64(u16(s, at + 2)) * ((uchar(s[at + 4]) & 1) ? 2 : 1) > n
                      : n < 3 || 3 + qint64(uchar(s[at + 2])) > n)
                return false;
            continue;
        case 0x001E: // FORMAT, BIFF2 and 3
            if (n < 1 || 1 + qint64(uchar(s[at])) > n) return false;
            continue;
        case 0x00E0: // XF, BIFF5 and 8: its number format
            xfFormats.push_back(n >= 4 ? u16(s, at + 2) : 0);
            continue;
        case 0x0043:
        case 0x0243:
        case 0x0443: // XF, older versions
            xfFormats.push_back(0xFFFF);
            continue;
        case 0x0203: // NUMBER
        case 0x0006: // FORMULA with its last result (not a number when its last two bytes are FFFF)
            if (n >= 14 && mayBeDate(u16(s, at + 4)) && (type == 0x0203 || u16(s, at + 12) != 0xFFFF))
                size.dateDays += daysCounted(littleDouble(s, at + 6));
            break;
        case 0x0003: // NUMBER, BIFF2
            if (n >= 15) size.dateDays += daysCounted(littleDouble(s, at + 7));
            break;
        case 0x027E: // RK
            if (n >= 10 && mayBeDate(u16(s, at + 4))) size.dateDays += daysCounted(rkValue(u32(s, at + 6)));
            break;
        case 0x00BD: // MULRK: pieces of a format and an RK value, then the last column
            for (qint64 i = at + 4; i + 6 <= at + n - 2; i += 6)
                if (mayBeDate(u16(s, i))) size.dateDays += daysCounted(rkValue(u32(s, i + 2)));
            break;
        default:
            if (isBof(type)) endSheet();
        }
        // A cell: its row and column stretch the sheet's extent.
        if (isCell(type) && n >= 4) {
            lastRow = std::max<qint64>(lastRow, u16(s, at));
            lastColumn = std::max<qint64>(lastColumn, u16(s, at + 2));
            if ((type == 0x00BD || type == 0x00BE) && n >= 6) // MULRK, MULBLANK: the last column ends it
                lastColumn = std::max<qint64>(lastColumn, u16(s, at + n - 2));
        }
    }
    endSheet();
    return true;
}

} // namespace

LegacyWorkbookSize MeasureLegacyWorkbook(const QByteArray& file) {
    LegacyWorkbookSize size;
    Compound compound(file);
    if (!compound.open()) {
        // A bare BIFF stream (the oldest versions) starts with its BOF record.
        size.readable = file.size() >= 4 && isBof(u16(file, 0)) && measure(file, size);
        return size;
    }
    std::vector<QByteArray> streams;
    size.readable = compound.stream(QStringLiteral("Workbook"), streams) &&
                    compound.stream(QStringLiteral("Book"), streams) && !streams.empty() &&
                    std::all_of(streams.begin(), streams.end(), [&](const QByteArray& s) { return measure(s, size); });
    return size;
}
