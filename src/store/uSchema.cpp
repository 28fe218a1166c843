#include "store/uSchema.h"

#include "store/uRollup.h"

namespace {

const char* const createHosts = R"(CREATE TABLE Hosts (
    IP VARCHAR( 15 ) NOT NULL,
    Alias VARCHAR( 50 ),
    LastPingDate DATETIME,
    LastPingResponse NVARCHAR( 20 ) DEFAULT 0,
    TotalPings24 INT NOT NULL DEFAULT 0,
    SuccessPings24 INT NOT NULL DEFAULT 0,
    SuccessRate24 DECIMAL( 38, 2 ) NOT NULL DEFAULT 0,
    TotalPingsWeek INT NOT NULL DEFAULT 0,
    SuccessPingsWeek INT NOT NULL DEFAULT 0,
    SuccessRateWeek DECIMAL( 38, 2 ) NOT NULL DEFAULT 0,
    TotalPingsMonth INT NOT NULL DEFAULT 0,
    SuccessPingsMonth INT NOT NULL DEFAULT 0,
    SuccessRateMonth DECIMAL( 38, 2 ) NOT NULL DEFAULT 0,
    CONSTRAINT [sqlite_autoindex_Hosts_1] PRIMARY KEY ( IP )
))";

const char* const createDetails = R"(CREATE TABLE Details (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    Host NVARCHAR( 50 ) NOT NULL CONSTRAINT [FK_Hosts] REFERENCES Hosts ( IP ) ON DELETE CASCADE,
    PingSize DECIMAL( 38, 20 ) NOT NULL DEFAULT "0",
    PingTimeout DECIMAL( 38, 20 ) NOT NULL DEFAULT "0",
    PingTTL DECIMAL( 38, 20 ) NOT NULL DEFAULT "0",
    PingId NVARCHAR( 50 ),
    PingThreadNum NVARCHAR( 50 ),
    ReplyIPAddr NVARCHAR( 50 ),
    ReplyStatus INTEGER NOT NULL DEFAULT "0",
    ReplyRTT DECIMAL( 38, 20 ) NOT NULL DEFAULT "0",
    ReplyDataSize DECIMAL( 38, 20 ) NOT NULL DEFAULT "0",
    ReplyTotal INTEGER NOT NULL DEFAULT "0",
    ErrCode INTEGER NOT NULL DEFAULT "0",
    ErrMsg NVARCHAR( 100 ),
    PingDatetime DATETIME NOT NULL DEFAULT ( GETDATE(  )  )
))";

const char* const createSettings = R"(CREATE TABLE Settings (
    DatabasePath NVARCHAR( 100 ),
    PingTimeout INTEGER NOT NULL DEFAULT 1000,
    PingPacketSize INTEGER NOT NULL DEFAULT 32,
    PingAttemts INTEGER NOT NULL DEFAULT 1,
    PingInterval INTEGER NOT NULL DEFAULT 100,
    SendEmailinterval INTEGER NOT NULL DEFAULT 43200,
    EmailRecipients NVARCHAR( 1000 ),
    ServerPort INTEGER,
    ServerAdd NVARCHAR( 32 ),
    User NVARCHAR( 50 ),
    Password NVARCHAR( 50 ),
    Proxy NVARCHAR( 32 ),
    ProxyPort INTEGER,
    ProxyUser NVARCHAR( 50 ),
    ProxyPass NVARCHAR( 50 ),
    AutoStartAgent BOOLEAN NOT NULL DEFAULT true,
    Language TINYINT NOT NULL DEFAULT 0,
    CONSTRAINT [sqlite_autoindex_Settings_1] PRIMARY KEY ( DatabasePath )
))";

const char* const insertDefaultSettings = "INSERT INTO Settings (Language) VALUES (0)";

