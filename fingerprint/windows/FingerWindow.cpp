/*
 * Base dialog that lays out both fingerprint windows and runs the capture loop they share. Showing
 * the window loads the card and stored finger codes, allocates the buffers and starts Timer1. The
 * first tick opens the scanner, and while detection is on each tick captures one image. Once
 * storeRequested is set, successful captures fill three slots, CheckRegistration scores them
 * through FingerRules, and CaptureStep saves the result and calls the Registered hook. Closing,
 * Esc and accept all reach FormClose, which frees the buffers, closes the device and removes
 * scratch files, once per show.
 */
#include "FingerWindow.h"

#include "Placement.h"
#include "FingerRules.h"
#include "ID_FPr.h"
#include "U_CardUse.h"
#include "U_CodeTable.h"
#include "U_Global.h"

#include <QFile>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QScrollBar>
#include <QTimer>

#include <cstring>

// These are defined with external linkage to match the extern declarations in the header, so the
// subclasses can show the same warnings.
const char* const kNotCapturedWarning = "当前选定的指位尚未采集，请点击 \"启动指纹检测\" 按钮采集指纹！";
const char* const kStartDetectionWarning = "必须启动指纹检测后，才能进行指纹采集存储";
const char* const kNotRegisteredWarning = "当前指纹采集尚未成功，比对无效，请点击 \"启动指纹检测\" 按钮采集指纹！";

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// A boxed 137×169 image that scales its pixmap to the frame, whatever the capture's size.
QLabel* picture(QWidget* parent, const char* name, int x, int y) {
    auto* l = Place(new QLabel(parent), name, x, y, 137, 169);
    l->setFrameShape(QFrame::Box);
    l->setScaledContents(true);
    return l;
}

QLineEdit* readOnly(QWidget* parent, const char* name, int x, int y, int width) {
    auto* e = Place(new QLineEdit(parent), name, x, y, width, 22);
    e->setReadOnly(true);
    return e;
}

// The label is owned by parent and not kept, because its text never changes.
void caption(QWidget* parent, const QString& text, int x, int y, int width = 80) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, width, 22);
}

} // namespace

