// simdevice: lays cards and fingers on the simulated devices while the program runs.

#include "SimCard.h"
#include "SimState.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

// Prints the command summary and returns 2, the exit status for any malformed command line.
int usage() {
    std::fprintf(stderr, "usage: simdevice [--dir STATEDIR] COMMAND\n"
                         "  place CARDFILE      lay a card on the reader (each placement is read once)\n"
                         "  remove              lift the card off the reader\n"
                         "  unplug              detach the reader\n"
                         "  plug [--port N]     attach the reader, answering at port N (default 1001)\n"
                         "  finger CODE [--holder IDNUMBER|--other] [--quality N]\n"
                         "                      lay a finger (code 11-20) on the scanner: by default the finger\n"
                         "                      of the holder of the card on the reader, quality 80 of 100\n"
                         "  finger none         lift the finger off the scanner\n"
                         "  status              show the state of the devices\n"
                         "  portrait ID FILE    draw the portrait of an ID number into a 24-bit BMP file\n");
    return 2;
}

void print(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
}

// Writes the reader state and turns a failed write into exit status 1, naming the state directory.
int save(const sim::ReaderState& s) {
    if (!sim::saveReader(s)) {
        std::fprintf(stderr, "simdevice: cannot write the state in %s\n", sim::stateDir().toUtf8().constData());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // --dir is recognised only as the first two arguments and is put in the environment before the
    // first state load; anywhere after the command it makes the arguments a usage error.
    if (args.size() >= 2 && args[0] == QLatin1String("--dir")) {
        qputenv("TESSARO_SIMDEVICE_DIR", QFile::encodeName(args[1]));
        args = args.mid(2);
    }
    if (args.isEmpty()) return usage();
    const QString cmd = args.takeFirst();
    // The reader state is loaded up front for every command, so each command changes only its own
    // fields and saves the rest unchanged.
    sim::ReaderState s = sim::loadReader();

    // The card file is parsed first, so a file that cannot be opened leaves the state untouched
    // and exits with 1.
    if (cmd == QLatin1String("place") && args.size() == 1) {
        const QFileInfo fi(args[0]);
        const sim::SimCard card = sim::loadCard(fi.absoluteFilePath());
        if (!card.ok) {
            std::fprintf(stderr, "simdevice: %s\n", card.error.toUtf8().constData());
            return 1;
        }
        // The absolute path is stored so the path does not depend on the directory simdevice ran
        // in.
        s.card = fi.absoluteFilePath();
        // Raised at every placement, even of the same file, so each place gives a new count.
        ++s.placement;
        return save(s);
    }
    // Only the card is cleared; the attachment, port and placement count stay as they were.
    if (cmd == QLatin1String("remove") && args.isEmpty()) {
        s.card.clear();
        return save(s);
    }
    if (cmd == QLatin1String("unplug") && args.isEmpty()) {
        s.attached = false;
        return save(s);
    }
    // plug alone uses port 1001; "--port N" needs a positive number, and any other arguments are a
    // usage error.
    if (cmd == QLatin1String("plug")) {
        int port = 1001;
        if (args.size() == 2 && args[0] == QLatin1String("--port")) {
            bool ok = false;
            port = args[1].toInt(&ok);
            if (!ok || port <= 0) return usage();
        } else if (!args.isEmpty()) {
            return usage();
        }
        s.attached = true;
        s.port = port;
        return save(s);
    }
    if (cmd == QLatin1String("finger") && !args.isEmpty()) {
        // The scanner has its own state, loaded here rather than with the reader's.
        sim::ScannerState f = sim::loadScanner();
        if (args[0] == QLatin1String("none")) {
            if (args.size() != 1) return usage();
            // "none" changes only the finger, leaving holder, other and quality as they were.
            f.finger = 0;
        } else {
            bool ok = false;
            const int code = args.takeFirst().toInt(&ok);
            if (!ok || code < 11 || code > 20) return usage();
            f.finger = code;
            // A new finger resets holder, other and quality, so options from an earlier finger
            // command do not carry over.
            f.holder.clear();
            f.other = false;
            f.quality = 80;
            // Options may come in any order; a repeated option overrides the earlier one.
            while (!args.isEmpty()) {
                const QString opt = args.takeFirst();
                if (opt == QLatin1String("--other"))
                    f.other = true;
                else if (opt == QLatin1String("--holder") && !args.isEmpty())
                    f.holder = args.takeFirst();
                else if (opt == QLatin1String("--quality") && !args.isEmpty())
                    f.quality = args.takeFirst().toInt(&ok);
                else
                    return usage();
                // Only --quality can clear ok; e.g. "--quality 120" or "--quality x" both end in
                // usage.
                if (!ok || f.quality < 0 || f.quality > 100) return usage();
            }
        }
        if (!sim::saveScanner(f)) {
            std::fprintf(stderr, "simdevice: cannot write the state in %s\n", sim::stateDir().toUtf8().constData());
            return 1;
        }
        return 0;
    }
    if (cmd == QLatin1String("status") && args.isEmpty()) {
        print(QStringLiteral("state:   %1").arg(sim::stateDir()));
        print(QStringLiteral("reader:  %1, port %2").arg(s.attached ? "attached" : "unplugged").arg(s.port));
        print(QStringLiteral("card:    %1").arg(s.card.isEmpty() ? QStringLiteral("none") : s.card));
        // The baud comes from a separate record loaded here, not from the reader state.
        print(QStringLiteral("baud:    %1").arg(sim::loadSeen().baud));
        const sim::ScannerState f = sim::loadScanner();
        print(f.finger == 0 ? QStringLiteral("finger:  none")
                            : QStringLiteral("finger:  %1 of %2, quality %3")
                                  .arg(f.finger)
                                  .arg(sim::scannerHolder(f))
                                  .arg(f.quality));
        print(QStringLiteral("events:  %1").arg(sim::events().size()));
        return 0;
    }
    // Writes the portrait of the given ID number to the file; the exit status is 0 on success, 1
    // on a failed write.
    if (cmd == QLatin1String("portrait") && args.size() == 2) {
        return sim::writeFileAtomic(args[1], sim::drawPortrait(args[0])) ? 0 : 1;
    }
    return usage();
}