// The trigger of the first release, kept for comparison: each count scans the whole of Details.
const char* const createOriginalTrigger = R"(CREATE TRIGGER TRG_Details_UPDATE_Hosts_INSERT AFTER INSERT ON Details
BEGIN
  UPDATE Hosts SET
    LastPingDate = ( SELECT MAX( Details.PingDatetime ) FROM Details WHERE Details.Host = New.Host ),
    LastPingResponse = ( SELECT Details.ReplyRTT FROM Details WHERE Details.Host = New.Host
        AND Details.ReplyDataSize > 0 AND Details.ReplyIPAddr <> "" ORDER BY Details.PingDatetime DESC LIMIT 1 ),
    TotalPings24 = ( SELECT COUNT( Id ) FROM Details WHERE Details.Host = New.Host
        AND datetime( Details.PingDatetime )
        BETWEEN datetime( "now", "localtime", "-1 days" ) AND datetime( "now", "localtime" ) ),
    SuccessPings24 = ( SELECT COUNT( Id ) FROM Details WHERE Details.Host = New.Host AND ReplyDataSize > 0
        AND datetime( Details.PingDatetime )
        BETWEEN datetime( "now", "localtime", "-1 days" ) AND datetime( "now", "localtime" ) ),
    TotalpingsWeek = ( SELECT COUNT( Id ) FROM Details WHERE Details.Host = New.Host
        AND datetime( Details.PingDatetime )
        BETWEEN datetime( "now", "localtime", "-7 days" ) AND datetime( "now", "localtime" ) ),
    SuccessPingsWeek = ( SELECT COUNT( Id ) FROM Details WHERE Details.Host = New.Host AND ReplyDataSize > 0
        AND datetime( Details.PingDatetime )
        BETWEEN datetime( "now", "localtime", "-7 days" ) AND datetime( "now", "localtime" ) ),
    TotalpingsMonth = ( SELECT COUNT( Id ) FROM Details WHERE Details.Host = New.Host
        AND datetime( Details.PingDatetime )
        BETWEEN datetime( "now", "localtime", "-30 days" ) AND datetime( "now", "localtime" ) ),
    SuccessPingsMonth = ( SELECT COUNT( Id ) FROM Details WHERE Details.Host = New.Host AND ReplyDataSize > 0
        AND datetime( Details.PingDatetime )
        BETWEEN datetime( "now", "localtime", "-30 days" ) AND datetime( "now", "localtime" ) )
  WHERE Hosts.IP = New.Host;
  UPDATE Hosts SET
    SuccessRate24 = CAST ( ( ( SuccessPings24 * 1.0 ) / TotalPings24 ) * 100 AS Decimal( 38, 2 )  ),
    SuccessRateWeek = CAST ( ( ( SuccessPingsWeek * 1.0 ) / TotalpingsWeek ) * 100 AS Decimal( 38, 2 )  ),
    SuccessRateMonth = CAST ( ( ( SuccessPingsMonth * 1.0 ) / TotalpingsMonth ) * 100 AS Decimal( 38, 2 )  )
  WHERE Hosts.IP = New.Host;
END)";

// One entry per host and ping time, carrying the success test: the trigger's counts read this index alone, and
// the latest ping time of a host is its last entry.
const char* const createDetailsIndex
    = "CREATE INDEX IX_Details_Host_PingDatetime ON Details ( Host, PingDatetime, ReplyDataSize )";

