#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

struct sqlite3;

// A value as a single-quoted SQL literal with its quotes doubled, only for statements that must travel as text
// (the details window is handed its statement); everywhere else values are bound.
QString QuotedStr(const QString& value);

// The engine's own message where there is one, else the driver's.
QString SqlErrorText(const QSqlError& error);

// What every operation says when the opening step did not reach what it needs.
QString DatabaseNotOpenText();

// Runs one statement; raises EMonitorError with the database's message on failure.
void ExecSQL(const QSqlDatabase& db, const QString& sql);
// The same with the values bound to the statement's '?' placeholders, in order.
void ExecSQL(const QSqlDatabase& db, const QString& sql, const QVariantList& values);
// Prepares the statement on the query, binds the values to its '?' placeholders in order and runs it; false, with
// the query's error, when any step fails.
bool ExecBound(QSqlQuery& query, const QString& sql, const QVariantList& values);

// The engine's own connection behind Qt's driver, for what Qt does not offer; null for any other driver.
sqlite3* SqliteHandle(const QSqlDatabase& db);
