/*
 * Implements RecordsSource twice. Local hands each call to this desk's DbConnection. Central opens
 * a PgConnection at the first call that needs one and opens it again once when the server has
 * dropped it. It keeps why the last connection failed, for FailureText. Central's LoadStats may
 * run on a worker thread while Cancel comes from another; a mutex guards the PgCancel, which
 * exists only while a count runs.
 */
#include "RecordsSource.h"

#include "CentralDesk.h"
#include "Db.h"
#include "FailureText.h"
#include "Pg.h"

#include <mutex>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

class Local : public RecordsSource {
public:
    explicit Local(DbConnection& db) : m_db(db) {}
    bool central() const override { return false; }
    bool LoadReadLog(ReadLogResult& result, const ReadLogFilters& filters, QString* error) override {
        return result.Load(m_db, filters, error);
    }
    // The desk argument is ignored: the local database holds this desk's reads alone.
    bool LoadStats(const QDate& begin, const QDate& end, const QString&, ReadStats* out, QString* error,
                   const std::function<bool(qint64, qint64)>& progress) override {
        return LoadReadStats(m_db, begin, end, out, error, progress);
    }
    QByteArray HolderPhoto(const QString& id) override {
        DbQuery photo(m_db);
        photo.setSql(QStringLiteral("select photo from idcardinfo where idcardno=:p1"));
        photo.setParam(0, id);
        return photo.open() && photo.rowCount() > 0 ? photo.value(0, 0).toByteArray() : QByteArray();
    }
    QStringList Desks() override { return {}; }
    QString FailureText(const QString& error) const override {
        // An empty error is replaced by "database not open" before DbFailureText turns it into the
        // box's text.
        return DbFailureText(error.isEmpty() ? QStringLiteral("database not open") : error);
    }

private:
    DbConnection& m_db;
};

class Central : public RecordsSource {
public:
    bool central() const override { return true; }
    bool LoadReadLog(ReadLogResult& result, const ReadLogFilters& filters, QString* error) override {
        return run([&](PgConnection& c) { return result.LoadCentral(c, filters, error); });
    }
    bool LoadStats(const QDate& begin, const QDate& end, const QString& desk, ReadStats* out, QString* error,
                   const std::function<bool(qint64, qint64)>& progress) override {
        return run([&](PgConnection& c) {
            {
                const std::lock_guard<std::mutex> hold(m_cancelLock);
                // The cancel object is made afresh on each attempt, so a query retried after a
                // reconnect is cancelled on the new connection.
                m_cancel = std::make_unique<PgCancel>(c);
            }
            // A cancel asked for while the connection was made stops the count before it begins.
            const bool ok = (!progress || progress(0, kCentralStatsSteps)) &&
                            LoadCentralReadStats(c, begin, end, desk, out, error, [&](int done) {
                                return !progress || progress(done, kCentralStatsSteps);
                            });
            const std::lock_guard<std::mutex> hold(m_cancelLock);
            // Reset before returning, so a Cancel after the count has nothing to act on.
            m_cancel.reset();
            return ok;
        });
    }
    void Cancel() override {
        const std::lock_guard<std::mutex> hold(m_cancelLock);
        // Does nothing when no count is running.
        if (m_cancel) m_cancel->cancel();
    }
    QByteArray HolderPhoto(const QString& id) override {
        PgParams p;
        // The number is sent upper-cased: a trailing "x" is sent as "X".
        p.text(id.toUpper());
        PgConnection* c = open();
        // The join on the digest returns only the photo row whose digest matches the holder's
        // photo_digest.
        PgResult photo = c ? c->exec("SELECT p.photo FROM holders h JOIN holder_photos p ON p.idcardno = h.idcardno AND "
                                         "p.digest = h.photo_digest WHERE h.idcardno=$1",
                                         p) : PgResult();
        return photo.ok() && photo.rows() > 0 ? photo.bytes(0, 0) : QByteArray();
    }
    QStringList Desks() override {
        QStringList names;
        PgConnection* c = open();
        if (!c) return names; // the query that follows tells why
        PgResult rows = c->exec("SELECT name FROM desks ORDER BY name");
        for (int r = 0; r < rows.rows(); ++r)
            names << rows.text(r, 0);
        return names;
    }
    QString FailureText(const QString& error) const override {
        if (!m_connection || !m_connection->isOpen())
            return u("中心数据库未连接（") + m_openError + u("）");
        return u("中心数据库查询失败（") + error + u("）");
    }

private:
    QString m_openError; ///< why the last connection was not made or refused
    PgConnection* open() {
        // A new connection is made whenever none is open. On failure the reason stays in
        // m_openError and null is returned, so the next call tries again.
        if (!m_connection || !m_connection->isOpen()) {
            m_connection = std::make_unique<PgConnection>();
            if (!OpenCentral(*m_connection, CentralServer(), &m_openError)) return nullptr;
            m_openError.clear();
        }
        return m_connection.get();
    }
    // Runs `query`; a connection the server dropped since is opened again and the query run once more.
    bool run(const std::function<bool(PgConnection&)>& query) {
        // The query is retried only when a connection was open before the call and is closed after
        // the failure. A connection that could not be made at all, or a query that fails on a live
        // connection, is not retried.
        const bool hadConnection = m_connection && m_connection->isOpen();
        PgConnection* c = open();
        bool ok = c && query(*c);
        if (!ok && hadConnection && !m_connection->isOpen()) {
            c = open();
            ok = c && query(*c);
        }
        return ok;
    }

    std::unique_ptr<PgConnection> m_connection;
    std::mutex m_cancelLock; ///< guards m_cancel, made on the thread that counts
    std::unique_ptr<PgCancel> m_cancel;
};

} // namespace

std::unique_ptr<RecordsSource> LocalRecords(DbConnection& db) {
    return std::make_unique<Local>(db);
}

std::unique_ptr<RecordsSource> CentralRecords() {
    return std::make_unique<Central>();
}
