/*
 * Rules of the fingerprint windows kept free of widgets, so the window code passes its device work
 * in as callbacks. RegistrationCheck runs a fixed sequence of checks over three captures and
 * returns a negative code on failure, which RegistrationFailure turns into the operator's
 * explanation. ChooseStorePlace picks the storage place and asks about replacements through its
 * callback.
 */
#include "FingerRules.h"

#include "U_CodeTable.h"
#include "U_Global.h"

QString FingerLabelText(quint8 first, quint8 second) {
    if (first == 0 && second == 0) return QString::fromUtf8("无指纹信息");
    QString text;
    if (first != 0) text = QString::fromUtf8(FingerName(first));
    if (second != 0) text += QString::fromUtf8("、") + QString::fromUtf8(FingerName(second));
    return text + QString::fromUtf8(" 指纹");
}

// Only a strictly higher quality moves the choice. For example, {60, 72, 72} with count 3 gives 1,
// and a count of 0 or 1 gives 0.
int BestSlot(const int quality[3], int count) {
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (quality[i] > quality[best]) best = i;
    return best;
}

QString RegistrationFailure(int check, const int quality[3], float average) {
    const auto u = [](const char* s) { return QString::fromUtf8(s); };
    switch (check) {
    case -5: {
        QStringList low;
        for (int i = 0; i < 3; ++i)
            if (quality[i] < kMinimumQuality) low << u("第%1次采集质量 %2").arg(i + 1).arg(quality[i]);
        return low.join(u("、")) + u("，低于要求的 %1").arg(kMinimumQuality);
    }
    case -1:
        return u("计算平均相似度出错");
    case -2:
        return u("三次采集的平均相似度 %1，低于要求的 %2")
            .arg(QString::asprintf("%.2f", double(average)), QString::asprintf("%.2f", double(kMatchSimilarity)));
    case -3:
        return u("压缩指纹图像出错");
    case -4:
        return u("压缩后的指纹与原图相似度低于要求的 %1").arg(QString::asprintf("%.2f", double(kCompressionSimilarity)));
    }
    // Any other code, including 0, yields an empty text.
    return QString();
}

int RegistrationCheck(const int quality[3], const std::function<int(float&)>& averageSimilarity,
                      const std::function<void()>& makeBestCurrent, const std::function<int(float&)>& compressAndCheck,
                      float& average, float& compression) {
    // Both outputs are zeroed first, so a return before a callback runs leaves 0 in them.
    average = 0;
    compression = 0;
    for (int i = 0; i < 3; ++i)
        if (quality[i] < kMinimumQuality) return -5;
    if (averageSimilarity(average) < 0) return -1;
    if (average < kMatchSimilarity) return -2;
    // This runs before compressAndCheck because the window's compression callback reads the image
    // that this step makes current.
    makeBestCurrent();
    if (compressAndCheck(compression) < 0) return -3;
    if (compression < kCompressionSimilarity) return -4;
    return 0;
}

int ChooseStorePlace(quint8 f, quint8 s1, quint8 s2, quint8 c1, quint8 c2, const std::function<bool(quint8)>& ask) {
    // When a place is empty no question is asked: s1 = 0 gives 1, and s1 = 11, s2 = 0, f = 12
    // gives 2.
    if (s1 == 0 || s2 == 0) return (s1 == 0 || s1 == f) ? 1 : 2;
    if (s1 == f) return 1;
    if (s2 == f) return 2;
    const bool s1OnCard = s1 == c1 || s1 == c2;
    const bool s2OnCard = s2 == c1 || s2 == c2;
    // With f = 13, s1 = 11, s2 = 12 and c1 = 11, the card's first finger keeps place 1, so only
    // replacing 12 is asked about.
    if (s1 == c1) return ask(s2) ? 2 : 0;
    if (s1OnCard) // s1 is the card's second finger
        return ask(s1) ? 1 : 0;
    if (ask(s1)) return 1;
    // The first place was refused. The second is offered only when it holds no card finger;
    // otherwise no place was agreed and nothing is stored.
    if (!s2OnCard && ask(s2)) return 2;
    return 0;
}

QString ReplaceQuestion(quint8 replaced) {
    return QString::fromUtf8("库内存储指纹已满，当前指纹将替换已存储的") + QString::fromUtf8(FingerName(replaced)) +
           QString::fromUtf8("指纹，继续否？");
}

