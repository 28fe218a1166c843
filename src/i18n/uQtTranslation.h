#pragma once

// Qt's own texts (standard buttons, the file dialog) follow the program's language: Debian's translation
// of Qt is installed for Portuguese and removed for English. Without an application object, or without the
// catalogue (package qt6-translations-l10n), Qt stays in English.
void ApplyQtTranslation(bool portuguese);
