/*
 * Tests the host address checks with data-driven rows: CheckHostEntry on what a user types,
 * CanonicalIPv6 on raw addresses and HostKindOf on stored text. Each _data slot fills a table, and
 * QTest runs its rows one by one through the slot of the same name, comparing the result to the
 * row's expected kind and text. English texts are loaded first because refused rows compare
 * against the translated messages.
 */
#include "common/uAddress.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"

#include <QTest>

#include <arpa/inet.h>

// Lets THostKind be a column type of the QTest data tables.
Q_DECLARE_METATYPE(THostKind)

class TestAddress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LoadEnglishTexts(); }

    // What the grid accepts, how it is stored, and the message for what it refuses.
    void checkHostEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<THostKind>("kind");
        QTest::addColumn<QString>("text"); // stored form, or the refusal message
        // Accepted rows carry the stored form in the text column; refused rows carry the kind
        // Invalid and the message.
        const auto ok = [](const char* name, const QString& entry, THostKind kind, const QString& stored) {
            QTest::addRow("%s", name) << entry << kind << stored;
        };
        const auto no = [](const char* name, const QString& entry, const QString& error) {
            QTest::addRow("%s", name) << entry << THostKind::Invalid << error;
        };
        ok("IPv4", "192.0.2.10", THostKind::IPv4, "192.0.2.10");
        // Hex digits are lower-cased and the run of zero groups is compressed, the canonical form
        // that is also tested below.
        ok("IPv6 upper case, zeros", "FD00:1B:0:0:0:0:0:2", THostKind::IPv6, "fd00:1b::2");
        ok("IPv6 loopback", "0:0:0:0:0:0:0:1", THostKind::IPv6, "::1");
        ok("IPv6 in brackets", "[fd00::1]", THostKind::IPv6, "fd00::1");
        // An IPv4 address mapped into IPv6 is stored in dotted form and counted as IPv4, whether
        // it was written dotted or in hex.
        ok("IPv4-mapped", "::FFFF:192.0.2.1", THostKind::IPv4, "192.0.2.1");
        ok("IPv4-mapped in hex", "::ffff:c000:201", THostKind::IPv4, "192.0.2.1");
        // lo is the loopback interface the test expects on the machine; a zone naming an unknown
        // interface is refused below.
        ok("zone of an interface", "FE80::1%lo", THostKind::IPv6, "fe80::1%lo");
        ok("name lower-cased", "Router.LAN", THostKind::Name, "router.lan");
        ok("single label", "gateway", THostKind::Name, "gateway");
        ok("digits and hyphens", "a-1.b2.example", THostKind::Name, "a-1.b2.example");
        // Non-ASCII names are stored in their ASCII punycode form, and the ideographic full stop
        // counts as a label separator.
        ok("internationalised", "BÜCHER.example", THostKind::Name, "xn--bcher-kva.example");
        ok("ideographic point", QString::fromUtf8("bücher\u3002example"), THostKind::Name, "xn--bcher-kva.example");
        ok("label of 63", QString(63, QLatin1Char('a')) + ".lan", THostKind::Name,
           QString(63, QLatin1Char('a')) + ".lan");
        // 63 + 1 + 63 + 1 + 63 + 1 + 61 makes 253 characters, the longest name accepted; one more
        // character is refused as too long.
        const QString name253
            = QString(63, 'a') + '.' + QString(63, 'b') + '.' + QString(63, 'c') + '.' + QString(61, 'd');
        ok("name of 253", name253, THostKind::Name, name253);

        no("empty", "", txtHostInvalid);
        no("name of 1000", QString(1000, QLatin1Char('a')), txtHostNameTooLong);
        no("name of 254", name253 + "x", txtHostNameTooLong);
        no("label of 64", QString(64, QLatin1Char('a')) + ".lan", txtHostLabelInvalid);
        no("empty label", "router..lan", txtHostLabelInvalid);
        no("two points", "..", txtHostLabelInvalid);
        no("leading hyphen", "-router.lan", txtHostLabelInvalid);
        no("trailing hyphen", "router-.lan", txtHostLabelInvalid);
        no("underscore", "my_host.lan", txtHostLabelInvalid);
        no("trailing dot", "router.lan.", txtHostTrailingDot);
        no("inner space", "router lan", txtHostSpaces);
        no("tab", "router\t", txtHostSpaces);
        no("IPv4 with port", "192.0.2.1:80", txtHostWithPort);
        no("name with port", "router.lan:80", txtHostWithPort);
        no("IPv6 with port", "[::1]:80", txtHostWithPort);
        no("brackets around a name", "[router]", txtHostInvalid);
        no("IPv6 unspecified", "::", FormatEntry(txtHostUnspecified, { "::" }));
        no("IPv4 unspecified", "0.0.0.0", FormatEntry(txtHostUnspecified, { "0.0.0.0" }));
        no("mapped unspecified", "::ffff:0.0.0.0", FormatEntry(txtHostUnspecified, { "0.0.0.0" }));
        no("IPv6 multicast", "FF02::1", FormatEntry(txtHostMulticast, { "ff02::1" }));
        no("IPv4 multicast", "224.0.0.1", FormatEntry(txtHostMulticast, { "224.0.0.1" }));
        no("zone of no interface", "fe80::1%nosuch0", FormatEntry(txtHostUnknownZone, { "nosuch0" }));
        no("bad IPv6", "fd00::1::2", txtHostInvalid);
        // An octet over 255 or with a leading zero is refused, as are the short and hexadecimal
        // forms that inet_aton would still turn into an address.
        no("IPv4 out of range", "192.0.2.256", txtInvalidHostIP);
        no("IPv4 leading zero", "192.0.2.01", txtInvalidHostIP);
        no("short IPv4 the resolver reads", "127.1", txtInvalidHostIP);
        no("hex number the resolver reads", "0x7f000001", txtInvalidHostIP);
    }

    void checkHostEntry()
    {
        QFETCH(QString, entry);
        QFETCH(THostKind, kind);
        QFETCH(QString, text);
        const THostEntry result = CheckHostEntry(entry);
        QCOMPARE(result.Kind, kind);
        // A refused entry must leave Text empty, and an accepted one must leave Error empty.
        QCOMPARE(kind == THostKind::Invalid ? result.Error : result.Text, text);
        QCOMPARE(kind == THostKind::Invalid ? result.Text : result.Error, QString());
        // What is stored is recognised for what it is, and stays as it is when entered again.
        if (kind != THostKind::Invalid) {
            QCOMPARE(HostKindOf(result.Text), kind);
            // Checking the stored text again must give it back unchanged.
            QCOMPARE(CheckHostEntry(result.Text).Text, result.Text);
        }
    }

    // RFC 5952 where glibc's inet_ntop writes otherwise or where the rule is easy to get wrong.
    void canonicalIPv6_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("canonical");
        // A single zero group is not replaced by ::.
        QTest::addRow("one zero group stays") << "1:0:1:1:1:1:1:1"
                                              << "1:0:1:1:1:1:1:1";
        QTest::addRow("longest run") << "1:0:0:1:0:0:0:1"
                                     << "1:0:0:1::1";
        // Of two equal runs of zero groups, the first is compressed.
        QTest::addRow("first of equal runs") << "1:0:0:1:1:0:0:1"
                                             << "1::1:1:0:0:1";
        QTest::addRow("run at the end") << "1:2:0:0:0:0:0:0"
                                        << "1:2::";
        QTest::addRow("leading zeros") << "0fd0:00ab::0001"
                                       << "fd0:ab::1";
        // Embedded IPv4 forms come out as hexadecimal groups, not dotted.
        QTest::addRow("IPv4-compatible not dotted") << "::1.2.3.4"
                                                    << "::102:304";
        QTest::addRow("NAT64 not dotted") << "64:ff9b::192.0.2.1"
                                          << "64:ff9b::c000:201";
    }

    void canonicalIPv6()
    {
        QFETCH(QString, address);
        QFETCH(QString, canonical);
        unsigned char bytes[16];
        // inet_pton turns the text into the sixteen bytes that CanonicalIPv6 takes, so each row
        // starts from the address rather than its spelling.
        QVERIFY(inet_pton(AF_INET6, address.toLatin1().constData(), bytes) == 1);
        QCOMPARE(CanonicalIPv6(bytes), canonical);
    }

    void storedKinds_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<THostKind>("kind");
        QTest::addRow("IPv4") << "10.0.0.1" << THostKind::IPv4;
        // Accepted although no interface called eth9 needs to exist.
        QTest::addRow("IPv6 zone") << "fe80::1%eth9" << THostKind::IPv6;
        QTest::addRow("name") << "router.lan" << THostKind::Name;
        // 999 exceeds an octet, so this text is not a dotted address, and it is expected to be
        // refused rather than taken as a name.
        QTest::addRow("number the resolver reads") << "1.2.3.999" << THostKind::Invalid;
        QTest::addRow("control character") << "a\x01" << THostKind::Invalid;
        QTest::addRow("empty") << "" << THostKind::Invalid;
    }

    // Rows another tool wrote are classified without the machine-dependent zone check.
    void storedKinds()
    {
        QFETCH(QString, stored);
        QFETCH(THostKind, kind);
        QCOMPARE(HostKindOf(stored), kind);
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestAddress)
#include "tst_uAddress.moc"
