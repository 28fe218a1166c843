/*
 * Checks how a host's state shows in the hosts grid: the mark painted before each address, the
 * state put into words for tooltips and screen readers, the built-in state icons, and the "down
 * hosts first" ordering. TGridFixture builds a small database and feeds one answered and one
 * failed result through TAlerts. It then shows a sorted grid with the state delegate on the
 * address column. The mark test reads pixels back from the grid and judges them with a contrast
 * ratio computed in this file, so the drawing is measured against a formula it does not share.
 */
#include "TempDatabase.h"

#include "alerts/uAlerts.h"
#include "alerts/uAlertsView.h"
#include "app/uHostsView.h"
#include "app/uIcons.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uOptions.h"
#include "store/uSqlText.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

// Computed here from the pixels, independently of the program's own arithmetic.
double luminance(QColor c)
{
    // This is the sRGB transfer curve used by the WCAG relative luminance: channel values up to
    // 0.04045 are linear, and higher ones follow the 2.4 power.
    const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // WCAG contrast ratio, from 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 +
    // 0.05) = 21. The 0.05 terms keep the division finite for pure black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette darkPalette()
{
    // Dark window and base colours with white text, so the mark is also judged against a
    // background where the light palette would not test it.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x2d, 0x2d, 0x2d));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Three loopback hosts, up, down and never answered, in a grid as the main window has it: the sort model over the
// hosts query, the state delegate on the IP column.
struct TGridFixture
{
    TempDatabase db;
    std::unique_ptr<TAlerts> alerts;
    std::unique_ptr<QTableView> grid;
    THostsSortModel* order = nullptr;

    TGridFixture()
    {
        // Texts are loaded before any row is shown, so state words and titles come out in English.
        LoadEnglishTexts();
        TfDM* dm = db.dm();
        // Each alias is "h" plus the last digit of the address, giving h2, h3 and h4. The sorting
        // test orders rows by these in column 1.
        for (const char* ip : { "127.0.0.2", "127.0.0.3", "127.0.0.4" })
            ExecSQL(
                dm->SQLConnection,
                QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES (%1, %2)")
                    .arg(QuotedStr(QLatin1String(ip)), QuotedStr(QStringLiteral("h") + QLatin1String(ip).right(1))));
        // Thresholds of one let a single result set a state. One result each makes the first host
        // up and the second down, and the third stays unknown.
        dm->Options->SetValue(Option::AlertDownAfter, 1);
        dm->Options->SetValue(Option::AlertUpAfter, 1);
        alerts = std::make_unique<TAlerts>(dm->SQLConnection, dm->Options);
        alerts->Load();
        result(QStringLiteral("127.0.0.2"), true);
        result(QStringLiteral("127.0.0.3"), false);
        // Selected after the results, so the query returns the stored rows as they stand.
        dm->qryHosts->select();

        grid = std::make_unique<QTableView>();
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->verticalHeader()->setDefaultSectionSize(18);
        order = new THostsSortModel(grid.get());
        order->setSourceModel(dm->qryHosts);
        grid->setModel(order);
        grid->setSortingEnabled(true);
        // Section -1 means no sort column, so rows keep the order the query returns them in.
        grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        grid->setItemDelegateForColumn(0, new THostStateDelegate(alerts.get(), grid.get()));
        grid->setColumnWidth(0, 75);
        // Binds the state display to column 0, the same column the delegate paints.
        BindHostStates(grid.get(), order, alerts.get(), 0);
        grid->resize(400, 200);
        grid->show();
    }

    void result(const QString& host, bool ok)
    {
        // The attempt is stored in Details first and only then handed to TAlerts. A failed attempt
        // has no reply address and a reply size of zero.
        QVERIFY(db.dm()->InsertDetails(host, 32, 300, 0, QStringLiteral("1"), QStringLiteral("0"),
                                       ok ? host : QString(), ok ? 0 : 11010, ok ? 1 : 0, ok ? 32 : 0, 0, 0,
                                       QStringLiteral("x")));
        alerts->HandleResult(host, ok);
    }

    int rowOf(const QString& ip) const
    {
        for (int row = 0; row < order->rowCount(); ++row) {
            // EditRole gives the plain address. The function returns -1 when the address is not in
            // the grid.
            if (order->index(row, 0).data(Qt::EditRole).toString() == ip)
                return row;
        }
        return -1;
    }

    QStringList ips() const
    {
        QStringList list;
        for (int row = 0; row < order->rowCount(); ++row)
            list << order->index(row, 0).data(Qt::EditRole).toString();
        return list;
    }
};

} // namespace

class tst_uStateMark : public QObject
{
    Q_OBJECT

private slots:
    // A fixed style keeps pixels and palettes the same on each machine that runs the tests.
    void initTestCase() { QApplication::setStyle(QStringLiteral("Fusion")); }
    // A test that fixes the clock must not leak it into the next one.
    void cleanup() { SetNowFunction(nullptr); }

    void markStandsOutByShapeAndContrast_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("state");
        // Twelve rows: light and dark palettes, normal and selected, for each of the three states.
        for (const bool dark : { false, true }) {
            for (const bool selected : { false, true }) {
                for (const auto& [ip, state] :
                     { std::pair{ "127.0.0.2", THostState::Up }, std::pair{ "127.0.0.3", THostState::Down },
                       std::pair{ "127.0.0.4", THostState::Unknown } }) {
                    QTest::addRow("%s %s %s", dark ? "dark" : "light", selected ? "selected" : "normal",
                                  state == THostState::Up         ? "up"
                                      : state == THostState::Down ? "down"
                                                                  : "unknown")
                        << dark << selected << QString::fromLatin1(ip) << int(state);
                }
            }
        }
    }

    void markStandsOutByShapeAndContrast()
    {
        QFETCH(bool, dark);
        QFETCH(bool, selected);
        QFETCH(QString, ip);
        QFETCH(int, state);
        TGridFixture f;
        // The light case uses the style's standard palette, so the outcome does not depend on the
        // desktop's colours.
        f.grid->setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        const int row = f.rowOf(ip);
        QVERIFY(row >= 0);
        if (selected)
            f.grid->selectRow(row);
        else
            f.grid->clearSelection();
        // Lets the selection change and any pending paint happen before the cell is grabbed.
        QTest::qWait(0);
        const QRect cell = f.grid->visualRect(f.order->index(row, 0));
        const QImage image = f.grid->viewport()->grab(cell).toImage();
        // Sampled two pixels in from the cell's right edge on its second row, far from the mark
        // strip on the left. It shows the row's background, selected or not.
        const QColor background = image.pixelColor(image.width() - 2, 1);
        // The mark lives in the strip before the address.
        int strong = 0;
        int top = image.height();
        int bottom = -1;
        QMap<int, int> widthAt;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < 10; ++x) {
                // 3:1 is the contrast WCAG asks of non-text graphics. Only pixels that reach it
                // count as the mark, and widthAt records how many of them each row holds.
                if (contrast(image.pixelColor(x, y), background) >= 3.0) {
                    ++strong;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    ++widthAt[y];
                }
            }
        }
        // At least ten strong pixels spread over at least five rows, so a few stray pixels cannot
        // pass as a mark.
        QVERIFY2(strong >= 10,
                 qPrintable(QStringLiteral("%1 pixels reach 3:1 against %2").arg(strong).arg(background.name())));
        QVERIFY(bottom - top >= 4);
        const auto kind = THostState(state);
        // Shape carries the state apart from colour: the up mark widens toward its bottom row, the
        // down mark toward its top row.
        if (kind == THostState::Up)
            QVERIFY2(widthAt.value(top) < widthAt.value(bottom), "the up mark is not wider at its foot");
        else if (kind == THostState::Down)
            QVERIFY2(widthAt.value(top) > widthAt.value(bottom), "the down mark is not wider at its top");
        else {
            // Hollow: the middle of the ring shows the row.
            int left = 10;
            int right = -1;
            for (int x = 0; x < 10; ++x) {
                if (contrast(image.pixelColor(x, (top + bottom) / 2), background) >= 3.0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            // The ring is at least five pixels across at its middle row, and the pixel halfway
            // across stays below 1.5:1 against the background.
            QVERIFY(right - left >= 4);
            QVERIFY(contrast(image.pixelColor((left + right) / 2, (top + bottom) / 2), background) < 1.5);
        }
    }

    void stateInWords_data()
    {
        QTest::addColumn<bool>("portuguese");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("expected");
        // 7559 s is 2 h 5 min 59 s. Once hours are shown the seconds are dropped, not rounded up.
        QTest::addRow("down 2 h 5 min") << false << int(THostState::Down) << 7500 + 59
                                        << QStringLiteral("Down since %1 (for 2 h 5 min)");
        // Whole days with 30 s over show days only. The next row shows that a day count keeps the
        // hours but drops the 10 minutes.
        QTest::addRow("up whole days") << false << int(THostState::Up) << 2 * 86400 + 30
                                       << QStringLiteral("Up since %1 (for 2 d)");
        QTest::addRow("up days and hours") << false << int(THostState::Up) << 3 * 86400 + 4 * 3600 + 600
                                           << QStringLiteral("Up since %1 (for 3 d 4 h)");
        QTest::addRow("seconds") << false << int(THostState::Down) << 45 << QStringLiteral("Down since %1 (for 45 s)");
        // A reading time before Since counts as zero seconds, not a negative span.
        QTest::addRow("clock behind") << false << int(THostState::Down) << -30
                                      << QStringLiteral("Down since %1 (for 0 s)");
        QTest::addRow("unknown") << false << int(THostState::Unknown) << 0 << QStringLiteral("No result yet");
        QTest::addRow("pt down") << true << int(THostState::Down) << 7500
                                 << QStringLiteral("Fora do ar desde %1 (há 2 h 5 min)");
        QTest::addRow("pt up") << true << int(THostState::Up) << 3600 << QStringLiteral("No ar desde %1 (há 1 h)");
    }

    void stateInWords()
    {
        QFETCH(bool, portuguese);
        QFETCH(int, state);
        QFETCH(int, seconds);
        QFETCH(QString, expected);
        if (portuguese)
            LoadPortugueseTexts();
        else
            LoadEnglishTexts();
        const QString since = QStringLiteral("2026-03-01 10:00:00.000");
        THostStatus status;
        status.State = THostState(state);
        status.Since = since;
        // Since is parsed in the same text format it is stored in, then moved forward by the row's
        // seconds to give the reading moment.
        const QDateTime now = QDateTime::fromString(since, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).addSecs(seconds);
        QCOMPARE(HostStateText(status, now), expected.arg(TDetailsQuery::DateTimeFieldText(since)));
        // Puts English back for the tests that follow, whichever language this row loaded.
        LoadEnglishTexts();
    }

    void cellTellsItsStateToScreenReadersAndTooltip()
    {
        TGridFixture f;
        const QString ip = QStringLiteral("127.0.0.3");
        const QString since = f.alerts->Status(ip).Since;
        // The clock reads 7500 s after the host went down, which gives the 2 h 5 min of the
        // expected text.
        SetNowFunction(
            [since] { return QDateTime::fromString(since, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).addSecs(7500); });
        const QString words
            = QStringLiteral("Down since %1 (for 2 h 5 min)").arg(TDetailsQuery::DateTimeFieldText(since));
        const int row = f.rowOf(ip);
        QCOMPARE(f.order->index(row, 0).data(Qt::ToolTipRole).toString(), words);

        // The accessible table comes from the view itself, so the name goes through the same path
        // a screen reader uses.
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(f.grid.get());
        QVERIFY(table && table->tableInterface());
        QAccessibleInterface* cell = table->tableInterface()->cellAt(row, 0);
        QVERIFY(cell);
        // The address cell's accessible name joins the address and the state words with a comma
        // and a space.
        QCOMPARE(cell->text(QAccessible::Name), ip + QStringLiteral(", ") + words);
        // Other columns keep their own text.
        QCOMPARE(table->tableInterface()->cellAt(row, 1)->text(QAccessible::Name), QStringLiteral("h3"));
    }

    void iconsAreBuiltIn()
    {
        // Drawn from the built-in images at the sizes panels ask for, each state its own picture.
        QSet<QByteArray> seen;
        // Each state's icon must list all six square sizes.
        for (const THostState state : { THostState::Up, THostState::Down, THostState::Unknown }) {
            const QIcon icon = HostStateIcon(state);
            for (const int size : { 16, 22, 24, 32, 48, 64 })
                QVERIFY(icon.availableSizes().contains(QSize(size, size)));
            const QImage image = icon.pixmap(22, 22).toImage();
            QCOMPARE(image.size(), QSize(22, 22));
            // Raw pixel bytes at 22 × 22 act as a fingerprint. Three distinct fingerprints mean no
            // two states share a picture.
            seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        }
        QCOMPARE(seen.size(), 3);
        const QList<QSize> appSizes = AppIcon().availableSizes();
        // The theme's, where the package is installed on this machine.
        const bool builtIn = appSizes.contains(QSize(16, 16)) && appSizes.contains(QSize(256, 256));
        QVERIFY2(builtIn || !AppIcon().name().isEmpty(), "the program's icon is neither built in nor in the theme");
        // After this call the desktop file name must equal DesktopId, and the application's window
        // icon must give a 48 × 48 pixmap.
        SetDesktopIdentity();
        QCOMPARE(QGuiApplication::desktopFileName(), QString::fromLatin1(DesktopId));
        QVERIFY(!QApplication::windowIcon().pixmap(48, 48).isNull());
    }

    void downHostsFirst()
    {
        TGridFixture f;
        const QString up = QStringLiteral("127.0.0.2");
        const QString down = QStringLiteral("127.0.0.3");
        const QString unknown = QStringLiteral("127.0.0.4");
        // Unsorted, the grid shows the stored order: up, down, unknown.
        QCOMPARE(f.ips(), QStringList({ up, down, unknown }));
        // The toggle is a named action added to the horizontal header's actions.
        auto* action = f.grid->horizontalHeader()->findChild<QAction*>(QStringLiteral("acDownFirst"));
        QVERIFY(action && f.grid->horizontalHeader()->actions().contains(action));
        QCOMPARE(action->text(), txtDownHostsFirst);

        // Without a column, the stored order after the down hosts.
        action->setChecked(true);
        QCOMPARE(f.ips(), QStringList({ down, up, unknown }));
        // With one, in either direction, its order after the down hosts.
        f.grid->sortByColumn(1, Qt::DescendingOrder);
        // Descending aliases put h4 before h2, both after the down host h3.
        QCOMPARE(f.ips(), QStringList({ down, unknown, up }));
        f.grid->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(f.ips(), QStringList({ down, up, unknown }));
        // A host going down moves up once the changes settle.
        f.result(unknown, false);
        // With h3 and h4 both down and aliases ascending, the down block reads h3, h4. QTRY waits
        // out the settle delay before the move.
        QTRY_COMPARE(f.ips(), QStringList({ down, unknown, up }));
        // Now only h4 is down. The others follow by alias, h2 then h3.
        f.result(down, true);
        QTRY_COMPARE(f.ips(), QStringList({ unknown, up, down }));

        // Unchecked, the alias sort alone gives up, down, unknown. Clearing the sort column
        // returns the stored order, which is the same here.
        action->setChecked(false);
        QCOMPARE(f.ips(), QStringList({ up, down, unknown }));
        f.grid->sortByColumn(-1, Qt::AscendingOrder);
        QCOMPARE(f.ips(), QStringList({ up, down, unknown }));
    }
};

QTEST_MAIN(tst_uStateMark)
#include "tst_uStateMark.moc"