TFingerWindow::TFingerWindow(QWidget* parent, const char* name, const QString& title, int width, int timerMs)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QLatin1String(name));
    setWindowTitle(title);
    // The height is fixed at 555 for every window and only the width varies; the status bar fills
    // the last 22 pixels.
    setFixedSize(width, 555);
    // The object is deleted after closing, so the tear-down in FormClose must finish within the
    // close itself.
    setAttribute(Qt::WA_DeleteOnClose);
    QFont font(u("宋体"));
    font.setPointSize(9);
    setFont(font);

    auto* slotGroup = Place(new QGroupBox(u("指纹采集"), this), "GroupBox1", 8, 8, 456, 300);
    const char* images[3] = {"Image2", "Image3", "Image4"};
    const char* edits[3] = {"Edit1", "Edit2", "Edit3"};
    // Slot i sits at x = 10 + 148·i, that is 10, 158 and 306, each 137 wide with an 11-pixel gap.
    for (int i = 0; i < 3; ++i) {
        m_slotImages[i] = picture(slotGroup, images[i], 10 + 148 * i, 24);
        caption(slotGroup, u("采集质量"), 10 + 148 * i, 200, 60);
        m_slotEdits[i] = readOnly(slotGroup, edits[i], 72 + 148 * i, 200, 75);
    }
    // The named members alias the same widgets as the slot arrays, which FillSlot and the
    // best-slot step index.
    Image2 = m_slotImages[0];
    Image3 = m_slotImages[1];
    Image4 = m_slotImages[2];
    Edit1 = m_slotEdits[0];
    Edit2 = m_slotEdits[1];
    Edit3 = m_slotEdits[2];
    caption(slotGroup, u("平均相似度"), 10, 232);
    Edit4 = readOnly(slotGroup, "Edit4", 90, 232, 80);
    caption(slotGroup, u("采集结论: "), 10, 264, 70);
    l_result = Place(new QLabel(slotGroup), "l_result", 80, 264, 366, 22);
    l_result->setStyleSheet(QStringLiteral("color: red;"));

    auto* person = Place(new QGroupBox(u("人员信息区"), this), "GroupBox2", 8, 316, 456, 150);
    caption(person, u("姓    名:"), 10, 24);
    l_Name = Place(new QLabel(person), "l_Name", 100, 24, 340, 22);
    caption(person, u("身份证号:"), 10, 54);
    l_IDCard = Place(new QLabel(person), "l_IDCard", 100, 54, 340, 22);
    caption(person, u("证内指纹信息:"), 10, 84, 90);
    l_cardFp = Place(new QLabel(person), "l_cardFp", 100, 84, 340, 22);
    caption(person, u("库内指纹信息:"), 10, 114, 90);
    l_savefp = Place(new QLabel(person), "l_savefp", 100, 114, 340, 22);

    const int extra = width - 1024; // the verification window's wider display group
    // With the verification window's width of 1063, extra is 39, so this group is 375 wide and the
    // log column starts at x 855.
    m_display = Place(new QGroupBox(u("指纹显示区"), this), "GroupBox3", 472, 8, 336 + extra, 360);
    Label8 = Place(new QLabel(u("采集指位"), m_display), "Label8", 10, 20, 137, 20);
    Image1 = picture(m_display, "Image1", 10, 42);
    caption(m_display, u("采集质量"), 10, 218, 60);
    e_quality = readOnly(m_display, "e_quality", 72, 218, 75);
    Label7 = Place(new QLabel(u("操作提示"), m_display), "Label7", 156 + extra, 20, 100, 20);

    m_operations = Place(new QGroupBox(u("操作区"), this), "GroupBox4", 472, 372, 336 + extra, 154);
    caption(m_operations, u("选择指位:"), 10, 22, 70);
    hand_cmb = Place(new QComboBox(m_operations), "hand_cmb", 80, 22, 170, 22);
    // Item index i stands for finger code 11 + i; SelectedCode and FormShow rely on that offset.
    for (int code = 11; code <= 20; ++code)
        hand_cmb->addItem(u(FingerName(code)));
    hand_cmb->setCurrentIndex(0);
    Button1 = Place(new QPushButton(u("硬件检测(&I)"), m_operations), "Button1", 10, 120, 118, 26);
    Button3 = Place(new QPushButton(u("操作返回(&R)"), m_operations), "Button3", 134, 120, 118, 26);
    Button2 = Place(new QPushButton(m_operations), "Button2", 134, 54, 118, 26);
    Button4 = Place(new QPushButton(m_operations), "Button4", 10, 54, 118, 26);
    Button5 = Place(new QPushButton(m_operations), "Button5", 10, 87, 242, 26);

    caption(this, u("操作提示信息"), 816 + extra, 8, 120);
    Memo1 = Place(new QPlainTextEdit(this), "Memo1", 816 + extra, 32, 200, 494);
    Memo1->setReadOnly(true);
    StatusBar1 = Place(new QStatusBar(this), "StatusBar1", 0, 533, width, 22);
    TwoPanelStatusBar(StatusBar1, 100);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(timerMs);
    connect(Timer1, &QTimer::timeout, this, &TFingerWindow::Timer1Timer);
    connect(Button1, &QPushButton::clicked, this, &TFingerWindow::DeviceInit);
    // Closing goes through closeEvent, and therefore through FormClose.
    connect(Button3, &QPushButton::clicked, this, &QDialog::close);
    CenterOnScreen(this);
}

void TFingerWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A spontaneous show, such as restoring from minimised, skips FormShow so that it does not
    // reset a capture under way.
    if (!e->spontaneous()) FormShow();
}

void TFingerWindow::closeEvent(QCloseEvent* e) {
    FormClose();
    QDialog::closeEvent(e);
}

