#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The fingerprint windows' rules that need no window.

/// "无指纹信息" when both codes are 0; otherwise the names joined by "、" and then " 指纹".
QString FingerLabelText(quint8 first, quint8 second);

/// The slot (0-2) with the highest of the first `count` qualities; a tie keeps the earlier slot.
int BestSlot(const int quality[3], int count);

/// The registration check of three captures: −5 a quality below 55; −1 averaging failed; −2 an
/// average below 0.97; −3 compression check failed; −4 a compression similarity below 0.68; 0.
/// `makeBestCurrent` runs once the average has passed, before the compression check.
int RegistrationCheck(const int quality[3], const std::function<int(float&)>& averageSimilarity,
                      const std::function<void()>& makeBestCurrent, const std::function<int(float&)>& compressAndCheck,
                      float& average, float& compression);

/// Which of the holder's two places a newly registered finger F takes, given the stored fingers
/// S1, S2 and the card's fingers C1, C2. `ask(code)` asks whether the stored finger `code` may be
/// replaced (OK = true). 0 when nothing is to be stored, else 1 or 2.
int ChooseStorePlace(quint8 f, quint8 s1, quint8 s2, quint8 c1, quint8 c2, const std::function<bool(quint8)>& ask);

/// The question before a stored finger of another position is replaced.
QString ReplaceQuestion(quint8 replaced);



/// The similarity from which two fingerprints are the same finger.
constexpr float kMatchSimilarity = 0.97f;
/// The least quality a registration's capture must have.
constexpr int kMinimumQuality = 55;
/// The least similarity of the compressed image to the capture it came from.
constexpr float kCompressionSimilarity = 0.68f;
/// What the scanner's capture returns while no finger lies on it.
constexpr int kNoFingerCode = -2;

/// Why a registration check failed with `check` (its result), for the operator: which captures'
/// quality was under the minimum, the average similarity against the one needed, or the step that
/// failed.
QString RegistrationFailure(int check, const int quality[3], float average);
