/*
 * Verification window built on TFingerWindow. When detection starts, it loads the holder's
 * enrolled feature and image for the selected finger. It then registers a live finger with the
 * base class's three-capture procedure and matches the current capture against the enrolled
 * feature. Its own captures go to a private temp folder, which the base class empties on reset and
 * on close.
 */
#include "FixedPaths.h"
#include "u_fingerCheck.h"

#include "FingerRules.h"
#include "ID_FPr.h"
#include "U_CardUse.h"
#include "U_Global.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
QString u(const char* s) {
    return QString::fromUtf8(s);
}
} // namespace

TfingerCheckfrm::TfingerCheckfrm(QWidget* parent)
    : TFingerWindow(parent, "fingerCheckfrm", QString::fromUtf8("库内指纹信息比对"), 1063, 1000) {
    Button5->setText(u("启动指纹检测(&Q)"));
    Button4->setText(u("指纹采集注册(&S)"));
    Button2->setText(u("库内指纹比对(&D)"));
    auto* standardCaption = new QLabel(u("标准指纹"), m_display);
    standardCaption->setGeometry(156, 218, 100, 20);
    Image6 = new QLabel(m_display);
    Image6->setObjectName(QStringLiteral("Image6"));
    Image6->setGeometry(156, 42, 137, 169);
    Image6->setFrameShape(QFrame::Box);
    Image6->setScaledContents(true);
    Label7->move(156, 20);
    connect(Button5, &QPushButton::clicked, this, &TfingerCheckfrm::ToggleDetection);
    connect(Button4, &QPushButton::clicked, this, &TfingerCheckfrm::Button4Click);
    connect(Button2, &QPushButton::clicked, this, &TfingerCheckfrm::CompareWithStandard);
    // This is sized once here, unlike the base buffers, which FormShow reallocates.
    standardFeature.assign(kFeatureBytes, 0);
}

void TfingerCheckfrm::DetectionStarted() {
    // The timer is paused while the enrolled files load, so no capture tick runs in between.
    Timer1->stop();
    const quint8 f = quint8(SelectedCode());
    // Only a stored finger has an enrolled file. For any other finger nothing is loaded, and
    // CompareWithStandard refuses the match.
    if (f == storedCodes[0] || f == storedCodes[1]) {
        Label7->setText(hand_cmb->currentText());
        const QString base = FingerFileBase(QString(), l_IDCard->text(), hand_cmb->currentText());
        QElapsedTimer clock;
        clock.start();
        std::fill(standardFeature.begin(), standardFeature.end(), 0);
        // This is cleared on each load so that an earlier missing file does not block a finger
        // whose file is present.
        m_standardMissing.clear();
        QImage picture = Image6->pixmap().toImage();
        const QString feature = base + QStringLiteral(")Raw.dat");
        const int r = LoadFingerData(feature, base + QStringLiteral(")Image.dat"), standardFeature.data(), picture);
        const qint64 ms = clock.elapsed();
        Image6->setPixmap(QPixmap::fromImage(picture));
        if (r < 0) {
            LogCode(u("标准指纹显示出错 返回值 "), r);
            // Without its feature the comparison would be against nothing and reject the owner.
            if (r == -1 || r == -2) {
                m_standardMissing = (QFileInfo::exists(feature) ? u("库内指纹文件无法读取：") : u("库内指纹文件缺失：")) +
                                    QDir::toNativeSeparators(feature);
                Log(m_standardMissing);
            }
        } else {
            Log(u("标准指纹显示成功 耗时 ") + QString::number(ms) + QStringLiteral(" ms"));
        }
    }
    Timer1->start();
}

// The result is never empty, so the base class always removes this window's capture files.
QString TfingerCheckfrm::CaptureFolder() const {
    const QString dir = PrivateTempDir();
    // Without a private folder the capture's files go nowhere rather than where others reach them.
    return dir.isEmpty() ? QStringLiteral("/nonexistent/") : dir + QLatin1Char('/');
}

void TfingerCheckfrm::Button4Click() {
    // A request counts only for the finger that detection was started with, which is recorded in
    // para.FingerCode.
    if (!detecting)
        Warn(u(kStartDetectionWarning));
    else if (SelectedCode() == para.FingerCode)
        storeRequested = true;
    else
        Warn(u(kNotCapturedWarning));
}

void TfingerCheckfrm::CompareWithStandard() {
    // The checks run in this order: a passed registration, the same finger, a stored finger, and a
    // readable enrolled file.
    if (!registered) {
        Warn(u(kNotRegisteredWarning));
        return;
    }
    if (SelectedCode() != para.FingerCode) {
        Warn(u(kNotCapturedWarning));
        return;
    }
    if (para.FingerCode != storedCodes[0] && para.FingerCode != storedCodes[1]) {
        Warn(storedCodes[0] == 0 && storedCodes[1] == 0
                 ? u("库内没有存储指纹，比对无效，请正确选择！")
                 : u("当前采集的指纹指位与库内存储的指纹指位不符，比对无效，请正确选择！"));
        return;
    }
    if (!m_standardMissing.isEmpty()) {
        Warn(m_standardMissing + u("，无法比对！"));
        return;
    }
    Timer1->stop();
    float similarity = 0;
    // currentImage holds the best of the three captures, made current during the registration
    // check.
    const int r = FP_ImageMatch(currentImage.data(), standardFeature.data(), &similarity);
    if (r < 0) {
        LogCode(u("比对指纹的特征数据失败 返回值 "), r);
        SendSound(35);
    } else {
        SendSound(similarity >= kMatchSimilarity ? 34 : 35);
        LogMatch(similarity);
    }
    Timer1->start();
}
