// Exchange files and exports against what a desk's disk and its users can throw at them: folders
// nobody may write to, a full disk, import files in the wrong encoding or no text at all, and
// spreadsheets built to exhaust the memory.

#include "BlackList.h"
#include "GbkText.h"
#include "SheetReader.h"
#include "Sheets.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// A legacy workbook whose workbook stream is short enough to lie in the compound document's
// mini stream (xlwt never writes one): the compound document is built by hand around xlwt's
// workbook stream. Leaves `c`, the number of the mini stream's sectors, for scripts that follow.
const char* const kMiniStreamWorkbook = R"PY(
import sys, struct, xlwt
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("Sheet1")
sheet.write(0, 0, u"身份证号"); sheet.write(0, 1, u"姓名")
sheet.write(1, 0, u"110101198001020011"); sheet.write(1, 1, u"张三")
w = book.get_biff_data()
assert len(w) < 4096
EOC, FREE, FATSECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF
m = (len(w) + 63) // 64
ministream = w + b"\0" * (m * 64 - len(w))
c = (len(ministream) + 511) // 512
fat = [FATSECT, EOC, EOC] + [3 + i + 1 for i in range(c - 1)] + [EOC]
fat += [FREE] * (128 - len(fat))
minifat = [i + 1 for i in range(m - 1)] + [EOC]
minifat += [FREE] * (128 - len(minifat))
def entry(name, kind, child, start, size):
    n = name.encode("utf-16-le") + b"\0\0"
    return (n.ljust(64, b"\0") + struct.pack("<HBBIII", len(n), kind, 1, NOSTREAM, NOSTREAM, child) + b"\0" * 16 +
            struct.pack("<I", 0) + b"\0" * 16 + struct.pack("<III", start, size, 0))
directory = entry("Root Entry", 5, 1, 3, len(ministream)) + entry("Workbook", 2, NOSTREAM, 0, len(w))
directory += b"\0" * (512 - len(directory))
header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6 +
          struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, 2, 1, EOC, 0) + struct.pack("<I", 0) + struct.pack("<I", FREE) * 108)
assert len(header) == 512
data = (header + struct.pack("<128I", *fat) + directory + struct.pack("<128I", *minifat) +
        ministream + b"\0" * (c * 512 - len(ministream)))
open(sys.argv[1], "wb").write(data)
)PY";

class HostileFiles : public ::testing::Test {
protected:
    TempProgramFolder folder;
    const QStringList header{u("身份证号"), u("姓名")};
    const SheetRow row = [](int i) {
        return QStringList{QStringLiteral("11010119800102%1").arg(i, 4, 10, QLatin1Char('0')), u("张三")};
    };

    // Whether both writers refuse, give a reason, and leave no file at `path`.
    void expectRefused(const QString& path, int rows, const char* what) {
        QString why;
        EXPECT_FALSE(WriteGbkText(path + QStringLiteral(".txt"), header, rows, row, &why)) << what;
        EXPECT_TRUE(why.startsWith(QString::fromUtf8("无法写入文件"))) << what << ": " << why.toStdString();
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".txt"))) << what;
        why.clear();
        EXPECT_FALSE(WriteXlsx(path + QStringLiteral(".xlsx"), header, {24, 24}, rows, row, &why)) << what;
        EXPECT_FALSE(why.isEmpty()) << what;
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".xlsx"))) << what;
    }

    ImportCount importText(const QByteArray& bytes, QStringList* ids = nullptr) {
        const QString path = folder.file(QStringLiteral("in.txt"));
        WriteFile(path, bytes);
        return ImportBlacklistText(path, [ids](const ExchangeLine& e, QString*) {
            if (ids) *ids << e.id;
            return 1;
        });
    }

    bool readSheet(const QString& path, QString* why) {
        QVector<QStringList> rows;
        return ReadFirstSheet(path, rows, why);
    }

    // Runs a Python script with the output path and `more` as its arguments.
    void python(const char* script, const QString& path, const QStringList& more = {}) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral("-c"), QString::fromUtf8(script), path} + more);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    // Reads the first sheet of `path`, expecting it refused with `reason` (what follows the path;
    // the bounds' reasons set `refused`, an unreadable file's does not) and nothing read, or,
    // without a reason, read. The rows read.
    QVector<QStringList> readExpecting(const QString& path, const char* reason, const char* what) {
        QVector<QStringList> rows;
        QString why;
        bool refused = false;
        const bool read = ReadFirstSheet(path, rows, &why, &refused);
        EXPECT_EQ(read, reason == nullptr) << what << ": " << why.toStdString();
        if (reason) {
            EXPECT_EQ(why, path + QLatin1Char(' ') + QLatin1String(reason)) << what;
            EXPECT_EQ(refused, !QLatin1String(reason).startsWith(QLatin1String("is not a readable"))) << what;
            EXPECT_TRUE(rows.isEmpty()) << what;
        }
        return rows;
    }
};