void TFingerWindow::done(int result) {
    // When both this and closeEvent run, m_live turns the second FormClose into a no-op.
    FormClose();
    QDialog::done(result);
}

void TFingerWindow::FormShow() {
    // This is set first so that FormClose tears down only a window that was shown.
    m_live = true;
    const CardData card = CardUse ? CardUse->CardData : CardData{};
    l_Name->setText(CARD_FIELD(card, Name));
    l_IDCard->setText(CARD_FIELD(card, IDCardNo));
    // Without a card in use, the codes keep their earlier values, which are zero on a new window.
    if (CardUse) {
        cardCodes[0] = CardUse->CardFinger1;
        cardCodes[1] = CardUse->CardFinger2;
        storedCodes[0] = CardUse->StoredFinger1;
        storedCodes[1] = CardUse->StoredFinger2;
    }
    l_cardFp->setText(FingerLabelText(cardCodes[0], cardCodes[1]));
    ShowStoredLabels();
    scannerType = 0;
    channel = 0;
    // The scanner is opened by the first timer tick rather than here, so showing the window is not
    // held up by the device.
    initPending = true;
    timerBusy = false;
    detecting = false;
    currentImage.assign(kImageBufferBytes, 0);
    compressedImage.assign(kCompressBufferBytes, 0);
    for (auto* f : {&featureBuf, &featureBuf2, &featureBuf3})
        f->assign(kFeatureBytes, 0);
    for (auto& c : captureImage)
        c.assign(kImageBufferBytes, 0);
    Memo1->clear();
    Timer1->start();
    // A code outside 11–20, such as 0 when no finger is stored, leaves the current selection
    // unchanged.
    const quint8 preselected = PreselectedCode();
    if (preselected >= 11 && preselected <= 20) hand_cmb->setCurrentIndex(preselected - 11);
    // This runs after the preselection because the capture's file names are built from the
    // selected finger's text.
    ResetCapture();
}

void TFingerWindow::ShowStoredLabels() {
    l_savefp->setText(FingerLabelText(storedCodes[0], storedCodes[1]));
}

void TFingerWindow::FormClose() {
    if (!m_live) return;
    m_live = false;
    Timer1->stop();
    currentImage.clear();
    compressedImage.clear();
    featureBuf.clear();
    featureBuf2.clear();
    featureBuf3.clear();
    for (auto& c : captureImage)
        c.clear();
    FingerClose();
    if (CardUse) CardUse->ControlLED(255);
    // This uses para's file names, which the last ResetCapture set.
    RemoveScratchFiles();
}

void TFingerWindow::RemoveScratchFiles() {
    // Biometric data: a verification's capture stays no longer than the window.
    if (CaptureFolder().isEmpty()) return;
    for (const QString& f : {para.RawFile, para.ImageFile})
        if (!f.isEmpty()) QFile::remove(f);
}

