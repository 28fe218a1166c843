/*
 * Checks a host typed by the operator and brings it to the one form it is stored in.
 * CheckHostEntry removes brackets, then picks a check by the text's shape: a dotted quad goes to
 * the IPv4 check, two or more colons to the IPv6 check, and anything else to the name check. Each
 * check returns either the canonical text or a refusal that carries the translated reason.
 * HostKindOf applies the same shape and name rules to stored text without looking up interfaces,
 * and CanonicalIPv6 writes address bytes as text for both.
 */
#include "common/uAddress.h"

#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"

#include <QStringList>
#include <QUrl>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

constexpr int MaxNameLength = 253;
constexpr int MaxLabelLength = 63;

// Every refusal has Kind Invalid and an empty Text, so a caller can test Kind alone.
THostEntry refused(const QString& error)
{
    return { THostKind::Invalid, QString(), error };
}

bool isAsciiLetterOrDigit(QChar c)
{
    // Only lower-case letters pass, so every caller lower-cases the name first.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool allDigits(const QString& text)
{
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // An empty text counts as not numeric, even though no character failed the loop.
    return !text.isEmpty();
}

// Lower-case ASCII labels of 1-63 letters, digits and inner hyphens.
bool validLabels(const QString& name)
{
    // Splitting keeps empty pieces, so "a..b", ".a" and "a." each yield an empty label and fail.
    for (const QString& label : name.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > MaxLabelLength || label.front() == QLatin1Char('-')
            || label.back() == QLatin1Char('-'))
            return false;
        for (QChar c : label)
            if (!isAsciiLetterOrDigit(c) && c != QLatin1Char('-'))
                return false;
    }
    return true;
}

// The resolver reads 127.1, 0x7f000001 and 1.2.3.999-like names as numbers (inet_aton); a top-level label is
// never all digits.
bool readAsNumber(const QString& name)
{
    in_addr ignored{};
    // "127.1" is caught because its last label "1" is all digits; "0x7f000001" has no point and is
    // not all digits, so it is caught by inet_aton reading it as hex.
    return allDigits(name.section(QLatin1Char('.'), -1)) || inet_aton(name.toLatin1().constData(), &ignored) != 0;
}

bool parseIPv6(const QString& text, in6_addr& addr)
{
    const QByteArray latin = text.toLatin1();
    return text.contains(QLatin1Char(':')) && inet_pton(AF_INET6, latin.constData(), &addr) == 1;
}

THostEntry checkIPv4(const QString& dotted)
{
    in_addr a{};
    // The caller has already matched the dotted form, so the conversion's result is not tested.
    inet_pton(AF_INET, dotted.toLatin1().constData(), &a);
    const quint32 value = ntohl(a.s_addr);
    if (value == 0)
        return refused(FormatEntry(txtHostUnspecified, { dotted }));
    if ((value >> 28) == 0xE)
        return refused(FormatEntry(txtHostMulticast, { dotted }));
    return { THostKind::IPv4, dotted, QString() };
}

THostEntry checkIPv6(const QString& text, const QString& zone)
{
    in6_addr addr{};
    if (!parseIPv6(text, addr))
        return refused(txtHostInvalid);
    if (IN6_IS_ADDR_V4MAPPED(&addr)) {
        if (!zone.isNull())
            return refused(txtHostInvalid);
        return checkIPv4(QStringLiteral("%1.%2.%3.%4")
                             .arg(addr.s6_addr[12])
                             .arg(addr.s6_addr[13])
                             .arg(addr.s6_addr[14])
                             .arg(addr.s6_addr[15]));
    }
    // Built before the refusals, so each message shows the address in the form it would have been
    // stored in.
    const QString canonical = CanonicalIPv6(addr.s6_addr);
    if (IN6_IS_ADDR_UNSPECIFIED(&addr))
        return refused(FormatEntry(txtHostUnspecified, { canonical }));
    if (IN6_IS_ADDR_MULTICAST(&addr))
        return refused(FormatEntry(txtHostMulticast, { canonical }));
    if (zone.isNull())
        return { THostKind::IPv6, canonical, QString() };
    // A zone names an interface of this machine; one that is not there would send the echoes nowhere.
    if (zone.isEmpty() || if_nametoindex(zone.toLocal8Bit().constData()) == 0)
        return refused(FormatEntry(txtHostUnknownZone, { zone }));
    // Reached only when the zone names a local interface; a '%' with nothing after it gave an
    // empty zone and was refused above.
    return { THostKind::IPv6, canonical + QLatin1Char('%') + zone, QString() };
}