// The trigger of the first indexed release, kept for comparison: the same figures as the original, each window
// counted in full from the index, so its cost grows with the host's history.
//
// The windows compare the stored text itself, so that the index range serves them. A stored value is
// "yyyy-mm-dd hh:nn:ss.zzz" or a date alone, and datetime() of it is its first 19 characters (a date alone gives
// 00:00:00). Its second lies within [lo, hi] exactly when the text lies strictly between (lo - 1 s) || '/' and
// hi || '/': '/' sorts right after '.', so "hi.999" is below the upper limit and "hi+1s" above it, and a date
// alone stays inside a window that begins at its midnight, which a plain >= lo would drop.
//
// Among pings of the same stored time, the first inserted gives the last response, as the sort over the full
// scan above does.
const char* const createIndexedTrigger = R"(CREATE TRIGGER TRG_Details_UPDATE_Hosts_INSERT AFTER INSERT ON Details
BEGIN
  UPDATE Hosts SET
    LastPingDate = ( SELECT MAX( PingDatetime ) FROM Details WHERE Host = New.Host ),
    LastPingResponse = ( SELECT ReplyRTT FROM Details WHERE Host = New.Host
        AND ReplyDataSize > 0 AND ReplyIPAddr <> '' ORDER BY PingDatetime DESC, ID LIMIT 1 ),
    ( TotalPings24, SuccessPings24, TotalPingsWeek, SuccessPingsWeek, TotalPingsMonth, SuccessPingsMonth ) = (
      SELECT Day.Pings, Day.Successes, Day.Pings + Week.Pings, Day.Successes + Week.Successes,
        Day.Pings + Week.Pings + Month.Pings, Day.Successes + Week.Successes + Month.Successes
      FROM ( SELECT COUNT( * ) AS Pings, COUNT( * ) FILTER ( WHERE ReplyDataSize > 0 ) AS Successes
          FROM Details WHERE Host = New.Host
            AND PingDatetime > datetime( 'now', 'localtime', '-1 days', '-1 seconds' ) || '/'
            AND PingDatetime < datetime( 'now', 'localtime' ) || '/' ) AS Day,
        ( SELECT COUNT( * ) AS Pings, COUNT( * ) FILTER ( WHERE ReplyDataSize > 0 ) AS Successes
          FROM Details WHERE Host = New.Host
            AND PingDatetime > datetime( 'now', 'localtime', '-7 days', '-1 seconds' ) || '/'
            AND PingDatetime <= datetime( 'now', 'localtime', '-1 days', '-1 seconds' ) || '/' ) AS Week,
        ( SELECT COUNT( * ) AS Pings, COUNT( * ) FILTER ( WHERE ReplyDataSize > 0 ) AS Successes
          FROM Details WHERE Host = New.Host
            AND PingDatetime > datetime( 'now', 'localtime', '-30 days', '-1 seconds' ) || '/'
            AND PingDatetime <= datetime( 'now', 'localtime', '-7 days', '-1 seconds' ) || '/' ) AS Month )
  WHERE Hosts.IP = New.Host;
  UPDATE Hosts SET
    SuccessRate24 = CAST ( ( ( SuccessPings24 * 1.0 ) / TotalPings24 ) * 100 AS Decimal( 38, 2 )  ),
    SuccessRateWeek = CAST ( ( ( SuccessPingsWeek * 1.0 ) / TotalPingsWeek ) * 100 AS Decimal( 38, 2 )  ),
    SuccessRateMonth = CAST ( ( ( SuccessPingsMonth * 1.0 ) / TotalPingsMonth ) * 100 AS Decimal( 38, 2 )  )
  WHERE Hosts.IP = New.Host;
END)";

// Per host, the window counts as of the last insert, with the text limits they were counted for (the same
// limits as above: Upper = now || '/', LowerN = (now - N days - 1 s) || '/'), so that the next insert counts only
// the pings between the old and the new limits. LastAt is the latest stored time; RespAt and Resp the stored time
// and round trip of the ping that gives the last response. The columns keep their values untouched (no affinity).
// A row exists only while it is exact: a delete that may change it removes it, and the next insert counts afresh.
const char* const createHostCounts = R"(CREATE TABLE HostCounts (
    Host NVARCHAR( 50 ) NOT NULL PRIMARY KEY REFERENCES Hosts ( IP ) ON DELETE CASCADE,
    Upper, Lower1, Lower7, Lower30,
    Total1 NOT NULL, Success1 NOT NULL, Total7 NOT NULL, Success7 NOT NULL, Total30 NOT NULL, Success30 NOT NULL,
    LastAt NOT NULL, RespAt, Resp
))";