void TFingerWindow::Log(const QString& line) {
    Memo1->appendPlainText(line);
    // The newest line stays in view, wherever the operator scrolled.
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TFingerWindow::LogCode(const QString& text, int code) {
    Log(text + QString::number(code));
}

QString TFingerWindow::SecondPanel() const {
    // This is the same panel that DeviceInit writes its hint into.
    return StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text();
}

int TFingerWindow::SelectedCode() const {
    return hand_cmb->currentIndex() + 11;
}

void TFingerWindow::Warn(const QString& text) {
    WarningBox(text);
}

void TFingerWindow::SendSound(quint8 code) {
    if (CardUse) CardUse->SendSound(code);
}

void TFingerWindow::Timer1Timer() {
    // timerBusy stops a tick from starting while an earlier one is still running. initPending is
    // cleared after DeviceInit, so only the first tick opens the device.
    if (timerBusy) return;
    timerBusy = true;
    if (initPending) {
        DeviceInit();
        initPending = false;
    }
    if (detecting) CaptureStep();
    timerBusy = false;
}

void TFingerWindow::DeviceInit() {
    // Closing first lets Button1 reopen a device that is already open.
    FingerClose();
    QElapsedTimer clock;
    clock.start();
    const int r = FingerOpen(scannerType, channel);
    const qint64 ms = clock.elapsed();
    auto* panel = StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"));
    if (r < 0) {
        LogCode(u("指纹仪初始化失败 返回值 "), r);
        panel->setText(u(" 提示：指纹仪初始化失败，请检查设备联接与驱动是否正常"));
        // Button1 is not among the verification window's DeviceButtons, so hardware detection
        // stays available there after a failure.
        for (QPushButton* b : DeviceButtons())
            b->setEnabled(false);
        return;
    }
    if (CardUse) CardUse->ControlLED(1);
    Log(u("指纹仪初始化成功! ") + QString::number(ms) + QStringLiteral(" ms"));
    panel->setText(u(" 提示：指纹仪初始化成功，可按操作说明进行指纹采集"));
    for (QPushButton* b : DeviceButtons())
        b->setEnabled(true);
}

void TFingerWindow::ShowVerdict(bool passed) {
    l_result->setStyleSheet(passed ? QStringLiteral("color: green;") : QStringLiteral("color: red;"));
}

void TFingerWindow::LogMatch(float similarity) {
    // The threshold is inclusive: 0.97 passes and 0.96 fails.
    Log(u("指纹比对结果：相似度 ") + QString::asprintf("%.2f", double(similarity)) +
        (similarity >= kMatchSimilarity ? u("，比对通过") : u("，比对未通过")));
}

void TFingerWindow::ResetCapture() {
    captureCount = 0;
    m_lastCapture = 0;
    captureQuality[0] = captureQuality[1] = captureQuality[2] = 0;
    bestIndex = 0;
    bestQuality = 0;
    for (QLabel* l : {Image2, Image3, Image4})
        l->clear();
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4})
        e->clear();
    l_result->clear();
    // para takes the current channel, scanner and selected finger, so a later change of finger
    // only counts after the next reset.
    para.Channel = quint8(channel);
    para.ScannerType = scannerType;
    para.FingerCode = quint8(SelectedCode());
    para.ImageWidth = kFingerWidth;
    para.ImageHeight = kFingerHeight;
    para.CompressRatio = 5;
    // This must run before the new names are assigned, or the previous capture's files would be
    // left behind.
    RemoveScratchFiles();
    const QString base = FingerFileBase(FilePrefix(), l_IDCard->text(), hand_cmb->currentText(), CaptureFolder());
    para.RawFile = base + QStringLiteral(")Raw.tmp");
    para.ImageFile = base + QStringLiteral(")Image.tmp");
    // A new capture invalidates the previous registration and any pending request to store.
    registered = false;
    storeRequested = false;
}

void TFingerWindow::ToggleDetection() {
    QPushButton* button = DetectionButton();
    // When stopping, the button offers to start again and finger selection is freed. When
    // starting, the capture is reset and DetectionStarted runs while detecting is still false,
    // because the flag is flipped only at the end.
    if (detecting) {
        button->setText(u("启动指纹检测(&Q)"));
        hand_cmb->setEnabled(true);
    } else {
        button->setText(u("暂停指纹检测(&Q)"));
        SendSound(quint8(SelectedCode()));
        hand_cmb->setEnabled(false);
        ResetCapture();
        DetectionStarted();
    }
    detecting = !detecting;
}

void TFingerWindow::FillSlot(int n) {
    // n is 1-based (1–3); the displayed capture and its quality are copied into slot n − 1.
    m_slotImages[n - 1]->setPixmap(Image1->pixmap());
    m_slotEdits[n - 1]->setText(e_quality->text());
    captureImage[n - 1] = currentImage;
    captureQuality[n - 1] = currentQuality;
    // Only the first n slots are compared; for example, after the second capture, qualities {60,
    // 72} give bestIndex 1.
    bestIndex = BestSlot(captureQuality, n);
    bestQuality = captureQuality[bestIndex];
    // The third image is painted at once because the registration check follows in the same tick,
    // before the event loop could draw it.
    if (n == 3) m_slotImages[2]->repaint();
}

