#pragma once

#include <QFont>

// The faces the windows were laid out for (MS Sans Serif, Tahoma) are missing here, and Qt's fall-back,
// DejaVu Sans, is wider: captions would be clipped at the designed sizes. DejaVu Sans Condensed
// (fonts-dejavu-extra) at the design font's line height fits them.
QFont DesignFont(int pixelSize);

// Pixel sizes whose line height matches the design fonts: MS Sans Serif 8 pt (11 pixels) and Tahoma 8 pt.
constexpr int MainWindowFontPixels = 10;
constexpr int DialogFontPixels = 11;
