#pragma once

// The kinds of desk alert, stored with each read as a bit set (read_alerts.alerts) and read back
// by the read log's filter, the statistics and the central log.

enum class AlertKind : int { Blacklist = 1, NumberCheck = 2, Validity = 4, Minor = 8 };

/// How many kinds there are; kind k (0 to kAlertKinds - 1, in the order above) is bit 1 << k.
constexpr int kAlertKinds = 4;
/// Every kind's bit: a read with any alert.
constexpr int kAnyAlert = (1 << kAlertKinds) - 1;

/// The colour of a kind, 0xRRGGBB, wherever alerts are shown (the desk, the statistics): the
/// blacklist red, a wrong number magenta, the validity orange, a minor blue.
constexpr unsigned AlertRgb(AlertKind kind) {
    switch (kind) {
    case AlertKind::Blacklist:
        return 0xff0000;
    case AlertKind::NumberCheck:
        return 0xc800a0;
    case AlertKind::Validity:
        return 0xe66e00;
    case AlertKind::Minor:
        return 0x0064e6;
    }
    return 0xff0000;
}
