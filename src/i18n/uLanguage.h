/*
 * Declares the program's global text table: one QString per caption, message or line format, plus
 * loaders for English and Portuguese, a rule that picks between them, and an enumeration of every
 * entry. TextEntries gives each entry's key and the address of its global, so a caller can walk
 * the whole table. The mail code does this to copy the values into a map keyed by those addresses,
 * which a sending then reads in place of the globals.
 */
#pragma once

#include <QString>

// The process-wide text table: every caption, message and line format the program composes.
// Filled as a whole in one language; read at the moment of use.

extern QString txtHtmlFileFilter;
extern QString txtConfirmDeleteAllPings;
extern QString txtReportGeneratedOpen;
extern QString txtReportFailed;
extern QString txtHours;
extern QString txtDay;
extern QString txtMinutes;
extern QString txtWeek;
extern QString txtStopAgentFirst;
extern QString txtSettingsIncomplete;
extern QString txtRunning;
extern QString txtReady;
extern QString txtNextRunAt;
extern QString txtThreads;
extern QString txtReportTitle;
// Set as the outcome's error when no login mechanism could be tried.
extern QString txtSmtpAuthError;
// Set when the server drops the connection during greeting or EHLO; that outcome is also marked
// for retry.
extern QString txtSmtpError;
extern QString txtStart;
extern QString txtNextEmailAt;
extern QString txtInvalidPingInterval;
extern QString txtLogReply;
extern QString txtLogFailure;
extern QString txtDetailsCaption;
extern QString txtDeleteAll;
extern QString txtOk;
extern QString txtRefresh;
extern QString txtTimeout;
extern QString txtPacketSize;
extern QString txtPingInterval;
extern QString txtAttempts;
extern QString txtSmtpServer;
extern QString txtPort;
extern QString txtUser;
extern QString txtPinging;
extern QString txtEmail;
extern QString txtCancel;
extern QString txtApply;
extern QString txtPassword;
extern QString txtProxyAddress;
extern QString txtInterval;
extern QString txtRecipients;
extern QString txtProxyPort;
extern QString txtProxyUser;
extern QString txtProxyPassword;
extern QString txtEmailStartAt;
extern QString txtAutoStartAgent;
extern QString txtCommon;
extern QString txtLanguage;
extern QString txtStartAt;
extern QString txtEmailIntervalList;
extern QString txtLanguageList;
extern QString txtPingIntervalList;
extern QString txtAgentSummary;
extern QString txtEmailSummary;
extern QString txtStopButton;
extern QString txtPingButton;
extern QString txtHostsTab;
extern QString txtLogTab;
extern QString txtSettingsButton;
extern QString txtClearButton;
extern QString txtExportHtmlButton;
extern QString txtDeleteAllPingsButton;
extern QString txtSettingsCaption;
extern QString txtColIP;
extern QString txtColAlias;
extern QString txtColLastPingDate;
extern QString txtColLastPingResponse;
extern QString txtColTotalPings24;
extern QString txtColSuccessPings24;
extern QString txtColSuccessRate24;
extern QString txtColTotalPingsWeek;
extern QString txtColSuccessPingsWeek;
extern QString txtColSuccessRateWeek;
extern QString txtColTotalPingsMonth;
extern QString txtColSuccessPingsMonth;
extern QString txtColSuccessRateMonth;
extern QString txtColPingDatetime;
extern QString txtColReplyRTT;
extern QString txtColErrMsg;
// Messages of the program itself, beyond the original table.
extern QString txtInvalidHostIP;
extern QString txtDatabaseInUse;
extern QString txtIcmpPermission;
extern QString txtSettingsGeneralPage;
extern QString txtSettingsOptionsPage;
extern QString txtSettingsSecurityGroup;
extern QString txtSettingsAlertsGroup;
extern QString txtSettingsHistoryGroup;
// E-mail sending.
extern QString txtMailNoServer;
// Formatted with the trimmed server name, with CR, LF and other control characters written as
// escapes such as \r or \x01.
extern QString txtMailBadServer;
extern QString txtMailBadProxy;
extern QString txtMailBadUser;
extern QString txtMailBadSubject;
extern QString txtMailNoRecipient;
// Formatted with the refused element, shown with escapes. For an address over 254 UTF-8 bytes, it
// gets the address's first 60 characters followed by an ellipsis.
extern QString txtMailBadRecipient;
// Formatted with the attachment path and the file's error string.
extern QString txtMailNoAttachment;
// Formatted with host:port, where a host containing ':' is bracketed, e.g. [::1]:25. The result
// names the peer in later connection messages.
extern QString txtMailServerPeer;
extern QString txtMailProxyPeer;
// Formatted with the peer and the socket's error text, with trailing dots removed.
extern QString txtMailCannotConnect;
// Formatted with the peer and the step time-out in seconds: 30000 ms gives "30", 1500 ms gives
// "1.5".
extern QString txtMailNoConnection;
extern QString txtMailNoAnswer;
extern QString txtMailClosed;
extern QString txtMailNoData;
// Formatted with the peer only. It is used when a line passes 64 KiB or a reply or proxy header
// block passes 1000 lines.
extern QString txtMailOverlong;
// Formatted with the peer and the offending line, cut to 500 bytes, with control characters turned
// into blanks.
extern QString txtMailUnexpected;
// Formatted with the peer and the reason: no answer in time, the joined TLS errors, or the socket
// error.
extern QString txtMailTlsFailed;
extern QString txtMailNoStartTls;
extern QString txtMailStartTlsRefused;
extern QString txtMailGreetingRefused;
extern QString txtMailLoginRefused;
extern QString txtMailSenderRefused;
// Formatted with the recipient address, then the reply's code and text.
extern QString txtMailRecipientRefused;
extern QString txtMailMessageRefused;
// Formatted with the proxy's status line only. A status of 500 or more leads to a retry; any other
// status besides 200 does not.
extern QString txtMailProxyRefused;
// Formatted with the whole sending's deadline in seconds.
extern QString txtMailDeadline;
extern QString txtMailAborted;
extern QString txtMailSecurity;
extern QString txtMailSecurityNone;
extern QString txtMailSecurityStartTls;
extern QString txtMailSecurityTls;
extern QString txtMailPlainPassword;
extern QString txtMailSecurityProposed;
extern QString txtMailTestButton;
extern QString txtMailTestSubject;
extern QString txtMailTestBody;
extern QString txtMailTestSending;
extern QString txtMailTestSent;
extern QString txtMailTestFailed;
// Host state and alerts.
extern QString txtHostUpSince;
extern QString txtHostDownSince;
extern QString txtHostNoResult;
extern QString txtAlertDown;
extern QString txtAlertUp;
extern QString txtAlertSubjectDown;
extern QString txtAlertSubjectUp;
extern QString txtAlertSubjectMany;
extern QString txtAndMore;
extern QString txtTrayNoResult;
extern QString txtTrayAllUp;
extern QString txtTrayDown;
extern QString txtOutageWriteFailed;
extern QString txtOutageReadFailed;
extern QString txtOutagesTitle;
extern QString txtColOutageFrom;
extern QString txtColOutageTo;
extern QString txtColOutageLength;
extern QString txtOutageOngoing;
extern QString txtOptAlertDownAfter;
extern QString txtOptAlertUpAfter;
extern QString txtOptAlertDesktop;
extern QString txtOptAlertEmail;
extern QString txtOptAlertsOff;
// Store: upgrade, reset, old pings.
extern QString txtUpgradeStore;
extern QString txtUpgradeProgress;
extern QString txtResettingPings;
extern QString txtKeepDays;
extern QString txtKeepDaysTooSmall;
// History: charts, CSV, grid.
extern QString txtExportCsvButton;
extern QString txtCsvFileFilter;
extern QString txtCsvWrittenOpen;
extern QString txtCsvSavedAt;
extern QString txtDetailsPingsTab;
extern QString txtDetailsChartTab;
extern QString txtChartRanges;
extern QString txtChartRttAxis;
extern QString txtChartLossAxis;
extern QString txtChartMeanRtt;
extern QString txtChartRttRange;
extern QString txtChartLoss;
extern QString txtChartOutage;
extern QString txtChartBucketTip;
extern QString txtChartBucketNoReply;
extern QString txtChartBucketEmpty;
// Start-up, hosts, settings and report messages.
extern QString txtDatabaseLocked;
extern QString txtDatabaseReadOnly;
extern QString txtDatabaseRestored;
extern QString txtDatabaseRestoreFailed;
extern QString txtDatabaseFoundKept;
extern QString txtThreadLimit;
extern QString txtReportSavedAt;
extern QString txtConfirmDeleteHostPings;
extern QString txtHostAlreadyListed;
extern QString txtHostSkipped;
extern QString txtDatabaseNotOpen;
extern QString txtIcmpNoPermissionLog;
extern QString txtSettingsRange;
extern QString txtTimeoutBelowInterval;
extern QString txtReportFolderFallback;
// Metrics server.
extern QString txtMetricsBadAddress;
extern QString txtMetricsNeedsToken;
extern QString txtMetricsPortInUse;
extern QString txtMetricsListenFailed;
extern QString txtMetricsCertificateAndKey;
extern QString txtMetricsNoTls;
extern QString txtMetricsBadCertificate;
extern QString txtMetricsBadKey;

void LoadEnglishTexts();
void LoadPortugueseTexts();

// 0 selects Portuguese, every other value English.
void ApplyLanguageRule(int language);

// Pairs a key with the address of its global QString. TMailTexts::Current uses that address as the
// lookup key and copies the value.
struct TTextEntry
{
    const char* key;
    QString* text;
};

// Every entry of the table, in declaration order.
const TTextEntry* TextEntries(int* count);
