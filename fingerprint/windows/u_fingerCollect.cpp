#include "u_fingerCollect.h"

#include "FingerRules.h"
#include "U_CardUse.h"
#include "U_Global.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
QString u(const char* s) {
    return QString::fromUtf8(s);
}
} // namespace

TfingerCollectfrm::TfingerCollectfrm(QWidget* parent)
    : TFingerWindow(parent, "fingerCollectfrm", QString::fromUtf8("指纹信息采集"), 1024, 500) {
    Button4->setText(u("启动指纹检测(&Q)"));
    Button2->setText(u("指纹采集存储(&S)"));
    Button5->setText(u("证内指纹比对(&D)"));
    const char* lines[] = {"首先,确保指纹仪连接正常",  "其次，确保被采集人手指",   "已放置在指纹仪采集区。",
                           "选择指位，启动指纹检测。", "观察采集质量，视质量情况", "重新采集或保存指纹。系统",
                           "最多存储两组指纹信息。",   "若身份证内存有指纹，则优", "先选择证件内的指位指纹。"};
    int y = 44;
    for (const char* line : lines) {
        auto* l = new QLabel(u(line), m_display);
        l->setGeometry(156, y, 176, 18);
        l->setWordWrap(false);
        y += 19;
    }
    connect(Button4, &QPushButton::clicked, this, &TfingerCollectfrm::ToggleDetection);
    connect(Button2, &QPushButton::clicked, this, &TfingerCollectfrm::Button2Click);
    connect(Button5, &QPushButton::clicked, this, &TfingerCollectfrm::CompareWithCard);
    cardFeature.assign(kFeatureBytes, 0);
}

void TfingerCollectfrm::Button2Click() {
    if (SelectedCode() != para.FingerCode)
        Warn(u(kNotCapturedWarning));
    else if (detecting)
        storeRequested = true;
    else
        Warn(u(kStartDetectionWarning));
}

void TfingerCollectfrm::CompareWithCard() {
    Timer1->stop();
    struct Resume {
        QTimer* timer;
        ~Resume() { timer->start(); }
    } resume{Timer1};
    if (!registered) {
        Warn(u(kNotRegisteredWarning));
        return;
    }
    if (SelectedCode() != para.FingerCode) {
        Warn(u(kNotCapturedWarning));
        return;
    }
    if (para.FingerCode != cardCodes[0] && para.FingerCode != cardCodes[1]) {
        if (cardCodes[0] == 0 && cardCodes[1] == 0) {
            Warn(u("卡内没有存储指纹，比对无效，请正确选择！"));
        } else {
            Warn(u("当前采集的指纹指位与证内存储的指纹指位不符，比对无效，请正确选择！"));
            SendSound(35);
        }
        return;
    }
    float similarity = 0;
    const int r = MatchCardFeature(featureBuf.data(), cardFeature.data(),
                                   MapFixedPath(QStringLiteral("c:\\tmp_FP.wlt")), para.FingerCode, similarity);
    if (r < 0) {
        const char* text = r == -3   ? "比对证内指纹特征数据失败 返回值 "
                           : r == -2 ? "提取证内指纹特征数据失败(指位不符) 返回值 "
                                     : "提取证内指纹特征数据失败(内存错误) 返回值 ";
        LogCode(u(text), r);
        SendSound(35);
        return;
    }
    LogMatch(similarity);
    SendSound(similarity >= kMatchSimilarity ? 34 : 35);
}

bool TfingerCollectfrm::MatchesTheCard() {
    const quint8 f = para.FingerCode;
    if (!AlertPara.enrolCardCheck || f == 0 || (f != cardCodes[0] && f != cardCodes[1])) return true;
    float similarity = 0;
    const int r = MatchCardFeature(featureBuf.data(), cardFeature.data(), MapFixedPath(QStringLiteral("c:\\tmp_FP.wlt")),
                                   f, similarity);
    if (r >= 0) LogMatch(similarity);
    if (r >= 0 && similarity >= kMatchSimilarity) return true;
    if (r < 0) LogCode(u("比对证内指纹特征数据失败 返回值 "), r);
    SendSound(35);
    ShowVerdict(false);
    l_result->setText(u("与证内指纹比对未通过，指纹未保存！"));
    Warn(u("采集的") + hand_cmb->currentText() + u("指纹与证内指纹比对未通过，指纹未保存！"));
    return false;
}

void TfingerCollectfrm::StoreStep() {
    Timer1->stop();
    struct Resume {
        TfingerCollectfrm* w;
        ~Resume() {
            w->ShowStoredLabels();
            w->Timer1->start();
        }
    } resume{this};
    // With the desk's setting, a finger the card holds must be the card's before it is kept.
    if (!MatchesTheCard()) return;
    const quint8 f = quint8(SelectedCode());
    const int place = ChooseStorePlace(f, storedCodes[0], storedCodes[1], cardCodes[0], cardCodes[1],
                                       [](quint8 replaced) { return ConfirmBox(ReplaceQuestion(replaced)); });
    if (place == 0) {
        Warn(u("没有选择保存采集的指纹！"));
        return;
    }
    // The store is complete or nothing of it stays: the files are put in place first (an
    // enrolled pair of the same names kept aside), the database row is the commit point, and the
    // stored codes in memory follow the database only once it took the path.
    FingerFilesCommit files(para.RawFile, para.ImageFile);
    if (files.Commit() < 0) return; // a failed rename ends the step quietly, nothing changed
    try {
        if (CardUse) CardUse->SaveFingerPath(l_IDCard->text(), place, DatPath(para.RawFile).trimmed());
    } catch (const std::exception& e) {
        // The database refused the path (or has no row for the holder): the files go back to
        // what they were. Say so and keep working.
        files.Undo();
        ErrorBox(QString::fromUtf8(e.what()));
        return;
    }
    files.Keep();
    storedCodes[place - 1] = f;
    if (CardUse) (place == 1 ? CardUse->StoredFinger1 : CardUse->StoredFinger2) = f;
    Log(u("指纹数据已保存到数据库"));
}
