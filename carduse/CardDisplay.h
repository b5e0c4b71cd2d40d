#pragma once

#include "U_Global.h"
#include "VekIDCardAPI.h"

#include <QString>

#include <stdexcept>

// The rules of the card display that need no window: how each value is written and where a
// holder's photo file goes.

/// A card code (sex, nation) that is not a number.
class CardCodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The trimmed digits of a code field as a number; throws CardCodeError when they are not one.
int CardCode(const char* field, int width);
/// "出生": the first four characters, "年", characters 5-6, "月", characters 7-8, "日", trimmed.
QString BornText(const CardData& card);
/// "有效期限": trimmed begin, "～", trimmed end.
QString LifeText(const CardData& card);
/// Where a read's photo is saved under SysPara's rules: the photo folder, then the holder's name
/// with the ID number in parentheses (is_idandname 1) or the ID number alone, then ".bmp"
/// (is_Bmp 1) or ".jpg". Empty when photo saving is off.
QString PhotoSavePath(const TSysPara& para, const CardData& card);
/// The same for a holder's trimmed ID number and name.
QString PhotoSavePath(const TSysPara& para, const QString& id, const QString& name);
