/*
 * Sends every blocking wait through an optional replaceable function and otherwise sleeps the
 * thread; a wait of zero or less does not sleep.
 */
#include "Wait.h"

#include <QThread>

namespace {
std::function<void(int)> g_wait;
}

void WaitMs(int ms) {
    if (g_wait)
        g_wait(ms);
    else if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

std::function<void(int)> SetWaitFunction(std::function<void(int)> fn) {
    auto old = std::move(g_wait);
    g_wait = std::move(fn);
    return old;
}
