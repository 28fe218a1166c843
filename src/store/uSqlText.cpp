/*
 * Helpers that run SQL through Qt's driver and turn failures into EMonitorError. Both ExecSQL
 * forms first check that the connection is open, and the bound form goes through ExecBound. Error
 * messages prefer the engine's own text through SqlErrorText. QuotedStr builds literals for
 * statements that travel as text, and SqliteHandle reaches the raw engine connection behind the
 * driver.
 */
#include "store/uSqlText.h"

#include "common/uError.h"
#include "i18n/uLanguage.h"

#include <QSqlDriver>

#include <sqlite3.h>

QString QuotedStr(const QString& value)
{
    QString quoted = value;
    // Doubling each single quote is SQL's escape inside a literal, so it's becomes 'it''s' once
    // the outer quotes are added.
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString SqlErrorText(const QSqlError& error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

QString DatabaseNotOpenText()
{
    return txtDatabaseNotOpen;
}

void ExecSQL(const QSqlDatabase& db, const QString& sql)
{
    if (!db.isOpen())
        throw EMonitorError(DatabaseNotOpenText());
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw EMonitorError(SqlErrorText(query.lastError()));
}

void ExecSQL(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    if (!db.isOpen())
        throw EMonitorError(DatabaseNotOpenText());
    QSqlQuery query(db);
    if (!ExecBound(query, sql, values))
        throw EMonitorError(SqlErrorText(query.lastError()));
}

bool ExecBound(QSqlQuery& query, const QString& sql, const QVariantList& values)
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant& value : values) {
        // The driver binds a null QString as NULL; a quoted literal of it was '', and so is this.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(value);
    }
    return query.exec();
}

sqlite3* SqliteHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt's SQLite driver hands out its connection as a QVariant holding a sqlite3*, so the type
    // name test keeps any other driver's handle from being cast to it.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}