TEST_F(HostileFiles, ExportsToAReadOnlyFolderOrAFullDiskLeaveNoFile) {
    const QString locked = folder.file(QStringLiteral("locked"));
    {
        ReadOnlyFolder readOnly(locked);
        ASSERT_TRUE(readOnly.ok());
        expectRefused(locked + QStringLiteral("/out"), 10, "read-only folder");
    }
    {
        // 20,000 rows need about 600 KB; the disk takes 64 KB.
        FileSizeLimit full(64 * 1024);
        expectRefused(folder.file(QStringLiteral("full")), 20000, "full disk");
    }

    // An export that fails leaves a file that was there as it was.
    const QString existing = folder.file(QStringLiteral("existing.txt"));
    WriteFile(existing, "kept\r\n");
    {
        FileSizeLimit full(64 * 1024);
        QString why;
        EXPECT_FALSE(WriteGbkText(existing, header, 20000, row, &why));
    }
    EXPECT_EQ(ReadFile(existing), QByteArray("kept\r\n"));
}

TEST_F(HostileFiles, ImportTextsThatAreNotExchangeFilesAreRefused) {
    QByteArray binary(65536, '\0');
    QRandomGenerator random(7);
    for (char& b : binary)
        b = char(random.bounded(256));
    const QByteArray oneLine(10 * 1024 * 1024, '1');
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8 without the exchange header", "\xef\xbb\xbf" + u("身份证,姓名\r\n1,a\r\n").toUtf8()},
        {"binary", binary},
        {"a single 10 MB line", oneLine},
    };
    for (const auto& c : cases) {
        QElapsedTimer t;
        t.start();
        const ImportCount r = importText(c.bytes);
        EXPECT_FALSE(r.structureOk) << c.what;
        EXPECT_EQ(r.total, 0) << c.what;
        EXPECT_LT(t.elapsed(), 10000) << c.what;
    }

    // After a right header, one line longer than any exchange line refuses the whole file, the
    // lines before it included, before anything is added.
    const QByteArray header = ToGbk(u("身份证号,姓名\r\n"));
    const QByteArray good = "110101198001020011,a\r\n";
    for (const QByteArray& tail : {QByteArray(oneLine + ",a\r\n" + good), QByteArray(1023, '1') + ",a\r\n" + good,
                                   QByteArray(1023, '1') + ",a"}) {
        QStringList ids;
        const ImportCount r = importText(header + good + tail, &ids);
        EXPECT_FALSE(r.structureOk) << tail.size();
        EXPECT_EQ(r.total, 0) << tail.size();
        EXPECT_TRUE(ids.isEmpty()) << tail.size();
    }
    // A line of 1024 bytes, its line end aside, is still one.
    QStringList ids;
    const ImportCount r = importText(header + good + QByteArray(1020, '1') + ",abc\r\n" + good, &ids);
    EXPECT_TRUE(r.structureOk);
    EXPECT_EQ(r.total, 3);
    EXPECT_EQ(ids.size(), 2) << "the long line's number is no ID number";
}

