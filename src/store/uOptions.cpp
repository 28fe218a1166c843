/*
 * Keeps table Options in a hash filled once by Load, so every read is served from memory and never
 * touches the database. SetValue and Reset run their statement first and change the hash only
 * after ExecSQL returns, so a failed write leaves the earlier value in memory. Reading checks each
 * value against its definition: an integer outside [Min, Max], or text outside Allowed, reads as
 * the default. Override changes only the hash, and IntOptions and TextOptions list the definitions
 * by address.
 */
#include "store/uOptions.h"

#include "common/uError.h"
#include "store/uSqlText.h"

#include <QSqlQuery>
#include <QVariant>

TOptions::TOptions(const QSqlDatabase& db)
    : m_db(db)
{
}

QString TOptions::CreateStatement()
{
    return QStringLiteral("CREATE TABLE Options ( Name NVARCHAR( 50 ) NOT NULL PRIMARY KEY, Value NVARCHAR( 1000 ) )");
}

void TOptions::Load()
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT Name, Value FROM Options")))
        throw EMonitorError(SqlErrorText(query.lastError()));
    // The hash is cleared only after the SELECT succeeds, so a failed reload keeps the earlier
    // values; rows whose Value is NULL are skipped and so read as the default.
    m_values.clear();
    while (query.next()) {
        if (!query.value(1).isNull())
            m_values.insert(query.value(0).toString(), query.value(1).toString());
    }
}

int TOptions::Value(const TIntOption& option) const
{
    const auto it = m_values.constFind(QLatin1String(option.Name));
    if (it == m_values.cend())
        return option.Default;
    bool ok = false;
    // Read trimmed and as 64-bit, so a value beyond int such as "3000000000" is compared with Max
    // rather than wrapping; e.g. " 5 " in [1, 720] gives 5, while "abc" or "0" gives Default.
    const qlonglong value = it->trimmed().toLongLong(&ok);
    return ok && value >= option.Min && value <= option.Max ? int(value) : option.Default;
}

QString TOptions::Value(const TTextOption& option) const
{
    const auto it = m_values.constFind(QLatin1String(option.Name));
    // Allowed is matched exactly, case included: a stored "TLS" for SmtpSecurity reads as "auto".
    if (it == m_values.cend() || (!option.Allowed.isEmpty() && !option.Allowed.contains(*it)))
        return QString::fromUtf8(option.Default);
    return *it;
}

QString TOptions::StoredValue(const TTextOption& option) const
{
    // Unlike Value, text outside Allowed comes back as stored; only a missing row gives Default.
    return m_values.value(QLatin1String(option.Name), QString::fromUtf8(option.Default));
}

void TOptions::SetValue(const TIntOption& option, int value)
{
    write(QLatin1String(option.Name), QString::number(value));
}

void TOptions::SetValue(const TTextOption& option, const QString& value)
{
    write(QLatin1String(option.Name), value);
}

void TOptions::Reset(const char* name)
{
    ExecSQL(m_db, QStringLiteral("DELETE FROM Options WHERE Name = ?"), { QString::fromLatin1(name) });
    // The hash entry goes only after the DELETE succeeds; from then on the option reads as its
    // default.
    m_values.remove(QLatin1String(name));
}

void TOptions::write(const QString& name, const QString& value)
{
    // The contains check is needed because value() gives an empty string for a missing name:
    // writing "" to an absent option must still create its row.
    if (m_values.value(name) == value && m_values.contains(name))
        return;
    ExecSQL(m_db, QStringLiteral("INSERT OR REPLACE INTO Options ( Name, Value ) VALUES ( ?, ? )"), { name, value });
    m_values.insert(name, value);
}

void TOptions::Override(const TIntOption& option, int value)
{
    // Only the hash changes, and the next Load drops it.
    m_values.insert(QLatin1String(option.Name), QString::number(value));
}

const QList<const TIntOption*>& IntOptions()
{
    // Built on the first call and shared by every later call.
    static const QList<const TIntOption*> options = {
        &Option::OutboxKeepHours,
        &Option::AlertDownAfter,
        &Option::AlertUpAfter,
        &Option::AlertDesktop,
        &Option::AlertEmail,
        &Option::UpgradeDeclined,
        &Option::KeepDays,
        &Option::ChartRange,
        &Option::HostsSortColumn,
        &Option::HostsSortOrder,
        &Option::HostsDownFirst,
        &Option::MainInfoHeight,
        &Option::DetailsWidth,
        &Option::DetailsHeight,
        &Option::CloseToTray,
        &Option::StartAtLogin,
    };
    return options;
}

const QList<const TTextOption*>& TextOptions()
{
    static const QList<const TTextOption*> options = {
        &Option::SmtpSecurity,
        &Option::WebhookUrl,
        &Option::WebhookKind,
        &Option::WebhookToken,
        &Option::MainGeometry,
        &Option::HostsColumnWidths,
        &Option::MetricsListen,
        &Option::MetricsToken,
        &Option::MetricsCertificate,
        &Option::MetricsKey,
        &Option::AddressFamily,
    };
    return options;
}
