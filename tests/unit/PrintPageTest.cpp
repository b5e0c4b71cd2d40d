/*
 * Checks the card print page. SplitAddress breaks a GBK address into three byte lines,
 * NormaliseDates and PeriodText turn the card's dates into the validity text, and FillPage turns a
 * fixed-width CardPrintRecord and a print mode into a PageContent. Trep_testfrm lays that content
 * out and renders it to an image or a PDF. Records are built by writing GBK bytes into each field,
 * and the layout tests measure the share of dark pixels in millimetre boxes of the rendered image
 * to find each element.
 */
#include "PageFill.h"
#include "TestSupport.h"
#include "U_Global.h"
#include "rep_testpas.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Zero-fills the field, then copies at most width bytes: a shorter text stays NUL-terminated, a
// longer one is cut, and one of exactly width bytes has no NUL.
void put(char* field, int width, const QByteArray& bytes) {
    std::memset(field, 0, size_t(width));
    std::memcpy(field, bytes.constData(), size_t(qMin<qsizetype>(width, bytes.size())));
}
// sizeof the array member gives the field's width, and the text is converted to GBK before it is
// stored.
#define PUT(r, field, text) put((r).field, int(sizeof((r).field)), ToGbk(text))

CardPrintRecord record(const QString& photo) {
    CardPrintRecord r{};
    // The name has spaces at both ends, and FillPage is expected to give it back trimmed.
    PUT(r, Name, u(" 张三 "));
    PUT(r, Sex, QStringLiteral("1"));
    PUT(r, Nation, QStringLiteral("01"));
    PUT(r, Born, QStringLiteral("19800102"));
    PUT(r, Address, u("北京市海淀区中关村大街1号"));
    PUT(r, IDCardNo, QStringLiteral("110108198001020014"));
    PUT(r, GrantDept, u("北京市公安局海淀分局"));
    PUT(r, UsefulLifeBegin, QStringLiteral("20100101"));
    PUT(r, UsefulLifeEnd, QStringLiteral("20300101"));
    PUT(r, PhotoFile, photo);
    return r;
}

TEST(AddressSplit, TwentyTwoBytesALineTwentyThreeToKeepACharacterWhole) {
    const QByteArray han = ToGbk(u("汉")); // two bytes
    // Each case gives the expected byte length of each line. A line takes 22 bytes, or 23 when
    // byte 23 completes a character begun at byte 22, and the third line takes all that is left:
    // 70 bytes give 22, 22 and 26.
    const struct {
        const char* what;
        QByteArray text;
        int first, second, third;
    } cases[] = {
        {"empty", {}, 0, 0, 0},
        {"22 bytes on one line", han.repeated(11), 22, 0, 0},
        {"23 bytes, bytes 22-23 one character", QByteArray("a") + han.repeated(11), 23, 0, 0},
        {"23 bytes, byte 23 a character of its own", han.repeated(11) + "b", 22, 1, 0},
        {"44 bytes", han.repeated(22), 22, 22, 0},
        {"45 bytes, 23 on the first line", QByteArray("a") + han.repeated(22), 23, 22, 0},
        {"45 bytes of single bytes", QByteArray(45, 'x'), 22, 22, 1},
        {"46 bytes, 23 and 22", QByteArray("a") + han.repeated(22) + "c", 23, 22, 1},
        {"47 bytes, second line keeps a character whole",
         QByteArray("a") + han.repeated(11) + "b" + han.repeated(11) + "c", 23, 23, 1},
        {"over 66 bytes", han.repeated(35), 22, 22, 26},
    };
    for (const auto& c : cases) {
        const AddressLines lines = SplitAddress(c.text);
        EXPECT_EQ(lines.line[0].size(), c.first) << c.what;
        EXPECT_EQ(lines.line[1].size(), c.second) << c.what;
        EXPECT_EQ(lines.line[2].size(), c.third) << c.what;
        // Joined again, the three lines give back the input, so nothing is dropped or doubled at a
        // split.
        EXPECT_EQ(lines.line[0] + lines.line[1] + lines.line[2], c.text) << c.what;
        // A line that decodes with no replacement character ends on a whole character.
        for (const QByteArray& l : lines.line)
            EXPECT_FALSE(FromGbk(l).contains(QChar::ReplacementCharacter)) << c.what << " splits a character";
    }
}

