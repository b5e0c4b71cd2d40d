#pragma once

#include "VekIDCardAPI.h"

#include <QString>

#include <cstddef>

// The card record crosses the reader library's boundary as it stands: its size and offsets
// are part of the library's interface.
static_assert(sizeof(CardData) == 547, "CardData must be 547 bytes");
static_assert(offsetof(CardData, Name) == 0 && offsetof(CardData, Sex) == 32 && offsetof(CardData, Nation) == 38 &&
                  offsetof(CardData, Born) == 58 && offsetof(CardData, Address) == 76 &&
                  offsetof(CardData, IDCardNo) == 148 && offsetof(CardData, GrantDept) == 186 &&
                  offsetof(CardData, UsefulLifeBegin) == 218 && offsetof(CardData, UsefulLifeEnd) == 236 &&
                  offsetof(CardData, Reserved) == 254 && offsetof(CardData, PhotoFile) == 292,
              "CardData field offsets");

/// Trimmed text of a CardData field, decoded from GBK.
#define CARD_FIELD(card, field) FieldTrimmed((card).field, int(sizeof((card).field)))

/// The program's door to the card reader. Every operation opens the port, works and closes it again.
class CIDCard {
public:
    QString PortType;
    int Port = 0;
    QString StatusText;

    ::CardData CardData{};
    QString NewAddress[4];
    unsigned char CardFinger1 = 0;
    unsigned char CardFinger2 = 0;
    unsigned char StoredFinger1 = 0;
    unsigned char StoredFinger2 = 0;

    /// Clears the card, reads Config.ini, tests the port, searches when it does not answer, configures it.
    CIDCard();
    virtual ~CIDCard() = default;
    CIDCard(const CIDCard&) = delete;
    CIDCard& operator=(const CIDCard&) = delete;

    /// Reads Config.ini into PortType and Port; false when the file is missing or a value is bad.
    bool LoadPortConfig();
    /// Writes PortType and Port to Config.ini; a failure to write is ignored.
    void SavePortConfig();
    /// The port of an attached reader (also stored in Port, PortType, Config.ini), or -1.
    int FindReader();
    /// Opens and closes Port; the library's result of the open.
    int TestPort();
    /// TestPort; on success saves Config.ini and sets 115200 baud on a serial port.
    bool ConfigurePort();
    void SetBaudRate(unsigned int baud);
    void GetSAMID(QString& out);
    /// 0, or -1 when the port did not open.
    int SendSound(unsigned char code);
    int ControlLED(unsigned char code);
    void SetStatus(int code);

    /// One complete card read: 0, -1 when the reader is not reachable, -11 on an unexpected
    /// failure, otherwise the library's status. A failed read keeps the last card.
    int ReadCard();
    /// Reads the two finger codes of the card's fingerprint block; -1 when it holds fewer than 1024 bytes.
    int ParseCardFingerFile(const QString& path);

    /// Text of a reader status code.
    static QString StatusTextOf(int code);
    /// Path of Config.ini in the program folder.
    static QString ConfigPath();

private:
    int ReadCardSteps(char* fingerPath);
};