const char* const createHostCountsDeleteTrigger
    = R"(CREATE TRIGGER TRG_Details_DELETE_HostCounts AFTER DELETE ON Details
BEGIN
  DELETE FROM HostCounts WHERE Host = Old.Host
    AND ( Old.PingDatetime > Lower30 OR Old.PingDatetime >= LastAt OR Old.PingDatetime >= RespAt );
END)";

// Rows are never changed after their insert; should one be, its host is counted afresh.
const char* const createHostCountsUpdateTrigger
    = R"(CREATE TRIGGER TRG_Details_UPDATE_HostCounts AFTER UPDATE ON Details
BEGIN
  DELETE FROM HostCounts WHERE Host IN ( Old.Host, New.Host );
END)";

QString upperNow()
{
    return QStringLiteral("datetime( 'now', 'localtime' ) || '/'");
}

QString lowerNow(int days)
{
    return QStringLiteral("datetime( 'now', 'localtime', '-%1 days', '-1 seconds' ) || '/'").arg(days);
}

QString countOf(const QString& host, const QString& range, bool successes)
{
    return QStringLiteral("( SELECT COUNT( * ) FROM Details WHERE Host = %1 AND %2%3 )")
        .arg(host, range, successes ? QStringLiteral(" AND ReplyDataSize > 0") : QString());
}

// Pings with a stored time in [from, to) when to >= from, minus those in [to, from) otherwise; with lower true,
// (from, to] and (to, from]. Moving a limit from `from` to `to` changes a window's count by this much.
QString signedCount(const QString& from, const QString& to, bool lower, bool successes)
{
    const QString ge = lower ? QStringLiteral(">") : QStringLiteral(">=");
    const QString lt = lower ? QStringLiteral("<=") : QStringLiteral("<");
    const auto range = [&](const QString& a, const QString& b) {
        return QStringLiteral("PingDatetime %1 %2 AND PingDatetime %3 %4").arg(ge, a, lt, b);
    };
    return QStringLiteral("( CASE WHEN %2 >= %1 THEN %3 ELSE - %4 END )")
        .arg(from, to, countOf(QStringLiteral("New.Host"), range(from, to), successes),
             countOf(QStringLiteral("New.Host"), range(to, from), successes));
}

// The latest ping of the host that gives a last response: one column of it.
QString lastResponse(const QString& host, const char* column)
{
    return QStringLiteral("( SELECT %2 FROM Details WHERE Host = %1 AND ReplyDataSize > 0 AND ReplyIPAddr <> ''"
                          " ORDER BY PingDatetime DESC, ID LIMIT 1 )")
        .arg(host, QLatin1String(column));
}

// A HostCounts row counted in full from the index for the hosts a FROM clause names as `host`.
QString fullCountSelect(const QString& host)
{
    QStringList values = { host, QStringLiteral("Upper"), QStringLiteral("Lower1"), QStringLiteral("Lower7"),
                           QStringLiteral("Lower30") };
    for (const char* lower : { "Lower1", "Lower7", "Lower30" })
        for (bool successes : { false, true })
            values << countOf(host,
                              QStringLiteral("PingDatetime > %1 AND PingDatetime < Upper").arg(QLatin1String(lower)),
                              successes);
    values << QStringLiteral("( SELECT MAX( PingDatetime ) FROM Details WHERE Host = %1 )").arg(host)
           << lastResponse(host, "PingDatetime") << lastResponse(host, "ReplyRTT");
    return QStringLiteral("SELECT %1 FROM ( SELECT %2 AS Upper, %3 AS Lower1, %4 AS Lower7, %5 AS Lower30 ) AS Limits")
        .arg(values.join(QStringLiteral(", ")), upperNow(), lowerNow(1), lowerNow(7), lowerNow(30));
}

