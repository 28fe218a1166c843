#include "i18n/uLanguage.h"

#include "i18n/uQtTranslation.h"

#include <iterator>

#define TM_TEXT(name, english, portuguese) QString name;
#include "i18n/texts.def"
#undef TM_TEXT

void LoadEnglishTexts()
{
#define TM_TEXT(name, english, portuguese) name = QStringLiteral(english);
#include "i18n/texts.def"
#undef TM_TEXT
}

void LoadPortugueseTexts()
{
#define TM_TEXT(name, english, portuguese) name = QStringLiteral(portuguese);
#include "i18n/texts.def"
#undef TM_TEXT
}

void ApplyLanguageRule(int language)
{
    if (language != 0)
        LoadEnglishTexts();
    else
        LoadPortugueseTexts();
    ApplyQtTranslation(language == 0);
}

const TTextEntry* TextEntries(int* count)
{
    static const TTextEntry entries[] = {
#define TM_TEXT(name, english, portuguese) { #name, &name },
#include "i18n/texts.def"
#undef TM_TEXT
    };
    *count = int(std::size(entries));
    return entries;
}