THostEntry checkName(const QString& entry)
{
    // Lower-casing first makes "Host.LAN" and "host.lan" one stored entry.
    QString name = entry.toLower();
    bool ascii = true;
    for (QChar c : name)
        ascii = ascii && c.unicode() < 0x80;
    if (!ascii) {
        // toAce maps the ideographic and full-width points to '.', and gives nothing for what IDNA refuses.
        name = QString::fromLatin1(QUrl::toAce(name)).toLower();
        if (name.isEmpty())
            return refused(txtHostLabelInvalid);
    }
    // A final point makes the name absolute to the resolver, and would make "a.lan" and "a.lan." two hosts.
    if (name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1String("..")) && name.size() > 1)
        return refused(txtHostTrailingDot);
    // Only a single final point gets its own message above; "a.." and "." pass that test and fail
    // below as empty labels.
    if (name.size() > MaxNameLength)
        return refused(txtHostNameTooLong);
    if (!validLabels(name))
        return refused(txtHostLabelInvalid);
    if (readAsNumber(name))
        return refused(txtInvalidHostIP);
    return { THostKind::Name, name, QString() };
}

} // namespace

bool IsDottedIPv4(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == QLatin1Char('0')))
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

QString CanonicalIPv6(const unsigned char bytes[16])
{
    int groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
    // A bestStart of -1 means no run is shortened.
    int bestStart = -1;
    int bestLength = 1; // a single zero group is never shortened
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // Only a strictly longer run replaces the first of equal runs. For the groups 2001, db8,
        // 0, 0, 1, 0, 0, 1 both runs have length 2, and the result is "2001:db8::1:0:0:1".
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    QString text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += QLatin1String("::");
            // Skips the rest of the run; the next group sees text ending in ':' and adds no
            // separator. All-zero bytes give "::".
            i += bestLength - 1;
            continue;
        }
        if (!text.isEmpty() && !text.endsWith(QLatin1Char(':')))
            text += QLatin1Char(':');
        // Base-16 text from QString::number, which is lower case without leading zeros.
        text += QString::number(groups[i], 16);
    }
    return text;
}

THostEntry CheckHostEntry(const QString& entry)
{
    if (entry.isEmpty())
        return refused(txtHostInvalid);
    for (QChar c : entry)
        if (c.isSpace())
            return refused(txtHostSpaces);
    QString text = entry;
    if (text.startsWith(QLatin1Char('['))) {
        // [address] is how an address is written beside a port; alone it is still the address.
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refused(txtHostInvalid);
        if (close != text.size() - 1)
            return refused(text.at(close + 1) == QLatin1Char(':') ? txtHostWithPort : txtHostInvalid);
        text = text.mid(1, close - 1);
        if (!text.contains(QLatin1Char(':')))
            return refused(txtHostInvalid);
    }
    // The dotted form is tested first, so a plain IPv4 address never reaches the name rules.
    if (IsDottedIPv4(text))
        return checkIPv4(text);
    const qsizetype colons = text.count(QLatin1Char(':'));
    // A single colon can only be host and port, as in "router:80".
    if (colons == 1)
        return refused(txtHostWithPort);
    if (colons > 1) {
        const qsizetype percent = text.indexOf(QLatin1Char('%'));
        // The zone is everything after the first '%'.
        return percent < 0 ? checkIPv6(text, QString()) : checkIPv6(text.left(percent), text.mid(percent + 1));
    }
    return checkName(text);
}

THostKind HostKindOf(const QString& stored)
{
    if (IsDottedIPv4(stored))
        return THostKind::IPv4;
    // The zone is dropped before parsing, and its interface is not looked up.
    if (stored.contains(QLatin1Char(':'))) {
        in6_addr addr{};
        return parseIPv6(stored.section(QLatin1Char('%'), 0, 0), addr) ? THostKind::IPv6 : THostKind::Invalid;
    }
    const QString name = stored.toLower();
    // The same label, length and number rules as checkName, applied to text already in its
    // lower-case ASCII form.
    return !name.isEmpty() && name.size() <= MaxNameLength && validLabels(name) && !readAsNumber(name)
        ? THostKind::Name
        : THostKind::Invalid;
}
