#pragma once

#include <QIcon>

// The seven images of the main window's command list, by index: 0 start the agent, 1 agent started (stop),
// 2 ping, 3 delete, 4 settings, 5 HTML export, 6 clear the log.
QIcon MainImage(int index);
inline constexpr int MainImageCount = 7;

// The name of the desktop entry, the metainfo and the icons.
inline constexpr char DesktopId[] = "io.github.tarquel.TarquelMONITOR";
// The program's icon: the theme's where it is installed, else the one built in, at every size it ships.
QIcon AppIcon();
// Tells the desktop which entry the program is (the taskbar and the notifications take its icon and name from it)
// and gives every window the program's icon. After the QApplication exists, before the first window shows.
void SetDesktopIdentity();