int TFingerWindow::CheckRegistration(float& average) {
    // The compression similarity is used only for the pass test inside RegistrationCheck and is
    // dropped here.
    float compression = 0;
    return RegistrationCheck(
        captureQuality,
        [this](float& avg) {
            const int r = AverageSimilarity(captureImage[0].data(), captureImage[1].data(), captureImage[2].data(),
                                            para, featureBuf.data(), featureBuf2.data(), featureBuf3.data(), avg);
            if (r < 0) LogCode(u("计算平均相似度出错 返回值 "), r);
            return r;
        },
        [this] {
            // This makes the best slot the displayed and current image, so the compression
            // callback below works on the best capture.
            Image1->setPixmap(m_slotImages[bestIndex]->pixmap());
            e_quality->setText(m_slotEdits[bestIndex]->text());
            currentImage = captureImage[bestIndex];
        },
        [this](float& similarity) {
            return CompressAndCheck(currentImage.data(), captureImage[0].data(), featureBuf.data(), para,
                                    compressedImage.data(), similarity);
        },
        average, compression);
}

void TFingerWindow::CaptureStep() {
    currentQuality = 0;
    // The capture draws into a copy of the shown picture, which is then put back on Image1.
    QImage picture = Image1->pixmap().toImage();
    const int r = FingerCapture(currentImage.data(), picture, para, currentQuality);
    Image1->setPixmap(QPixmap::fromImage(picture));
    if (r == kNoFingerCode) {
        // An empty scanner answers every tick: one prompt until a finger is there, not a line a tick.
        if (m_lastCapture != r) Log(u("请将手指放在采集器上"));
        m_lastCapture = r;
        return;
    }
    if (r < 0) {
        // Other failures are logged once per distinct code, as recorded in m_lastCapture.
        if (m_lastCapture != r) LogCode(u("指纹图像采集显示出错 返回值 "), r);
        m_lastCapture = r;
        return;
    }
    m_lastCapture = r;
    e_quality->setText(QString::number(currentQuality));
    Label8->setText(hand_cmb->currentText());
    // storeRequested stays set after a capture, so one request fills the next slot on each
    // successful tick until all three are taken.
    if (storeRequested) {
        ++captureCount;
        FillSlot(captureCount);
    }
    if (captureCount < 3) return;
    // Detection is switched off here, which also re-enables the finger selection, before the check
    // runs.
    ToggleDetection();
    storeRequested = false;
    float average = 0;
    const int check = CheckRegistration(average);
    Edit4->setText(QString::asprintf("%5.2f", double(average)));
    const QString failed = u("本次采集未满足相关规程要求，指纹注册失败！");
    ShowVerdict(check == 0);
    // On failure the files are still written, but with a feature made from the zeroed buffer by
    // FP_GenFeatureFromEmpty1 in place of the captured one.
    if (check < 0) {
        l_result->setText(failed);
        Log(u("指纹注册失败：") + RegistrationFailure(check, captureQuality, average));
        SendSound(33);
        std::fill(featureBuf.begin(), featureBuf.end(), 0);
        FP_GenFeatureFromEmpty1(para.ScannerType, para.FingerCode, featureBuf.data());
        if (SaveFingerData(compressedImage.data(), featureBuf.data(), para) < 0) Log(u("存储指纹采集数据失败"));
        return;
    }
    // A passed check counts only once its data are saved; a failed save turns the verdict red
    // again.
    if (SaveFingerData(compressedImage.data(), featureBuf.data(), para) < 0) {
        ShowVerdict(false);
        l_result->setText(failed);
        Log(u("存储指纹采集数据失败"));
        SendSound(33);
        return;
    }
    Log(u("采集的指纹图像验证通过并保存成功"));
    SendSound(32);
    l_result->setText(u("本次采集满足相关规程要求，指纹注册成功！"));
    // The verification window's comparison requires registered to be set before it matches.
    registered = true;
    Registered();
}
