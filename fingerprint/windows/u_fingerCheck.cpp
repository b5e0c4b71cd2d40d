#include "FixedPaths.h"
#include "u_fingerCheck.h"

#include "FingerRules.h"
#include "ID_FPr.h"
#include "U_CardUse.h"
#include "U_Global.h"

#include <QComboBox>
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
    standardFeature.assign(kFeatureBytes, 0);
}

void TfingerCheckfrm::DetectionStarted() {
    Timer1->stop();
    const quint8 f = quint8(SelectedCode());
    if (f == storedCodes[0] || f == storedCodes[1]) {
        Label7->setText(hand_cmb->currentText());
        const QString base = FingerFileBase(QString(), l_IDCard->text(), hand_cmb->currentText());
        QElapsedTimer clock;
        clock.start();
        std::fill(standardFeature.begin(), standardFeature.end(), 0);
        QImage picture = Image6->pixmap().toImage();
        const int r = LoadFingerData(base + QStringLiteral(")Raw.dat"), base + QStringLiteral(")Image.dat"),
                                     standardFeature.data(), picture);
        const qint64 ms = clock.elapsed();
        Image6->setPixmap(QPixmap::fromImage(picture));
        if (r < 0)
            LogCode(u("标准指纹显示出错 返回值 "), r);
        else
            Log(u("标准指纹显示成功 耗时 ") + QString::number(ms) + QStringLiteral(" ms"));
    }
    Timer1->start();
}

QString TfingerCheckfrm::CaptureFolder() const {
    const QString dir = PrivateTempDir();
    // Without a private folder the capture's files go nowhere rather than where others reach them.
    return dir.isEmpty() ? QStringLiteral("/nonexistent/") : dir + QLatin1Char('/');
}

void TfingerCheckfrm::Button4Click() {
    if (!detecting)
        Warn(u(kStartDetectionWarning));
    else if (SelectedCode() == para.FingerCode)
        storeRequested = true;
    else
        Warn(u(kNotCapturedWarning));
}

void TfingerCheckfrm::CompareWithStandard() {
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
    Timer1->stop();
    float similarity = 0;
    const int r = FP_ImageMatch(currentImage.data(), standardFeature.data(), &similarity);
    if (r < 0) {
        LogCode(u("比对指纹的特征数据失败 返回值 "), r);
        SendSound(35);
    } else {
        SendSound(similarity >= 0.97f ? 34 : 35);
        Log(u("指纹比对结果：相似度 ") + QString::asprintf("%.2f", double(similarity)));
    }
    Timer1->start();
}
