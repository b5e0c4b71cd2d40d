#pragma once

#include <QByteArray>
#include <QString>

// State of the simulated devices. It lives in a folder `simdevice-state/` next to the stand-in
// libraries (the tool `simdevice` itself takes the plain name), or in $TESSARO_SIMDEVICE_DIR.
// The libraries read it at every call and the `simdevice` tool changes it from another process.
//
// reader.ini  written by the tool:    attached, port, card, placement, sam
// seen.ini    written by the library: placement of the card read last, baud rate
// events.log  appended by the library: one line per reader call that leaves a trace

namespace sim {

QString stateDir();

struct ReaderState {
    bool attached = true;
    int port = 1001;
    QString card; // absolute path of the card file lying on the reader, empty when none
    qint64 placement = 0;
    QString sam = QStringLiteral("05.01-20240301-0001234567-3456789012");
};

ReaderState loadReader();
bool saveReader(const ReaderState& s);

struct ReaderSeen {
    qint64 placement = 0;
    unsigned baud = 9600;
};

ReaderSeen loadSeen();
void saveSeen(const ReaderSeen& s);

/// Appends one line to events.log.
void logEvent(const QString& line);

/// The scanner: the finger lying on it and switches that make single calls fail (for tests).
struct ScannerState {
    int finger = 0;     // finger code, 0 = no finger
    QString holder;     // whose finger; empty: the holder of the card on the reader
    bool other = false; // a finger of somebody else
    int quality = 80;
    bool failInit = false, failDesc = false, failEnd = false;
    int beginResult = 1; // what FP_Begin answers
};

ScannerState loadScanner();
bool saveScanner(const ScannerState& s);
/// The holder whose finger lies on the scanner.
QString scannerHolder(const ScannerState& s);
QStringList events();

/// Writes `data` to `path` through a temporary file, so readers never see half a file.
bool writeFileAtomic(const QString& path, const QByteArray& data);

} // namespace sim
