/*
 * Checks DisplayAvailable, which decides from a requested Qt platform and the X11 and Wayland
 * display values whether a window could open. The rows show the rules. With no platform named,
 * either display is enough. xcb needs an X11 display and wayland a Wayland one. A semicolon list
 * succeeds if any entry can. offscreen and other platforms, options after a colon included, need
 * no display. A blank platform with no display gives false.
 */
#include "app/uDisplay.h"

#include <QTest>

class TestDisplay : public QObject
{
    Q_OBJECT

private slots:
    void displayAvailable_data()
    {
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QByteArray>("x11");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<bool>("available");
        QTest::addRow("nothing") << QByteArray() << QByteArray() << QByteArray() << false;
        QTest::addRow("X11 session") << QByteArray() << QByteArray(":0") << QByteArray() << true;
        QTest::addRow("Wayland session") << QByteArray() << QByteArray() << QByteArray("wayland-0") << true;
        QTest::addRow("xcb without X11") << QByteArray("xcb") << QByteArray() << QByteArray("wayland-0") << false;
        QTest::addRow("wayland without Wayland") << QByteArray("wayland") << QByteArray(":1") << QByteArray() << false;
        // The first entry lacks a Wayland display, but xcb can use the X11 one.
        QTest::addRow("list falls back to xcb")
            << QByteArray("wayland;xcb") << QByteArray(":1") << QByteArray() << true;
        // Neither entry has a display to use, so the list fails.
        QTest::addRow("list, no display") << QByteArray("wayland-egl;xcb") << QByteArray() << QByteArray() << false;
        QTest::addRow("offscreen") << QByteArray("offscreen") << QByteArray() << QByteArray() << true;
        QTest::addRow("with options") << QByteArray("vnc:size=800x600") << QByteArray() << QByteArray() << true;
        QTest::addRow("blank") << QByteArray("  ") << QByteArray() << QByteArray() << false;
    }
    void displayAvailable()
    {
        QFETCH(QByteArray, platform);
        QFETCH(QByteArray, x11);
        QFETCH(QByteArray, wayland);
        QFETCH(bool, available);
        QCOMPARE(DisplayAvailable(platform, x11, wayland), available);
    }
};

QTEST_GUILESS_MAIN(TestDisplay)
#include "tst_uDisplay.moc"
