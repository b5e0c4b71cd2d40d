// Stand-in for the card reader's vendor library, backed by the simulated reader in the
// state folder (see SimState.h). A real vendor library can replace it unchanged.

#include "VekIDCardAPI.h"

#include "FixedPaths.h"
#include "SimCard.h"
#include "SimState.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringEncoder>

#include <cstring>

namespace {

// The reader answers only at its own port, and only while it is attached.
bool answers(const sim::ReaderState& s, int port) {
    return s.attached && port == s.port;
}

constexpr int kNotReachable = 1;
constexpr int kNoCard = 128;
constexpr int kTransferError = -4;
constexpr int kPhotoError = -14;

// Paths cross the interface in the card's code page, GBK.
QByteArray gbkPath(const QString& path) {
    return QStringEncoder("GBK").encode(path);
}

QString photoPath() {
    return MapFixedPath(QStringLiteral("c:\\zp.bmp"));
}
QString fingerBlockPath() {
    return MapFixedPath(QStringLiteral("c:\\tmp_FP.wlt"));
}

// The file holds this card's bytes, or no file is left when the card has none: a file of the
// previous card must never pass for this one's.
bool putFile(const QString& path, bool present, const QByteArray& bytes) {
    if (path.isEmpty()) return false;
    if (present) return sim::writeFileAtomic(path, bytes);
    return !QFile::exists(path) || QFile::remove(path);
}

void copyText(char* dst, int width, const QByteArray& text) {
    std::memset(dst, 0, static_cast<size_t>(width));
    std::memcpy(dst, text.constData(), static_cast<size_t>(std::min<qsizetype>(text.size(), width - 1)));
}

} // namespace

extern "C" {

int Vek_FindReader(void) {
    sim::logEvent(QStringLiteral("find"));
    const sim::ReaderState s = sim::loadReader();
    return s.attached ? s.port : 0;
}

int Vek_OpenPort(int port) {
    return answers(sim::loadReader(), port) ? 0 : kNotReachable;
}

int Vek_ClosePort(int) {
    return 0;
}

int Vek_GetCOMBaud(int port, unsigned int* baud) {
    if (!answers(sim::loadReader(), port) || !baud) return kNotReachable;
    *baud = sim::loadSeen().baud;
    return 0;
}

int Vek_SetCOMBaud(int port, unsigned int currentBaud, unsigned int newBaud) {
    sim::logEvent(QStringLiteral("baud %1 %2 %3").arg(port).arg(currentBaud).arg(newBaud));
    if (!answers(sim::loadReader(), port)) return kNotReachable;
    sim::ReaderSeen seen = sim::loadSeen();
    seen.baud = newBaud;
    sim::saveSeen(seen);
    return 0;
}

int Vek_GetSAMIDToStr(int port, char* buffer, int) {
    const sim::ReaderState s = sim::loadReader();
    if (!answers(s, port) || !buffer) return kNotReachable;
    copyText(buffer, 200, s.sam.toLatin1());
    return 0;
}

int Vek_StartFindIDCard(int port, unsigned char* out, int) {
    const sim::ReaderState s = sim::loadReader();
    if (!answers(s, port)) return kNotReachable;
    // A card is found once per placement: lifting it and laying it again gives a new read.
    if (s.card.isEmpty() || sim::loadSeen().placement == s.placement) return kNoCard;
    if (out) std::memset(out, 0, 4);
    return 0;
}

int Vek_SelectIDCard(int port, unsigned char* out, int) {
    const sim::ReaderState s = sim::loadReader();
    if (!answers(s, port)) return kNotReachable;
    if (s.card.isEmpty()) return kNoCard + 1;
    if (out) std::memset(out, 0, 8);
    return 0;
}

int Vek_ReadFPMsg(int port, int, CardData* card, char* fpPath) {
    const sim::ReaderState s = sim::loadReader();
    if (!answers(s, port)) return kNotReachable;
    if (s.card.isEmpty() || !card) return kNoCard;
    const sim::SimCard sc = sim::loadCard(s.card);
    if (!sc.ok) return -4;
    if (sc.readError != 0) return sc.readError;

    // The files first: a read whose files could not be written fails as a whole and leaves
    // the caller's record as it was.
    const QString photo = photoPath();
    if (!putFile(photo, sc.hasPhoto, sc.photo)) return kPhotoError;
    const QString block = fingerBlockPath();
    if (!putFile(block, !sc.fingerBlock.isEmpty(), sc.fingerBlock)) return kTransferError;

    *card = sc.data;
    if (card->PhotoFile[0] == '\0') copyText(card->PhotoFile, sizeof card->PhotoFile, gbkPath(photo));
    if (fpPath) {
        std::memset(fpPath, 0, 256);
        if (!sc.fingerBlock.isEmpty()) copyText(fpPath, 256, gbkPath(block));
    }

    sim::ReaderSeen seen = sim::loadSeen();
    seen.placement = s.placement;
    sim::saveSeen(seen);
    return 0;
}

int Vek_ReadNewAppMsg(int port, unsigned char* buffer, int* length, int) {
    const sim::ReaderState s = sim::loadReader();
    if (!answers(s, port) || s.card.isEmpty() || !buffer) return kNotReachable;
    const sim::SimCard sc = sim::loadCard(s.card);
    std::memset(buffer, 0, 280);
    for (int seg = 0; seg < 2; ++seg) {
        const QString text = sc.newAddress[seg].left(35);
        for (int i = 0; i < text.size(); ++i) {
            const char16_t ch = text.at(i).unicode();
            buffer[70 * seg + 2 * i] = static_cast<unsigned char>(ch & 0xff);
            buffer[70 * seg + 2 * i + 1] = static_cast<unsigned char>(ch >> 8);
        }
    }
    if (length) *length = 280;
    return 0;
}

int Vek_USBHIDSendSound(int port, unsigned char code) {
    sim::logEvent(QStringLiteral("sound %1").arg(code));
    return answers(sim::loadReader(), port) ? 0 : kNotReachable;
}

int Vek_USBHIDControlLED(int port, unsigned char code) {
    sim::logEvent(QStringLiteral("led %1").arg(code));
    return answers(sim::loadReader(), port) ? 0 : kNotReachable;
}

} // extern "C"