TEST(PageDates, SeparatorsAreTakenOutAndThePeriodWritten) {
    const struct {
        // Begin and end become yyyy.MM.dd joined by a dash, whatever separators they had; an end
        // of 长期 stays as text, and the short last case still yields the dots and dash around empty
        // pieces.
        const char *begin, *end, *birth, *period, *year;
    } cases[] = {
        {"20100101", "20300101", "19800102", "2010.01.01-2030.01.01", "1980"},
        {"2010-01-01", "2030-01-01", "1980-01-02", "2010.01.01-2030.01.01", "1980"},
        {"2010.01.01", "2030.01.01", "1980.01.02", "2010.01.01-2030.01.01", "1980"},
        {"20100101", "长期", "19800102", "2010.01.01-长期", "1980"},
        {"2010-01-01", "长期", "1980-01-02", "2010.01.01-长期", "1980"},
        {"2010", "", "", "2010..-..", ""},
    };
    for (const auto& c : cases) {
        const CardDates d = NormaliseDates(u(c.begin), u(c.end), u(c.birth));
        EXPECT_EQ(PeriodText(d), u(c.period)) << c.begin;
        EXPECT_EQ(d.birth.left(4), u(c.year)) << c.begin;
    }
}

class Page : public ::testing::Test {
protected:
    TempProgramFolder folder;
    QString photo = QStringLiteral(SIMCARDS_DIR "/zhangwei.bmp");
};

TEST_F(Page, ModesDecideTheResultLineAndTheOutput) {
    const struct {
        int mode;
        bool shown;
        const char* value;
        PageOutput output;
    } cases[] = {{0, false, "", PageOutput::Preview},      {1, false, "", PageOutput::Print},
                 {2, true, "不合格", PageOutput::Preview}, {3, true, "合格", PageOutput::Preview},
                 {4, true, "合格", PageOutput::Print},     {5, true, "合格", PageOutput::Print},
                 {6, false, "", PageOutput::Image},        {7, false, "", PageOutput::Preview},
                 {255, false, "", PageOutput::Preview}};
    // Modes 2 to 5 show the result line, 不合格 for 2 and 合格 for the rest. Modes 1, 4 and 5 print, 6
    // makes an image, and every other mode in the table previews, 7 and 255 included.
    for (const auto& c : cases) {
        PageContent page;
        ASSERT_TRUE(FillPage(record(photo), quint8(c.mode), page, nullptr)) << c.mode;
        EXPECT_EQ(page.resultVisible, c.shown) << c.mode;
        EXPECT_EQ(page.result, c.shown ? u("联网核查结果：") : QString()) << c.mode;
        EXPECT_EQ(page.resultVal, u(c.value)) << c.mode;
        EXPECT_EQ(OutputOf(quint8(c.mode)), c.output) << c.mode;
    }
}

