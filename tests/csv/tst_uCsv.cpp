/*
 * Tests the CSV export of the host list and of one host's pings by writing files from a temporary
 * database and reading them back with Python's csv module as an independent reader. The shared
 * awkward texts put commas, quotes, line breaks, non-ASCII characters and surrounding blanks into
 * aliases and messages, so quoting faults show up as wrong fields or a failed read. Further slots
 * check the file's permissions and replacement, and how TCsvWriter::NumberText writes single
 * values.
 */
#include "common/uError.h"
#include "csv/uCsv.h"
#include "store/uDM.h"
#include "store/uSqlText.h"

#include "TempDatabase.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlQuery>
#include <QTest>

#include <sys/stat.h>

namespace {

// The file as Python's csv module reads it: a list of rows, each a list of texts.
QList<QStringList> readWithPython(const QString& path)
{
    // strict=True makes the reader fail on malformed quoting, and newline='' keeps line breaks
    // inside quoted fields. The rows come back as JSON on standard output.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 { QStringLiteral("-c"),
                   QStringLiteral("import csv, json, sys\n"
                                  "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                  "    json.dump(list(csv.reader(f, strict=True)), sys.stdout)\n"),
                   path });
    // A timeout after 30 s or a failed read logs Python's errors and returns no rows, which the
    // callers' row counts then catch.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    QList<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}

int fileMode(const QString& path)
{
    struct stat info
    {
    };
    // Keeps all permission bits, including setuid, setgid and sticky, so 0600 compares exactly;
    // gives -1 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Each text tests one quoting case: a comma, doubled quotes, CR LF, a bare LF, non-ASCII
// characters, surrounding blanks and a lone quote.
const QString awkward[] = {
    QStringLiteral("plain"),           QStringLiteral("with, comma"), QStringLiteral("say \"hi\""),
    QStringLiteral("two\r\nlines"),    QStringLiteral("only\nLF"),    QStringLiteral("Ação, naïve ü €"),
    QStringLiteral(" blanks around "), QStringLiteral("\""),
};

} // namespace

class tst_uCsv : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(m_db->dm()->Opened());
    }
    void cleanup() { m_db.reset(); }

    // Every figure of every host comes back as stored, aliases included whatever they hold.
    void hostsReadBackByPython()
    {
        const QSqlDatabase& sql = m_db->dm()->SQLConnection;
        int n = 0;
        for (const QString& alias : awkward)
            ExecSQL(sql,
                    QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES (%1, %2)")
                        .arg(QuotedStr(QStringLiteral("10.0.0.%1").arg(++n)), QuotedStr(alias)));
        // An extra host with no alias, the one that gets pings below.
        ExecSQL(sql, QStringLiteral("INSERT INTO Hosts (IP) VALUES ('10.0.1.1')"));
        ExecSQL(sql,
                QStringLiteral("UPDATE Hosts SET LastPingDate = '2026-06-10 09:08:09.002', LastPingResponse = "
                               "'12.5', TotalPings24 = 3, SuccessPings24 = 1, SuccessRate24 = 33.33 "
                               "WHERE IP = '10.0.0.1'"));
        // Four replies now, 5 ms apart: the percentiles and jitter of the last host in every period.
        for (int rtt : { 5, 10, 15, 20 })
            ExecSQL(sql,
                    QStringLiteral("INSERT INTO Details (Host, ReplyRTT, ReplyDataSize) VALUES ('10.0.1.1', %1, "
                                   "32)")
                        .arg(rtt));
        const QString path = m_db->filePath(QStringLiteral("hosts.csv"));
        // The export returns the number of host rows written: the aliased hosts plus 10.0.1.1.
        QCOMPARE(ExportHostsCsv(sql, path), n + 1);

        const QList<QStringList> rows = readWithPython(path);
        QCOMPARE(rows.size(), n + 2);
        QCOMPARE(rows[0].first(), QStringLiteral("IP"));
        QCOMPARE(rows[0].size(), 25);
        QCOMPARE(
            rows[0].mid(12, 6),
            QStringList({ QStringLiteral("SuccessRateMonth"), QStringLiteral("P50Rtt24"), QStringLiteral("P95Rtt24"),
                          QStringLiteral("P99Rtt24"), QStringLiteral("Jitter24"), QStringLiteral("P50RttWeek") }));
        // Each of the three periods takes four columns from 13 on, namely P50, P95, P99 and
        // jitter, ending at column 24 of 25. RTTs of 5, 10, 15 and 20 give a median of 10, 20 for
        // both high percentiles and a jitter of 5, the step between successive replies.
        for (int period = 0; period < 3; ++period) {
            QCOMPARE(
                rows[n + 1].mid(13 + 4 * period, 4),
                QStringList({ QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("5") }));
            // The first host has no pings, so its latency fields are empty.
            QCOMPARE(rows[1].mid(13 + 4 * period, 4), QStringList(4, QString()));
        }
        // Rows are expected in the order the hosts were inserted, with each alias read back
        // exactly.
        for (int i = 0; i < n; ++i)
            QCOMPARE(rows[i + 1][1], awkward[i]);
        QCOMPARE(rows[n + 1][1], QString());
        const QStringList first = rows[1];
        QCOMPARE(first[0], QStringLiteral("10.0.0.1"));
        // The space stored between date and time becomes T in the file.
        QCOMPARE(first[2], QStringLiteral("2026-06-10T09:08:09.002"));
        QCOMPARE(first[3], QStringLiteral("12.5"));
        QCOMPARE(first[4], QStringLiteral("3"));
        QCOMPARE(first[5], QStringLiteral("1"));
        QCOMPARE(first[6], QStringLiteral("33.33"));
        QCOMPARE(rows[2][2], QString()); // never pinged
    }

    // The pings of one host, oldest first, every value read back as written, in forms no locale changes.
    void pingsReadBackByPython()
    {
        const QSqlDatabase& sql = m_db->dm()->SQLConnection;
        ExecSQL(sql, QStringLiteral("INSERT INTO Hosts (IP) VALUES ('10.0.0.1'), ('10.0.0.2')"));
        // Pings of any date, without the figures the trigger would keep.
        ExecSQL(sql, QStringLiteral("DROP TRIGGER TRG_Details_UPDATE_Hosts_INSERT"));
        // Three spellings of a time, one of them only a date, are cycled through the rows.
        const QString times[] = { QStringLiteral("2026-06-10 09:00:00.000"), QStringLiteral("2026-06-10"),
                                  QStringLiteral("2026-06-10 08:00:00") };
        int i = 0;
        for (const QString& message : awkward) {
            const QString when = times[i % 3];
            // Each row gets a fractional RTT, i + 0.25, and an error code of 11000 + i, so a
            // decimal comma or lost digits would show.
            ExecSQL(
                sql,
                QStringLiteral("INSERT INTO Details (Host, PingDatetime, ReplyRTT, ReplyDataSize, ErrCode, "
                               "ErrMsg) VALUES ('10.0.0.1', %1, %2, 32, %3, %4)")
                    .arg(QuotedStr(when), QString::number(i + 0.25), QString::number(11000 + i), QuotedStr(message)));
            ++i;
        }
        // A ping of another host that must not appear in the file.
        ExecSQL(sql, QStringLiteral("INSERT INTO Details (Host, ErrMsg) VALUES ('10.0.0.2', 'other')"));

        // Brazilian Portuguese writes a decimal comma. The default goes back to C before the
        // comparisons, which build the expected texts in the C locale.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        const QString path = m_db->filePath(QStringLiteral("pings.csv"));
        const int written = ExportPingsCsv(sql, QStringLiteral("10.0.0.1"), path);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(written, i);

        QSqlQuery expected(sql);
        QVERIFY(expected.exec(QStringLiteral("SELECT PingDatetime, ReplyRTT, ErrCode, ErrMsg FROM Details "
                                             "WHERE Host = '10.0.0.1' ORDER BY PingDatetime, ID")));
        const QList<QStringList> rows = readWithPython(path);
        QCOMPARE(rows.size(), i + 1);
        const QStringList header = rows[0];
        QCOMPARE(header.first(), QStringLiteral("Host"));
        const qsizetype when = header.indexOf(QStringLiteral("PingDatetime"));
        const qsizetype rtt = header.indexOf(QStringLiteral("ReplyRTT"));
        const qsizetype code = header.indexOf(QStringLiteral("ErrCode"));
        const qsizetype message = header.indexOf(QStringLiteral("ErrMsg"));
        for (int r = 1; r < rows.size(); ++r) {
            QVERIFY(expected.next());
            QCOMPARE(rows[r][0], QStringLiteral("10.0.0.1"));
            // The expected time has its space replaced by T, the way the export writes it.
            QCOMPARE(rows[r][when], expected.value(0).toString().replace(QLatin1Char(' '), QLatin1Char('T')));
            QCOMPARE(rows[r][rtt], QString::number(expected.value(1).toDouble()));
            QCOMPARE(rows[r][code], expected.value(2).toString());
            QCOMPARE(rows[r][message], expected.value(3).toString());
        }
        // Ordered as text, the bare date comes before both times of the same day, and it must be
        // written without an added time.
        QVERIFY(rows[1][when] == QStringLiteral("2026-06-10"));
    }

    // Owner-only from the first byte, also over a file that others could read; a name that cannot be written
    // gives the system's reason and leaves an earlier file as it was.
    void fileIsPrivateAndReplacedWhole()
    {
        const QString path = m_db->filePath(QStringLiteral("hosts.csv"));
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("old");
        earlier.close();
        // 0644 lets others read the earlier file, but the export must still leave 0600.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        ExportHostsCsv(m_db->dm()->SQLConnection, path);
        QCOMPARE(fileMode(path), 0600);
        // With no hosts, only the header remains, so none of the old content survived.
        QCOMPARE(readWithPython(path).size(), 1);

        const QString missing = m_db->filePath(QStringLiteral("no/such/folder/hosts.csv"));
        // A folder that does not exist makes the export throw EMonitorError and create nothing.
        QVERIFY_THROWS_EXCEPTION(EMonitorError, ExportHostsCsv(m_db->dm()->SQLConnection, missing));
        QVERIFY(!QFile::exists(missing));
    }

    void numbers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("integer") << QVariant(qlonglong(12)) << "12";
        QTest::addRow("fraction") << QVariant(12.25) << "12.25";
        QTest::addRow("whole double") << QVariant(100.0) << "100";
        // Large doubles are written in full digits, not in exponent form.
        QTest::addRow("large") << QVariant(1e20) << "100000000000000000000";
        // Text that reads as a number is written as that number without the trailing zero; other
        // text passes unchanged, and null becomes empty.
        QTest::addRow("numeric text") << QVariant(QStringLiteral("7.50")) << "7.5";
        QTest::addRow("other text") << QVariant(QStringLiteral("n/a")) << "n/a";
        QTest::addRow("null") << QVariant() << "";
    }
    void numbers()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(TCsvWriter::NumberText(value), text);
    }

private:
    std::unique_ptr<TempDatabase> m_db;
};

QTEST_GUILESS_MAIN(tst_uCsv)
#include "tst_uCsv.moc"