const char* const hostCountsColumns = "Host, Upper, Lower1, Lower7, Lower30, Total1, Success1, Total7, Success7, "
                                      "Total30, Success30, LastAt, RespAt, Resp";

// The figures of the original trigger, moved by the pings between the limits of the last insert and this one
// (normally the one or two that slid out of each window and the new row), so the cost does not grow with history.
QString createTrigger(bool rollup)
{
    QStringList sets;
    const int days[] = { 1, 7, 30 };
    for (int d : days) {
        const QString lower = QStringLiteral("Lower%1").arg(d);
        for (bool successes : { false, true }) {
            const QString column
                = (successes ? QStringLiteral("Success") : QStringLiteral("Total")) + QString::number(d);
            // The new row already lies in the ranges counted; the old count lacked it when it fell in the old window.
            sets << QStringLiteral("%1 = %1 + %2 - %3 + ( %4New.PingDatetime > %5 AND New.PingDatetime < Upper )")
                        .arg(column, signedCount(QStringLiteral("Upper"), upperNow(), false, successes),
                             signedCount(lower, lowerNow(d), true, successes),
                             successes ? QStringLiteral("New.ReplyDataSize > 0 AND ") : QString(), lower);
        }
    }
    sets << QStringLiteral("Upper = ") + upperNow();
    for (int d : days)
        sets << QStringLiteral("Lower%1 = %2").arg(d).arg(lowerNow(d));
    sets << QStringLiteral("LastAt = max( LastAt, New.PingDatetime )");
    const QString wins = QStringLiteral("New.ReplyDataSize > 0 AND New.ReplyIPAddr <> ''"
                                        " AND ( RespAt IS NULL OR New.PingDatetime > RespAt )");
    sets << QStringLiteral("RespAt = CASE WHEN %1 THEN New.PingDatetime ELSE RespAt END").arg(wins)
         << QStringLiteral("Resp = CASE WHEN %1 THEN New.ReplyRTT ELSE Resp END").arg(wins);

    return QStringLiteral(
               "CREATE TRIGGER TRG_Details_UPDATE_Hosts_INSERT AFTER INSERT ON Details\nBEGIN\n"
               "  UPDATE HostCounts SET %1 WHERE Host = New.Host;\n"
               "  INSERT INTO HostCounts ( %2 ) %3 WHERE NOT EXISTS ( SELECT 1 FROM HostCounts WHERE Host = "
               "New.Host );\n"
               "  UPDATE Hosts SET ( LastPingDate, LastPingResponse, TotalPings24, SuccessPings24, "
               "TotalPingsWeek, SuccessPingsWeek, TotalPingsMonth, SuccessPingsMonth ) = ( SELECT LastAt, "
               "Resp, Total1, Success1, Total7, Success7, Total30, Success30 FROM HostCounts WHERE Host = "
               "New.Host )\n  WHERE Hosts.IP = New.Host;\n"
               "  UPDATE Hosts SET\n"
               "    SuccessRate24 = CAST ( ( ( SuccessPings24 * 1.0 ) / TotalPings24 ) * 100 AS Decimal( 38, 2 )  ),\n"
               "    SuccessRateWeek = CAST ( ( ( SuccessPingsWeek * 1.0 ) / TotalPingsWeek ) * 100 AS Decimal( 38, 2 ) "
               " ),\n"
               "    SuccessRateMonth = CAST ( ( ( SuccessPingsMonth * 1.0 ) / TotalPingsMonth ) * 100 AS Decimal( 38, "
               "2 )  )\n"
               "  WHERE Hosts.IP = New.Host;\n%4END")
        .arg(sets.join(QStringLiteral(",\n    ")), QLatin1String(hostCountsColumns),
             fullCountSelect(QStringLiteral("New.Host")),
             rollup ? QStringLiteral("  ") + Rollup::InsertTriggerStatements().join(QStringLiteral(";\n  "))
                     + QStringLiteral(";\n")
                    : QString());
}

