/*
 * Paints the main window's command images at run time on 16×16 transparent pixmaps, and builds the
 * program icon from the theme or from the bundled PNG files. MainImage checks the index and hands
 * it to draw, whose switch picks the drawing. SetDesktopIdentity applies the desktop name and that
 * icon to the application.
 */
#include "app/uIcons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {

// Paints a fresh pixmap on each call. Any index without its own case falls to the clear-the-log
// image, which MainImage lets through only for 6.
QPixmap draw(int index)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // Antialiasing keeps the fractional coordinates and arcs smooth at this size.
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 0: { // start: a green play triangle
        QPainterPath path;
        path.moveTo(4, 2);
        path.lineTo(14, 8);
        path.lineTo(4, 14);
        path.closeSubpath();
        p.fillPath(path, QColor(0x2e, 0xa0, 0x43));
        p.setPen(QPen(QColor(0x1b, 0x6b, 0x2a), 1));
        p.drawPath(path);
        break;
    }
    case 1: // stop: a red square
        p.setPen(QPen(QColor(0x8b, 0x1a, 0x1a), 1));
        p.setBrush(QColor(0xd9, 0x35, 0x35));
        p.drawRoundedRect(QRectF(3, 3, 10, 10), 1.5, 1.5);
        break;
    case 2: { // ping: a source and its echo waves
        p.setBrush(QColor(0x1f, 0x5f, 0xbf));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(3.5, 12.5), 2, 2);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x1f, 0x5f, 0xbf), 1.6));
        // Quarter arcs centred on the dot. Qt measures angles in sixteenths of a degree, so 90 *
        // 16 spans from three o'clock up to twelve.
        for (int r : { 5, 9, 13 })
            p.drawArc(QRectF(3.5 - r, 12.5 - r, 2 * r, 2 * r), 0, 90 * 16);
        break;
    }
    case 3: // delete: a red cross
        p.setPen(QPen(QColor(0xc6, 0x28, 0x28), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case 4: { // settings: a gear
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x60, 0x67, 0x70));
        // Eight teeth 45° apart: each is drawn pointing up and turned about the centre (8, 8).
        // save and restore stop the rotations from adding up.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(8, 8);
            p.rotate(i * 45.0);
            p.drawRect(QRectF(-1.3, -7.5, 2.6, 4));
            p.restore();
        }
        p.drawEllipse(QPointF(8, 8), 5, 5);
        p.setBrush(Qt::white);
        // A smaller white disc over the hub makes the gear's hole.
        p.drawEllipse(QPointF(8, 8), 2, 2);
        break;
    }
    case 5: { // HTML export: a page with angle brackets
        p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2.5, 1.5, 11, 13));
        p.setPen(QPen(QColor(0xe0, 0x6c, 0x00), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({ QPointF(7, 5), QPointF(4.5, 8), QPointF(7, 11) }));
        p.drawPolyline(QPolygonF({ QPointF(9, 5), QPointF(11.5, 8), QPointF(9, 11) }));
        break;
    }
    default: { // clear the log: a page of lines and an eraser stroke
        p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 1.5, 10, 13));
        p.setPen(QPen(QColor(0x99, 0x99, 0x99), 1));
        for (int y : { 5, 8, 11 })
            p.drawLine(QPointF(3.5, y), QPointF(9.5, y));
        p.setPen(QPen(QColor(0xd9, 0x35, 0x35), 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 14), QPointF(14.5, 7.5));
        break;
    }
    }
    return pm;
}

} // namespace

QIcon MainImage(int index)
{
    // Out-of-range indices, such as the -1 of commands without an image, give an empty icon rather
    // than a drawing.
    if (index < 0 || index >= MainImageCount)
        return QIcon();
    return QIcon(draw(index));
}

QIcon AppIcon()
{
    const QString id = QString::fromLatin1(DesktopId);
    QIcon builtIn;
    // Registers one resource path per size, so QIcon can pick the closest size when it draws.
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256 })
        builtIn.addFile(QStringLiteral(":/icons/%1/%2.png").arg(size).arg(id), QSize(size, size));
    // The theme's icon by that name wins where the theme has one; otherwise the built-in set is
    // used.
    return QIcon::fromTheme(id, builtIn);
}

void SetDesktopIdentity()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopId));
    QGuiApplication::setWindowIcon(AppIcon());
}
