#pragma once

#include "FingerWindow.h"

/// The enrolment window: registers a finger of the holder of the last card and stores it as one
/// of the holder's two enrolled fingerprints; compares it with the card's fingerprint.
class TfingerCollectfrm : public TFingerWindow {
    Q_OBJECT
public:
    explicit TfingerCollectfrm(QWidget* parent = nullptr);

    std::vector<unsigned char> cardFeature;

    void Button2Click();
    void CompareWithCard();
    /// Keeps a freshly registered finger as one of the holder's two (files committed, database).
    void StoreStep();

protected:
    QPushButton* DetectionButton() const override { return Button4; }
    QList<QPushButton*> DeviceButtons() const override { return {Button2, Button4}; }
    quint8 PreselectedCode() const override { return cardCodes[0]; }
    void Registered() override { StoreStep(); }

private:
    /// With "采集时与证内指纹比对" on, a registered finger the card holds compared with the card's:
    /// false (said, nothing kept) when they do not match.
    bool MatchesTheCard();
};
