#pragma once

#include "FingerWindow.h"

/// The verification window: registers a live finger and compares it with the holder's enrolled
/// fingerprint of that finger. Never writes to the database or to enrolled files.
class TfingerCheckfrm : public TFingerWindow {
    Q_OBJECT
public:
    explicit TfingerCheckfrm(QWidget* parent = nullptr);

    QLabel* Image6;
    std::vector<unsigned char> standardFeature;

    void Button4Click();
    void CompareWithStandard();

protected:
    QPushButton* DetectionButton() const override { return Button5; }
    QList<QPushButton*> DeviceButtons() const override { return {Button2, Button4, Button5}; }
    QString FilePrefix() const override { return QStringLiteral("ls"); }
    QString CaptureFolder() const override;
    quint8 PreselectedCode() const override { return storedCodes[0]; }
    void DetectionStarted() override;

private:
    QString m_standardMissing; ///< what is wrong with the enrolled file, when it cannot be compared with
};