TEST_F(HostileFiles, ImportTextsAreReadLineByLine) {
    // A file far larger than the memory a line may take: refused at its first long line, without
    // reading on.
    const QString path = folder.file(QStringLiteral("huge.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ToGbk(u("身份证号,姓名\r\n")));
        ASSERT_TRUE(f.resize(64LL * 1024 * 1024 * 1024)); // sparse: 64 GB of zero bytes
    }
    QElapsedTimer t;
    t.start();
    const ImportCount r = ImportBlacklistText(path, [](const ExchangeLine&, QString*) { return 1; });
    EXPECT_FALSE(r.structureOk);
    EXPECT_LT(t.elapsed(), 5000);
}

TEST_F(HostileFiles, SpreadsheetsBuiltToExhaustTheMemoryAreRefused) {
    // A zip bomb: 300 MB of blanks in the sheet, a few hundred KB in the file.
    const QString bomb = folder.file(QStringLiteral("bomb.xlsx"));
    python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr("xl/workbook.xml", '<workbook><sheets><sheet r:id="rId1"/></sheets></workbook>')
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
        f.write(b"<worksheet><sheetData>")
        block = b" " * (1 << 20)
        for _ in range(300):
            f.write(block)
        f.write(b"</sheetData></worksheet>")
)PY",
           bomb);
    EXPECT_LT(QFile(bomb).size(), 2 * 1024 * 1024);
    QString why;
    EXPECT_FALSE(readSheet(bomb, &why));
    EXPECT_EQ(why, bomb + QStringLiteral(" is too large to be read"));

    // Few bytes a row that stand for 16,384 cells each.
    const QString wide = folder.file(QStringLiteral("wide.xlsx"));
    python(R"PY(
import sys, zipfile
rows = "".join('<row r="%d"><c r="XFD%d"><v>1</v></c></row>' % (r, r) for r in range(1, 2001))
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>")
)PY",
           wide);
    why.clear();
    EXPECT_FALSE(readSheet(wide, &why));
    EXPECT_EQ(why, wide + QStringLiteral(" is too large to be read"));

    // Cell references past the last column, however many letters they have.
    const QString far = folder.file(QStringLiteral("far.xlsx"));
    python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("xl/worksheets/sheet1.xml",
               '<worksheet><sheetData><row r="1"><c r="AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1"><v>1</v></c></row></sheetData></worksheet>')
)PY",
           far);
    why.clear();
    EXPECT_FALSE(readSheet(far, &why));
    EXPECT_EQ(why, far + QStringLiteral(" has a cell outside the sheet"));
}

TEST_F(HostileFiles, SheetNumbersAreBoundedBeforeAnythingIsAllocated) {
    // Each workbook is a few hundred bytes; its header is right, so only the bounds refuse it.
    const char* script = R"PY(
import sys, zipfile
sheet_xml, strings_xml = sys.argv[2], sys.argv[3]
if strings_xml.startswith("many:"):
    strings_xml = "<sst>" + "<si/>" * int(strings_xml[5:]) + "</sst>"
elif strings_xml.startswith("long:"):
    strings_xml = "<sst><si><t>" + "a" * int(strings_xml[5:]) + "</t></si></sst>"
head = '<row r="1"><c r="A1" t="inlineStr"><is><t>身份证号</t></is></c><c r="B1" t="inlineStr"><is><t>姓名</t></is></c></row>'
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/worksheets/sheet1.xml", "<worksheet>" + sheet_xml.replace("HEAD", head) + "</worksheet>")
    if strings_xml:
        z.writestr("xl/sharedStrings.xml", strings_xml)
)PY";
    const struct {
        const char* what;
        const char* sheet;
        const char* strings;
        const char* why; // null: read
    } cases[] = {
        {"used range of two billion rows", R"(<dimension ref="A1:B2000000000"/><sheetData>HEAD</sheetData>)", "",
         "has a cell outside the sheet"},
        {"used range past the last row", R"(<dimension ref="A1:B1048577"/><sheetData>HEAD</sheetData>)", "",
         "has a cell outside the sheet"},
        {"used range past the last column", R"(<dimension ref="A1:XFE2"/><sheetData>HEAD</sheetData>)", "",
         "has a cell outside the sheet"},
        {"cell in row two billion",
         R"(<sheetData>HEAD<row r="2000000000"><c r="A2000000000"><v>1</v></c></row></sheetData>)", "",
         "has a cell outside the sheet"},
        {"cell number past any int", R"(<sheetData>HEAD<c r="A99999999999999999999"><v>1</v></c></sheetData>)", "",
         "has a cell outside the sheet"},
        {"more shared strings than cells allowed", "<sheetData>HEAD</sheetData>", "many:8000001",
         "is too large to be read"},
        {"shared strings of more text than allowed", "<sheetData>HEAD</sheetData>", "long:67108865",
         "is too large to be read"},
        {"used range to the last row", R"(<dimension ref="A1:B1048576"/><sheetData>HEAD</sheetData>)", "", nullptr},
    };
    for (const auto& c : cases) {
        const QString path = folder.file(QStringLiteral("bounded.xlsx"));
        QFile::remove(path);
        python(script, path, {QString::fromUtf8(c.sheet), QString::fromUtf8(c.strings)});
        EXPECT_LT(QFile(path).size(), 200 * 1024) << c.what;
        const QVector<QStringList> rows = readExpecting(path, c.why, c.what);
        if (c.why) {
            // The import turns it away as a wrong structure and adds nothing.
            int added = 0;
            const ImportCount r =
                ImportBlacklistSheet(path, [&added](const ExchangeLine&, QString*) { return ++added, 1; });
            EXPECT_FALSE(r.structureOk) << c.what;
            EXPECT_FALSE(r.unreadable) << c.what;
            EXPECT_EQ(added, 0) << c.what;
        } else {
            EXPECT_EQ(rows.size(), 1048576) << c.what;
        }
    }
}

