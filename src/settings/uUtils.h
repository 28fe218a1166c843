#pragma once

// The date scale and its regional texts come along: nearly every user of the schedule needs them too.
#include "common/uDateTime.h"
#include "i18n/uDateText.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// "Now" for everything that schedules: tests replace the clock instead of waiting for it.
TDateTime Now();
void SetNowFunction(std::function<QDateTime()> now);

// The first multiple of AInterval (days) strictly after ATime, counted from the zero point of the scale.
TDateTime GetNextSyncTime(TDateTime ATime, double AInterval);

// List entries of the text table are split at every comma and nowhere else.
QStringList SplitListEntry(const QString& entry);

// The interval catalogue: list items, the seconds each stands for, and the way back from stored seconds.
int PingIntervalItemCount();
int EmailIntervalItemCount();
int PingIntervalSecondsOf(int item);
int EmailIntervalSecondsOf(int item);
int PingIntervalItemOf(int seconds);
int EmailIntervalItemOf(int seconds);
// "1 " + txtMinutes and the like, in the current language.
QString PingIntervalPhrase(int seconds);
QString EmailIntervalPhrase(int seconds);

// The range the settings dialog allows for an integer field of the settings row; an emptied required field would
// be stored as 0, which no later start or save accepts.
struct TSettingLimit
{
    const char* column;
    qint64 low;
    qint64 high;
    const char* unit;
    bool required;
};
const QList<TSettingLimit>& SettingLimits();
