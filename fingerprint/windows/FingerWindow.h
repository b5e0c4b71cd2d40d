#pragma once

#include "FingerHead.h"

#include <QDialog>
#include <QImage>

#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;

/// The capture procedure both fingerprint windows share: device initialisation, detection,
/// three-capture registration and its outcome. The enrolment and verification windows differ
/// in a few places, given by the virtual hooks.
class TFingerWindow : public QDialog {
    Q_OBJECT
public:
    // Controls
    QLabel *Image1, *Image2, *Image3, *Image4, *Label7, *Label8, *l_result, *l_Name, *l_IDCard, *l_cardFp, *l_savefp;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *e_quality;
    QComboBox* hand_cmb;
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5;
    QPlainTextEdit* Memo1;
    QStatusBar* StatusBar1;
    QTimer* Timer1;

    // State
    quint8 storedCodes[2] = {0, 0};
    quint8 cardCodes[2] = {0, 0};
    quint8 scannerType = 0;
    qint32 channel = 0;
    TFingerPara para;
    bool initPending = false, timerBusy = false, detecting = false, storeRequested = false, registered = false;
    int captureCount = 0;
    int captureQuality[3] = {0, 0, 0};
    int bestIndex = 0, bestQuality = 0;
    quint8 currentQuality = 0;

    void Timer1Timer();
    void DeviceInit();
    void ResetCapture();
    void ToggleDetection();
    void CaptureStep();
    /// The window's log: a line of text.
    void Log(const QString& line);
    /// The log line of a failure: text, "返回值", code.
    void LogCode(const QString& text, int code);
    /// The log line of a comparison: the similarity and whether it passed.
    void LogMatch(float similarity);
    /// 采集结论 in green when the registration passed, red when it failed.
    void ShowVerdict(bool passed);
    QString SecondPanel() const;
    int SelectedCode() const;

    /// Buffers (allocated on show, freed on close).
    std::vector<unsigned char> currentImage, compressedImage, featureBuf, featureBuf2, featureBuf3;
    std::vector<unsigned char> captureImage[3];

protected:
    TFingerWindow(QWidget* parent, const char* name, const QString& caption, int width, int timerMs);
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    /// Every way a dialog ends without a close event (Esc, reject, accept) runs the tear-down too.
    void done(int result) override;

    /// The detection button of this window.
    virtual QPushButton* DetectionButton() const = 0;
    /// The buttons that follow the device's state.
    virtual QList<QPushButton*> DeviceButtons() const = 0;
    /// "ls" for the verification window's own captures.
    virtual QString FilePrefix() const { return QString(); }
    /// Where a capture's files go, ending in a separator: the finger folder (empty), or for the
    /// verification window's captures the private temp folder, where they are removed again.
    virtual QString CaptureFolder() const { return QString(); }
    /// Removes the files of the last capture when they went to the private temp folder.
    void RemoveScratchFiles();
    /// The finger selected on show: the card's or the first stored one.
    virtual quint8 PreselectedCode() const = 0;
    /// After a registration passed and its files were written.
    virtual void Registered() {}
    /// Detection has just started (the verification window loads the standard then).
    virtual void DetectionStarted() {}

    void FormShow();
    void FormClose();
    void ShowStoredLabels();
    void Warn(const QString& text);
    void SendSound(quint8 code);

    QGroupBox* m_display;
    QGroupBox* m_operations;

private:
    int m_lastCapture = 0; ///< the last capture's result, so that a repeated failure is logged once
    void FillSlot(int n);
    int CheckRegistration(float& average);
    QLabel* m_slotImages[3];
    QLineEdit* m_slotEdits[3];
    /// Shown and not yet torn down: the tear-down runs once, whichever way the window ends.
    bool m_live = false;
};

extern const char* const kNotCapturedWarning;
extern const char* const kStartDetectionWarning;
extern const char* const kNotRegisteredWarning;