TEST_F(Page, FillsEveryTextFromTheRecord) {
    CardPrintRecord r = record(photo);
    PUT(r, UsefulLifeEnd, u("长期"));
    PageContent page;
    ASSERT_TRUE(FillPage(r, 0, page, nullptr));
    EXPECT_EQ(page.name, u("张三"));
    // Sex code 1 and nation code 01 read as 男 and 汉.
    EXPECT_EQ(page.sex, u("男"));
    EXPECT_EQ(page.nation, u("汉"));
    EXPECT_EQ(page.year + page.month + page.date, QStringLiteral("19800102"));
    // The address is 11 two-byte characters followed by 1号, so the split comes after 22 bytes.
    EXPECT_EQ(page.address[0], u("北京市海淀区中关村大街"));
    EXPECT_EQ(page.address[1], u("1号"));
    EXPECT_EQ(page.cardno, QStringLiteral("110108198001020014"));
    EXPECT_EQ(page.dept, u("北京市公安局海淀分局"));
    EXPECT_EQ(page.period, u("2010.01.01-长期"));
    EXPECT_EQ(QDateTime::fromString(page.print, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid(), true);
    // The photo is expected to be transparent at (5, 5), the point read as backdrop in the
    // rendering test.
    EXPECT_EQ(page.photo.pixelColor(5, 5).alpha(), 0);
}

TEST_F(Page, CodesOutsideTheTablesGiveEmptyTextAndBadInputFails) {
    CardPrintRecord r = record(photo);
    // Codes outside the sex and nation tables only leave those texts empty, and FillPage still
    // succeeds.
    PUT(r, Sex, QStringLiteral("9"));
    PUT(r, Nation, QStringLiteral("101"));
    PageContent page;
    ASSERT_TRUE(FillPage(r, 0, page, nullptr));
    EXPECT_TRUE(page.sex.isEmpty());
    EXPECT_TRUE(page.nation.isEmpty());
    std::memset(r.Sex, 'A', sizeof r.Sex); // no NUL, not a number
    QString why;
    EXPECT_FALSE(FillPage(r, 0, page, &why));
    r = record(folder.file(QStringLiteral("missing.bmp")));
    EXPECT_FALSE(FillPage(r, 0, page, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("missing.bmp")));
    // A file that starts like a BMP but holds no picture fails just as a missing one does.
    WriteFile(folder.file(QStringLiteral("fake.bmp")), "BM not really");
    r = record(folder.file(QStringLiteral("fake.bmp")));
    EXPECT_FALSE(FillPage(r, 0, page, &why));
}

// Share of dark pixels in a box given in millimetres on a 10 px/mm page image.
double ink(const QImage& page, const QRectF& mm) {
    // Millimetres become pixels by multiplying by 10 and truncating, so a box under 0.1 mm counts
    // no pixels and gives 0.
    int dark = 0, all = 0;
    for (int y = int(mm.top() * 10); y < int(mm.bottom() * 10); ++y)
        for (int x = int(mm.left() * 10); x < int(mm.right() * 10); ++x, ++all)
            dark += qGray(page.pixel(x, y)) < 128;
    return all ? double(dark) / all : 0;
}

TEST_F(Page, RendersTheElementsWhereTheyBelong) {
    Trep_testfrm form;
    PageContent content;
    ASSERT_TRUE(FillPage(record(photo), 0, content, nullptr));
    form.Fill(content);
    const QImage page = form.RenderImage();
    // 2100 x 2970 pixels is a 210 x 297 mm page at 10 px/mm.
    EXPECT_EQ(page.size(), QSize(2100, 2970));
    // Title, rule and print time in the page header (band at 10 mm, left margin 10 mm).
    EXPECT_GT(ink(page, QRectF(82, 24.8, 30, 8)), 0.05);
    // The rule is a strip 0.6 mm high, so more than half of it must be dark.
    EXPECT_GT(ink(page, QRectF(20, 48.4, 170, 0.6)), 0.5);
    EXPECT_GT(ink(page, QRectF(160, 42.8, 20, 3.5)), 0.03);
    // The name just right of its caption on the portrait side.
    EXPECT_GT(ink(page, QRectF(38, 70.6, 6, 3)), 0.03);
    // With the result line hidden the space below the cards is white.
    EXPECT_EQ(ink(page, QRectF(68.5, 127.2, 80, 7.9)), 0.0);
    // The photo's backdrop lets the card picture through: its corner shows the card, not the backdrop.
    const QColor corner = page.pixelColor(int((10 + 64.8 + 0.3) * 10), int((61.6 + 8.2 + 0.3) * 10));
    // The corner point lies 0.3 mm inside the photo box, whose top-left corner is at 74.8 x 69.8
    // mm; the backdrop colour is read from the source photo at (5, 5).
    const QColor backdrop = QImage(photo).pixelColor(5, 5);
    EXPECT_NE(corner.rgb(), backdrop.rgb());
    // The photo itself fills its 23 x 27 mm box: the face's colour at its centre.
    EXPECT_GT(ink(page, QRectF(10 + 64.8, 61.6 + 8.2, 23, 27)), 0.01);

    PageContent shown;
    ASSERT_TRUE(FillPage(record(photo), 3, shown, nullptr));
    form.Fill(shown);
    // Mode 3 shows the result line, so the box that was white before now holds ink.
    EXPECT_GT(ink(form.RenderImage(), QRectF(68.5, 127.2, 80, 7.9)), 0.05);
}

TEST_F(Page, LongTextsGrowRightwards) {
    Trep_testfrm form;
    PageContent content;
    ASSERT_TRUE(FillPage(record(photo), 0, content, nullptr));
    content.nation = u("外国血统外国血统");
    // The measured box starts 8 mm into the nation text, beyond its 6.6 mm, so ink there means the
    // text was not cut at its width.
    form.Fill(content);
    // The nation starts at 45 mm in the band and runs past its 6.6 mm design width.
    EXPECT_GT(ink(form.RenderImage(), QRectF(10 + 45 + 8, 61.6 + 14.6, 10, 3.4)), 0.03);
}

TEST_F(Page, PrintsToPdfWithoutAPrinter) {
    Trep_testfrm form;
    PageContent content;
    ASSERT_TRUE(FillPage(record(photo), 4, content, nullptr));
    form.Fill(content);
    const QString pdf = folder.file(QStringLiteral("page.pdf"));
    QString why;
    ASSERT_TRUE(form.PrintToPdf(pdf, &why)) << why.toStdString();
    const QByteArray bytes = ReadFile(pdf);
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // Three spellings of the page object's type are counted, to allow for whatever follows /Type
    // /Page in the writer's output; exactly one page is expected, and /Pages matches none of them.
    EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page>>") + bytes.count("/Type /Page "), 1);
}

} // namespace
