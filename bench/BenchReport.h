#pragma once

// The benchmarks' figures: timings, medians and the budget lines they print.

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <vector>

inline double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

/// The value at `fraction` (0.5: the median, 0.99: the 99th percentile) of the figures.
inline double percentile(std::vector<double> v, double fraction) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(double(v.size()) * fraction))];
}

inline double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

/// Median milliseconds of `runs` runs of `work`.
template <class F> double timed(int runs, F work) {
    std::vector<double> t;
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        work();
        t.push_back(ms(timer));
    }
    return median(t);
}

/// Figures over their budget so far.
inline int g_over = 0;

/// One budget line: what, the figure, the budget, the floor and the figure's ratio to it.
inline void report(const char* what, double figure, double budget, const char* unit, double floor, const QString& note) {
    const bool within = figure < budget;
    if (!within) ++g_over;
    const QString ratio = floor > 0 ? QString::asprintf("%6.1fx", figure / floor) : QStringLiteral("     -");
    const QString floorText = floor > 0 ? QString::asprintf("%9.1f %-2s", floor, unit) : QStringLiteral("        - -");
    std::printf("%-40s %9.1f %-2s  budget < %6.0f %-2s  %s  floor %s  %s  %s\n", what, figure, unit, budget, unit,
                within ? "ok  " : "OVER", qPrintable(floorText), qPrintable(ratio), qPrintable(note));
    std::fflush(stdout);
}

/// Several desks on one central server (scripts/bench --central).
int CentralBench();
