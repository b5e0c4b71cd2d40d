#include "Reports.h"

#include "U_Global.h"

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

constexpr qreal kThick = 0.8, kThin = 0.2;
const qreal kSeparators[] = {34.0, 61.0, 106.0};

ReportBand::Text text(qreal left, qreal top, qreal width, qreal height, const QString& t, qreal points = 10,
                      Qt::Alignment align = Qt::AlignLeft, bool bold = false, bool wrap = false) {
    return {QRectF(left, top, width, height), t, points, bold, align, wrap};
}

ReportBand header(qreal height, const char* title, qreal ruleAt) {
    ReportBand b;
    b.height = height;
    b.texts.push_back(text(70.1, 2.1, 0, 6, u(title), 14, Qt::AlignLeft, true));
    b.rules.push_back({QLineF(0, ruleAt, 190, ruleAt), kThick});
    return b;
}

ReportBand columns(const char* third, const char* fourth) {
    ReportBand b;
    b.height = 9.3;
    const struct {
        qreal left;
        QString caption;
    } captions[] = {{8.7, u("身份证号")}, {42.6, u("姓 名")}, {76.2, u(third)}, {140.2, u(fourth)}};
    for (const auto& c : captions)
        b.texts.push_back(text(c.left, 2, 0, 4.5, c.caption));
    b.rules.push_back({QLineF(0, 8.1, 190, 8.1), kThick});
    for (qreal x : kSeparators)
        b.rules.push_back({QLineF(x, 0, x, b.height), kThin});
    return b;
}

ReportBand row(const QString& id, const QString& name, const QString& third, const QString& fourth) {
    ReportBand b;
    b.height = 4.8;
    b.texts.push_back(text(1.1, 0, 32.0, 3.4, id, 9, Qt::AlignHCenter, false, true));
    b.texts.push_back(text(34.1, 0, 25.9, 3.4, name, 9, Qt::AlignHCenter, false, true));
    b.texts.push_back(text(62.4, 0, 42.3, 3.4, third, 9, Qt::AlignHCenter, false, true));
    b.texts.push_back(text(107.7, 0, 80.7, 3.4, fourth, 9, Qt::AlignLeft, false, true));
    b.rules.push_back({QLineF(0, 4.1, 190, 4.1), kThin});
    for (qreal x : kSeparators)
        b.rules.push_back({QLineF(x, 0, x, b.height), kThin});
    return b;
}

ReportBand footer(const QDateTime& printed, qreal di) {
    ReportBand b;
    b.height = 6.1;
    b.texts.push_back(text(4.8, 1.3, 0, 4.5, u("制表时间：")));
    b.texts.push_back(text(28.0, 1.3, 0, 4.5, printed.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    b.texts.push_back(text(di, 1.3, 0, 4.5, u("第")));
    b.texts.push_back(text(di + 5.1, 1.3, 11.1, 4.5, QStringLiteral("{page}"), 10, Qt::AlignHCenter));
    b.texts.push_back(text(di + 16.4, 1.3, 0, 4.5, u("页")));
    return b;
}

} // namespace

BandedReport ReadLogReport(const ReadLogResult& result, const QDate& begin, const QDate& end,
                           const QDateTime& printed, const PersonMask& mask) {
    BandedReport r;
    r.jobName = u("Tessaro 二代证刷卡流水明细表");
    r.pageHeader = header(17.7, "二代证刷卡流水明细表", 16.8);
    r.pageHeader.texts.push_back(text(4.2, 11.6, 0, 4.5, u("起止日期：")));
    r.pageHeader.texts.push_back(text(25.9, 11.6, 0, 4.5, DateToStr(begin) + QStringLiteral(" -- ") + DateToStr(end)));
    r.columnHeader = columns("刷卡时间", "住 址");
    r.pageFooter = footer(printed, 155.0);
    r.rows = result.size();
    r.detail = [&result, mask](int i) {
        const ReadLogRow& read = result.row(i);
        return row(mask.id(read.holder.idcardno), mask.name(read.holder.name), ReadLogResult::TimeText(read.readtime),
                   read.holder.address);
    };
    r.printIfEmpty = true;
    return r;
}

BandedReport BlackListReport(int rows, const BlackEntryAt& entry, const QDateTime& printed, const PersonMask& mask) {
    BandedReport r;
    r.jobName = u("Tessaro 二代证黑名单明细表");
    r.pageHeader = header(12.4, "二代证黑名单明细表", 11.8);
    r.columnHeader = columns("设置时间", "备 注");
    r.pageFooter = footer(printed, 152.9);
    r.rows = rows;
    r.detail = [entry, mask](int i) {
        const BlackEntry e = entry(i);
        return row(mask.id(e.idcardno), mask.name(e.name), e.setTime, e.reserve);
    };
    r.printIfEmpty = false;
    return r;
}
