/*
 * Wraps the card reader library: each operation opens the configured port, makes its calls and
 * closes the port again. Port and PortType are kept in step with Config.ini. Construction loads
 * the saved port, tests it, searches for a reader when the test fails, and then configures the
 * port. ReadCard fills CardData, the finger codes and two new-address lines, and SetStatus records
 * each outcome as text.
 */
#include "U_Vek_IDCardRead.h"

#include "U_Global.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>

#include <cstring>
#include <stdexcept>

namespace {

const char* const kSection = "ReadCardConfig";

// The reader's answer 1 means the same as -1: no reader at the port.
int notReachableAsMinusOne(int r) {
    return r == 1 ? -1 : r;
}

QString decodeUtf16Segment(const unsigned char* seg) {
    // 70 bytes: at most 35 UTF-16LE characters, ended early by a zero character.
    QByteArray bytes(reinterpret_cast<const char*>(seg), 70);
    // The caller zeroes the buffer, so a segment left empty decodes as an empty string; bytes
    // 'A',0,'B',0,0,0 count two characters and give "AB".
    int chars = 0;
    while (chars < 35 && (seg[2 * chars] != 0 || seg[2 * chars + 1] != 0))
        ++chars;
    QStringDecoder dec(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
    return dec.decode(bytes.left(2 * chars));
}

} // namespace

CIDCard::CIDCard() {
    std::memset(&CardData, 0, sizeof CardData);
    Port = 0;
    LoadPortConfig();
    // The library is searched only when the saved port does not open, and ConfigurePort then tests
    // whichever port is left.
    if (TestPort() != 0) FindReader();
    ConfigurePort();
}

QString CIDCard::ConfigPath() {
    return DataDir() + QStringLiteral("Config.ini");
}

QString CIDCard::StatusTextOf(int code) {
    switch (code) {
    case 0:
        return QString::fromUtf8("读卡成功");
    case -1:
        return QString::fromUtf8("没有检测到读卡器，请正确连接设备");
    case -2:
        return QString::fromUtf8("证/卡中此项无内容");
    case -3:
        return QString::fromUtf8("连接读卡器失败，请重新连接读卡器");
    case -4:
        return QString::fromUtf8("数据传输错误");
    case -5:
        return QString::fromUtf8("该SAM_V串口不可用，只在SDT_GetCOMBaud时才有可能返回");
    case -6:
        return QString::fromUtf8("接收业务终端数据的校验和错");
    case -7:
        return QString::fromUtf8("接收业务终端数据的长度错");
    case -8:
        return QString::fromUtf8("接收业务终端的命令错误，包括命令中的各种数值或逻辑搭配错误");
    case -9:
        return QString::fromUtf8("越权操作");
    case -10:
        return QString::fromUtf8("无法识别的错误");
    case -11:
        return QString::fromUtf8("请放卡…");
    case -12:
        return QString::fromUtf8("选取证/卡失败");
    case -13:
        return QString::fromUtf8("调用sdtapi.dll错误");
    case -14:
        return QString::fromUtf8("相片解码错误");
    case -16:
        return QString::fromUtf8("设备连接错误");
    default:
        // Any code not listed, such as -15 or a positive one, gets the prompt to swipe a card.
        return QString::fromUtf8("请刷卡....");
    }
}

void CIDCard::SetStatus(int code) {
    StatusText = StatusTextOf(code);
}

bool CIDCard::LoadPortConfig() {
    const QString path = ConfigPath();
    if (!QFileInfo::exists(path)) return false;
    QSettings ini(path, QSettings::IniFormat);
    bool ok = ini.status() == QSettings::NoError && QFileInfo(path).isReadable();
    if (ok) {
        PortType = ini.value(QStringLiteral("%1/PortType").arg(kSection), QStringLiteral("_COM")).toString();
        // Port must be a bare number such as 3. The default text COM1 fails toInt, so a missing
        // key leads to the error box and leaves Port unchanged.
        const int port =
            ini.value(QStringLiteral("%1/Port").arg(kSection), QStringLiteral("COM1")).toString().trimmed().toInt(&ok);
        if (ok) Port = port;
    }
    if (!ok) {
        ErrorBox(QString::fromUtf8("读取Config.ini文件错误!"));
        return false;
    }
    return true;
}

void CIDCard::SavePortConfig() {
    QSettings ini(ConfigPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("%1/PortType").arg(kSection), PortType);
    ini.setValue(QStringLiteral("%1/Port").arg(kSection), QString::number(Port));
    ini.sync();
}

int CIDCard::FindReader() {
    int result = -1;
    const int r = Vek_FindReader();
    // A zero from the search means no reader: Port stays as it was and the status becomes -1.
    if (r != 0) {
        Port = r;
        PortType = r < 16 ? QStringLiteral("COM") : QStringLiteral("USB");
        SavePortConfig();
        result = r;
    }
    SetStatus(result);
    return result;
}

int CIDCard::TestPort() {
    const int r = Vek_OpenPort(Port);
    SetStatus(r);
    Vek_ClosePort(Port);
    return r;
}

bool CIDCard::ConfigurePort() {
    if (TestPort() != 0) return false;
    SavePortConfig();
    if (Port < 1001) SetBaudRate(115200);
    return true;
}

void CIDCard::SetBaudRate(unsigned int baud) {
    unsigned int current = 0;
    // The current rate is read first because the set call takes the old rate and the new one. If
    // opening or reading fails, nothing is set, but the port is closed either way.
    if (Vek_OpenPort(Port) == 0 && Vek_GetCOMBaud(Port, &current) == 0) Vek_SetCOMBaud(Port, current, baud);
    Vek_ClosePort(Port);
}

void CIDCard::GetSAMID(QString& out) {
    out.clear();
    char buffer[200];
    std::memset(buffer, 0, sizeof buffer);
    if (Vek_GetSAMIDToStr(Port, buffer, 1) == 0) out = FieldText(buffer, sizeof buffer);
}

int CIDCard::SendSound(unsigned char code) {
    if (Vek_OpenPort(Port) != 0) return -1;
    Vek_USBHIDSendSound(Port, code);
    Vek_ClosePort(Port);
    return 0;
}

int CIDCard::ControlLED(unsigned char code) {
    if (Vek_OpenPort(Port) != 0) return -1;
    Vek_USBHIDControlLED(Port, code);
    Vek_ClosePort(Port);
    return 0;
}

int CIDCard::ReadCard() {
    char fingerPath[256];
    std::memset(fingerPath, 0, sizeof fingerPath);
    int r = Vek_OpenPort(Port);
    if (r != 0) {
        r = notReachableAsMinusOne(r);
        SetStatus(r);
        return r;
    }
    try {
        // ReadCardSteps closes the port on each of its returns, so only an exception leaves it
        // open here.
        return ReadCardSteps(fingerPath);
    } catch (...) {
        // The status keeps its previous text; the port is closed so the next poll can open it.
        Vek_ClosePort(Port);
        return -11;
    }
}

int CIDCard::ReadCardSteps(char* fingerPath) {
    unsigned char found[4] = {};
    unsigned char selected[8] = {};
    // Each step runs only when the one before returned 0, and the first nonzero result is what the
    // caller sees.
    int r = Vek_StartFindIDCard(Port, found, 0);
    if (r == 0) r = Vek_SelectIDCard(Port, selected, 0);
    if (r == 0) r = Vek_ReadFPMsg(Port, 0, &CardData, fingerPath);
    if (r == 0) {
        Vek_USBHIDSendSound(Port, 37);
        // Both codes are cleared before parsing, so without a fingerprint file both stay 0. The
        // parse's own result is not checked.
        CardFinger1 = 0;
        CardFinger2 = 0;
        const QByteArray path = FieldBytes(fingerPath, 256);
        if (!path.isEmpty()) ParseCardFingerFile(FromGbk(path));
    }
    if (r != 0) {
        r = notReachableAsMinusOne(r);
        SetStatus(r);
        Vek_ClosePort(Port);
        return r;
    }

    SetStatus(0);
    // The buffer has room for four 70-byte segments, but only the first two are decoded. The
    // read's result is ignored, so a failed read leaves both lines empty.
    unsigned char address[280];
    std::memset(address, 0, sizeof address);
    int length = 0;
    Vek_ReadNewAppMsg(Port, address, &length, 0);
    NewAddress[0] = decodeUtf16Segment(address);
    NewAddress[1] = decodeUtf16Segment(address + 70);
    Vek_ClosePort(Port);
    return 0;
}

int CIDCard::ParseCardFingerFile(const QString& path) {
    QByteArray block;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) block = f.read(1024);
    if (block.size() < 1024) {
        ErrorBox(QString::fromUtf8("读取指纹文件数据数量不足!"));
        return -1;
    }
    // The codes sit at byte 5 of each 512-byte half, at offsets 5 and 517. The second code is
    // stored only when it differs from the first; otherwise CardFinger2 keeps its cleared 0.
    CardFinger1 = static_cast<unsigned char>(block[5]);
    if (block[517] != block[5]) CardFinger2 = static_cast<unsigned char>(block[517]);
    return 0;
}
