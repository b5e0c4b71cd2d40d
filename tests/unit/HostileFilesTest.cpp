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
        return ImportBlacklistText(path, [ids](const QString& id, const QString&, QString*) {
            if (ids) *ids << id;
            return 1;
        });
    }

    bool readSheet(const QString& path, QString* why) {
        QVector<QStringList> rows;
        return ReadFirstSheet(path, rows, why);
    }

    // Runs a Python script with the output path as its argument.
    void python(const char* script, const QString& path) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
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

TEST_F(HostileFiles, ImportTextsThatAreNotGbkExchangeFilesAreRefused) {
    QByteArray binary(65536, '\0');
    QRandomGenerator random(7);
    for (char& b : binary)
        b = char(random.bounded(256));
    const QByteArray oneLine(10 * 1024 * 1024, '1');
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8 with its byte-order mark", "\xef\xbb\xbf" + u("身份证号,姓名\r\n1,a\r\n").toUtf8()},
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

    // After a right header a 10 MB line is one entry like any other.
    QStringList ids;
    const ImportCount r = importText(ToGbk(u("身份证号,姓名\r\n")) + oneLine + ",a\r\n2,b\r\n", &ids);
    EXPECT_TRUE(r.structureOk);
    EXPECT_EQ(r.total, 2);
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[0].size(), oneLine.size());
    EXPECT_EQ(ids[1], QStringLiteral("2"));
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

} // namespace