TEST_F(HostileFiles, LegacyWorkbooksAreBoundedBeforeFreeXlOpensThem) {
    // FreeXL sets aside 16 bytes for every place of every sheet's used range when it opens a
    // file, up to 256 MB a sheet: a few kilobytes can stand for gigabytes.
    // Each script starts with this: `book` and its `sheet` with the header row.
    const char* const start = R"PY(
import sys, struct, xlwt
from xlwt import CompoundDoc
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("Sheet1")
sheet.write(0, 0, u"身份证号"); sheet.write(0, 1, u"姓名")
# The workbook stream with `record` put before the sheet's EOF, in its compound document.
def save_with(record):
    data = bytearray(book.get_biff_data())
    at = data.rindex(b"\x0a\x00\x00\x00")
    data[at:at] = record
    CompoundDoc.XlsDoc().save(sys.argv[1], bytes(data))
)PY";
    const struct {
        const char* what;
        const char* script;
        const char* why; // null: read
    } cases[] = {
        {"65,536 rows by 201 columns", R"PY(
sheet.write(65535, 200, u"z")
book.save(sys.argv[1])
)PY",
         "is too large to be read"},
        {"three sheets of 65,536 rows by 100 columns", R"PY(
sheet.write(65535, 99, u"z")
for n in range(2):
    more = book.add_sheet("More%d" % n)
    more.write(65535, 99, u"z")
book.save(sys.argv[1])
)PY",
         "is too large to be read"},
        // FreeXL counts the days of a date one by one: two billion days take it seconds.
        {"two cells of two billion days shown as dates", R"PY(
date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
sheet.write(1, 0, 2000000000.0, date); sheet.write(1, 1, 2000000000, date)
book.save(sys.argv[1])
)PY",
         "is too large to be read"},
        // Records FreeXL trusts and reads past its buffers with, or loses memory over.
        {"a record longer than BIFF8 allows", R"PY(
save_with(struct.pack("<HH", 0x00FD, 8225) + b"\0" * 8225)
)PY",
         "is not a readable spreadsheet (.xls) file"},
        {"a FORMAT record whose string claims more characters than it holds", R"PY(
save_with(struct.pack("<HHHHB", 0x041E, 12, 0xA4, 64775, 1) + b"\0" * 7)
)PY",
         "is not a readable spreadsheet (.xls) file"},
        {"a sheet with two DIMENSION records", R"PY(
save_with(struct.pack("<HHIIHHH", 0x0200, 14, 0, 10, 0, 1, 0))
)PY",
         "is not a readable spreadsheet (.xls) file"},
        {"a directory entry whose name runs past its 64 bytes", R"PY(
book.save(sys.argv[1])
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index("Workbook".encode("utf-16-le"))
struct.pack_into("<H", data, at + 0x40, 38081)
open(sys.argv[1], "wb").write(bytes(data))
)PY",
         "is not a readable spreadsheet (.xls) file"},
        {"workbook stream in the mini stream", R"PY(
MINI
)PY",
         nullptr},
        {"workbook stream whose sectors run in a loop", R"PY(
MINI
data = bytearray(open(sys.argv[1], "rb").read())
struct.pack_into("<I", data, 512 + 4 * (3 + c - 1), 3)  # the mini stream's last sector leads back to its first
open(sys.argv[1], "wb").write(bytes(data))
)PY",
         "is not a readable spreadsheet (.xls) file"},
    };
    for (const auto& c : cases) {
        const QString path = folder.file(QStringLiteral("legacy.xls"));
        QFile::remove(path);
        const QString script = QString::fromUtf8(start) + QString::fromUtf8(c.script);
        python(QString(script)
                   .replace(QStringLiteral("MINI"), QString::fromUtf8(kMiniStreamWorkbook))
                   .toUtf8()
                   .constData(),
               path);
        EXPECT_LT(QFile(path).size(), 64 * 1024) << c.what;
        const QVector<QStringList> rows = readExpecting(path, c.why, c.what);
        if (!c.why) {
            EXPECT_EQ(rows, (QVector<QStringList>{{u("身份证号"), u("姓名")},
                                                  {QStringLiteral("110101198001020011"), u("张三")}}))
                << c.what;
        }
    }
}

} // namespace
