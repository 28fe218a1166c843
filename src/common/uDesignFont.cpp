/*
 * Builds the condensed sans-serif design font at a pixel size.
 */
#include "common/uDesignFont.h"

QFont DesignFont(int pixelSize)
{
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}
