#pragma once

#include "Db.h"

#include <QDate>
#include <QString>

// The rules every reader of the blacklist shares: which entry a number meets (an old 15-digit
// number on the list meets the 18-character card of the same person, and the other way round),
// whether that entry still alarms, and the holder's flag that follows the list.

/// What the list holds for one number.
enum class BlacklistListing {
    None,    ///< neither form of the number is listed
    Current, ///< listed, and the entry alarms today
    Expired, ///< listed, but every entry of the number has passed its end date
    Failed   ///< the lookup failed (the engine's text given back)
};

/// The entry a lookup found.
struct BlacklistMatch {
    BlacklistListing listing = BlacklistListing::None;
    QString idcardno; ///< the number as the list holds it (either form)
    QString name, reason, endDate;
};

/// Looks numbers up with its statement prepared once.
class BlacklistLookup {
public:
    explicit BlacklistLookup(DbConnection& db);
    /// The entry of `id` in either form; a current entry wins over an expired one.
    BlacklistMatch Find(const QString& id, const QDate& today, QString* error);

private:
    DbQuery m_find;
};

/// Sets the holders' flag ("是" or "否") of a number after a change of the list: "是" while an
/// entry of either form of the number stands on the list, expired or not, else "否".
class HolderFlag {
public:
    explicit HolderFlag(DbConnection& db);
    /// False with the engine's text.
    bool Update(const QString& id, QString* error);

private:
    DbQuery m_update;
};

/// The number and its other form, for statements that take both (the number twice when it has none).
QVariantList BothIdForms(const QString& id);