QStringList statementList(std::initializer_list<const char*> statements)
{
    QStringList list;
    for (const char* statement : statements)
        list << QString::fromLatin1(statement);
    return list;
}

} // namespace

QStringList SchemaStatements(TSchemaVersion version)
{
    switch (version) {
    case TSchemaVersion::Original:
        return statementList(
            { createHosts, createDetails, createSettings, insertDefaultSettings, createOriginalTrigger });
    case TSchemaVersion::Indexed:
        return statementList({ createHosts, createDetails, createSettings, insertDefaultSettings, createDetailsIndex,
                               createIndexedTrigger });
    case TSchemaVersion::Counted:
        return statementList({ createHosts, createDetails, createSettings, insertDefaultSettings, createDetailsIndex,
                               createHostCounts })
            + HostCountsTriggers(version);
    case TSchemaVersion::Current:
        break;
    }
    return statementList({ createHosts, createDetails, createSettings, insertDefaultSettings, createDetailsIndex,
                           createHostCounts })
        + Rollup::CreateStatements() + HostCountsTriggers();
}

QStringList HostCountsTriggers(TSchemaVersion version)
{
    const bool rollup = version == TSchemaVersion::Current;
    QStringList triggers = { createTrigger(rollup), QString::fromLatin1(createHostCountsDeleteTrigger),
                             QString::fromLatin1(createHostCountsUpdateTrigger) };
    if (rollup)
        triggers += Rollup::TriggerStatements();
    return triggers;
}

QStringList UpgradeStatements(bool hasHostCounts)
{
    QStringList statements
        = { QString::fromLatin1(createDetailsIndex)
                .replace(QStringLiteral("CREATE INDEX"), QStringLiteral("CREATE INDEX IF NOT EXISTS")) };
    for (const char* trigger :
         { "TRG_Details_UPDATE_Hosts_INSERT", "TRG_Details_DELETE_HostCounts", "TRG_Details_UPDATE_HostCounts",
           "TRG_Details_DELETE_Rollup", "TRG_Details_UPDATE_Rollup" })
        statements << QStringLiteral("DROP TRIGGER IF EXISTS ") + QLatin1String(trigger);
    if (!hasHostCounts)
        statements << QString::fromLatin1(createHostCounts);
    for (const char* table : { "HourlyRollup", "HourlyHistogram" })
        statements << QStringLiteral("DROP TABLE IF EXISTS ") + QLatin1String(table);
    return statements + Rollup::CreateStatements() + HostCountsTriggers();
}

QString OutagesCreateStatement()
{
    return QStringLiteral("CREATE TABLE Outages ( ID INTEGER PRIMARY KEY AUTOINCREMENT, Host NVARCHAR( 50 ) NOT NULL "
                          "REFERENCES Hosts ( IP ) ON DELETE CASCADE, DownAt DATETIME NOT NULL, UpAt DATETIME )");
}

QString FillHostCountsStatement(const QString& hostCondition)
{
    return QStringLiteral("INSERT INTO HostCounts ( %1 ) %2, Hosts WHERE EXISTS ( SELECT 1 FROM Details WHERE Host "
                          "= Hosts.IP )%3")
        .arg(QLatin1String(hostCountsColumns), fullCountSelect(QStringLiteral("Hosts.IP")),
             hostCondition.isEmpty() ? QString() : QStringLiteral(" AND ") + hostCondition);
}

QString OutboxCreateStatement()
{
    return QStringLiteral(
        "CREATE TABLE Outbox ( Id INTEGER PRIMARY KEY AUTOINCREMENT, Kind NVARCHAR( 20 ) NOT NULL, "
        "Label NVARCHAR( 200 ) NOT NULL, CreatedAt DATETIME NOT NULL, Payload TEXT NOT NULL, "
        "Attempts INT NOT NULL DEFAULT 0, NextAttempt DATETIME NOT NULL, LastError NVARCHAR( 1000 ) )");
}
