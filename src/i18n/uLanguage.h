#pragma once

#include <QString>

// The process-wide text table: every caption, message and line format the program composes.
// Filled as a whole in one language; read at the moment of use. The texts themselves are in i18n/texts.def.

#define TM_TEXT(name, english, portuguese) extern QString name;
#include "i18n/texts.def"
#undef TM_TEXT

void LoadEnglishTexts();
void LoadPortugueseTexts();

// 0 selects Portuguese, every other value English.
void ApplyLanguageRule(int language);

struct TTextEntry
{
    const char* key;
    QString* text;
};

// Every entry of the table, in the table's order.
const TTextEntry* TextEntries(int* count);
