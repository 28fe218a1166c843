/*
 * Holds the program's user-visible texts as global QStrings and fills them in one of two
 * languages. LoadEnglishTexts and LoadPortugueseTexts assign the same variables. ApplyLanguageRule
 * picks one of them from a language index and passes the choice on to ApplyQtTranslation.
 * TextEntries exposes the variables by name through a table of name and address pairs. Texts
 * holding %d, %s or %% are templates that FormatEntry fills by position; texts with '|' or ','
 * hold several items, and '&' marks a keyboard accelerator in Qt labels.
 */
#include "i18n/uLanguage.h"

#include "i18n/uQtTranslation.h"

#include <iterator>

// Each text is empty from static construction until ApplyLanguageRule or one of the Load functions
// has run, so a text read earlier is "". A language change overwrites these variables in place;
// because QString is a value type, a copy already handed to a widget keeps the old wording.
QString txtHtmlFileFilter;
QString txtConfirmDeleteAllPings;
QString txtReportGeneratedOpen;
QString txtReportFailed;
QString txtHours;
QString txtDay;
QString txtMinutes;
QString txtWeek;
QString txtStopAgentFirst;
QString txtSettingsIncomplete;
QString txtRunning;
QString txtReady;
QString txtNextRunAt;
QString txtThreads;
QString txtReportTitle;
QString txtSmtpAuthError;
QString txtSmtpError;
QString txtStart;
QString txtNextEmailAt;
QString txtInvalidPingInterval;
QString txtLogReply;
QString txtLogFailure;
QString txtDetailsCaption;
QString txtDeleteAll;
QString txtOk;
QString txtRefresh;
QString txtTimeout;
QString txtPacketSize;
QString txtPingInterval;
QString txtAttempts;
QString txtSmtpServer;
QString txtPort;
QString txtUser;
QString txtPinging;
QString txtEmail;
QString txtCancel;
QString txtApply;
QString txtPassword;
QString txtProxyAddress;
QString txtInterval;
QString txtRecipients;
QString txtProxyPort;
QString txtProxyUser;
QString txtProxyPassword;
QString txtEmailStartAt;
QString txtAutoStartAgent;
QString txtCommon;
QString txtLanguage;
QString txtStartAt;
QString txtEmailIntervalList;
QString txtLanguageList;
QString txtPingIntervalList;
QString txtAgentSummary;
QString txtEmailSummary;
QString txtStopButton;
QString txtPingButton;
QString txtHostsTab;
QString txtLogTab;
QString txtSettingsButton;
QString txtClearButton;
QString txtExportHtmlButton;
QString txtDeleteAllPingsButton;
QString txtSettingsCaption;
QString txtColIP;
QString txtColAlias;
QString txtColLastPingDate;
QString txtColLastPingResponse;
QString txtColTotalPings24;
QString txtColSuccessPings24;
QString txtColSuccessRate24;
QString txtColTotalPingsWeek;
QString txtColSuccessPingsWeek;
QString txtColSuccessRateWeek;
QString txtColTotalPingsMonth;
QString txtColSuccessPingsMonth;
QString txtColSuccessRateMonth;
QString txtColPingDatetime;
QString txtColReplyRTT;
QString txtColErrMsg;
QString txtInvalidHostIP;
QString txtDatabaseInUse;
QString txtIcmpPermission;
QString txtSettingsGeneralPage;
QString txtSettingsOptionsPage;
QString txtSettingsSecurityGroup;
QString txtSettingsAlertsGroup;
QString txtSettingsHistoryGroup;
// E-mail sending.
QString txtMailNoServer;
QString txtMailBadServer;
QString txtMailBadProxy;
QString txtMailBadUser;
QString txtMailBadSubject;
QString txtMailNoRecipient;
QString txtMailBadRecipient;
QString txtMailNoAttachment;
QString txtMailServerPeer;
QString txtMailProxyPeer;
QString txtMailCannotConnect;
QString txtMailNoConnection;
QString txtMailNoAnswer;
QString txtMailClosed;
QString txtMailNoData;
QString txtMailOverlong;
QString txtMailUnexpected;
QString txtMailTlsFailed;
QString txtMailNoStartTls;
QString txtMailStartTlsRefused;
QString txtMailGreetingRefused;
QString txtMailLoginRefused;
QString txtMailSenderRefused;
QString txtMailRecipientRefused;
QString txtMailMessageRefused;
QString txtMailProxyRefused;
QString txtMailDeadline;
QString txtMailAborted;
QString txtMailSecurity;
QString txtMailSecurityNone;
QString txtMailSecurityStartTls;
QString txtMailSecurityTls;
QString txtMailPlainPassword;
QString txtMailSecurityProposed;
QString txtMailTestButton;
QString txtMailTestSubject;
QString txtMailTestBody;
QString txtMailTestSending;
QString txtMailTestSent;
QString txtMailTestFailed;
// Host state and alerts.
QString txtHostUpSince;
QString txtHostDownSince;
QString txtHostNoResult;
QString txtAlertDown;
QString txtAlertUp;
QString txtAlertSubjectDown;
QString txtAlertSubjectUp;
QString txtAlertSubjectMany;
QString txtAndMore;
QString txtTrayNoResult;
QString txtTrayAllUp;
QString txtTrayDown;
QString txtOutageWriteFailed;
QString txtOutageReadFailed;
QString txtOutagesTitle;
QString txtColOutageFrom;
QString txtColOutageTo;
QString txtColOutageLength;
QString txtOutageOngoing;
QString txtOptAlertDownAfter;
QString txtOptAlertUpAfter;
QString txtOptAlertDesktop;
QString txtOptAlertEmail;
QString txtOptAlertsOff;
// Store: upgrade, reset, old pings.
QString txtUpgradeStore;
QString txtUpgradeProgress;
QString txtResettingPings;
QString txtKeepDays;
QString txtKeepDaysTooSmall;
// History: charts, CSV, grid.
QString txtExportCsvButton;
QString txtCsvFileFilter;
QString txtCsvWrittenOpen;
QString txtCsvSavedAt;
QString txtDetailsPingsTab;
QString txtDetailsChartTab;
QString txtChartRanges;
QString txtChartRttAxis;
QString txtChartLossAxis;
QString txtChartMeanRtt;
QString txtChartRttRange;
QString txtChartLoss;
QString txtChartOutage;
QString txtChartBucketTip;
QString txtChartBucketNoReply;
QString txtChartBucketEmpty;
QString txtChartMedian;
QString txtChartLossClasses;
QString txtChartSmokeOuter;
QString txtChartSmokeInner;
QString txtLatencyTitle;
QString txtLatencyColumns;
// Start-up, hosts, settings and report messages.
QString txtDatabaseLocked;
QString txtDatabaseReadOnly;
QString txtDatabaseRestored;
QString txtDatabaseRestoreFailed;
QString txtDatabaseFoundKept;
QString txtThreadLimit;
QString txtReportSavedAt;
QString txtConfirmDeleteHostPings;
QString txtHostAlreadyListed;
QString txtHostSkipped;
QString txtDatabaseNotOpen;
QString txtIcmpNoPermissionLog;
QString txtSettingsRange;
QString txtTimeoutBelowInterval;
QString txtReportFolderFallback;

// Sets each text to its English wording; calling it again only assigns the same values once more.
void LoadEnglishTexts()
{
    // A "description|pattern" pair for FileDialogFilter. Its description already ends in
    // "(*.html)", so that function returns the description alone.
    txtHtmlFileFilter = QStringLiteral("HTML files (*.html)|*.html");
    txtConfirmDeleteAllPings = QStringLiteral("Delete all pings?");
    txtReportGeneratedOpen = QStringLiteral("HTML report generated. Open the file?");
    txtReportFailed = QStringLiteral("HTML report generation failed.");
    // Unit words carry no placeholder; the "(s)" covers singular and plural in one word.
    txtHours = QStringLiteral("hour(s)");
    txtDay = QStringLiteral("day");
    txtMinutes = QStringLiteral("minute(s)");
    txtWeek = QStringLiteral("week");
    txtStopAgentFirst = QStringLiteral("Stop agent before change the settings.");
    txtSettingsIncomplete = QStringLiteral("Not all settings where informed.");
    txtRunning = QStringLiteral("Running");
    txtReady = QStringLiteral("Ready");
    // Ends in ": " with a trailing space and has no placeholder, so a value can follow it
    // directly; txtThreads and txtDetailsCaption end the same way.
    txtNextRunAt = QStringLiteral("Next run at: ");
    txtThreads = QStringLiteral("Threads: ");
    txtReportTitle = QStringLiteral("Tarquel MONITOR - Ping report");
    txtSmtpAuthError = QStringLiteral("E-mail server authentication error.");
    txtSmtpError = QStringLiteral("Error on SMTP server.");
    // The '&' marks the next letter as the keyboard accelerator in Qt button and tab labels, and
    // Qt hides it in the shown text. The other button, tab and action texts below use it the same
    // way.
    txtStart = QStringLiteral("&Start");
    txtNextEmailAt = QStringLiteral("Next e-mail at: ");
    txtInvalidPingInterval = QStringLiteral("No valid ping interval on settings.");
    // Takes five arguments in this order: %d, %s, %d, %s, %d. The last one is followed by "ms"
    // with no space between them. FormatEntry fills by position, so the Portuguese text keeps the
    // same order.
    txtLogReply = QStringLiteral("Thread %d for %s, received %d bytes from %s in %dms");
    // Takes three arguments: %d, then two %s. The second %s comes after a comma, so its text
    // continues the sentence.
    txtLogFailure = QStringLiteral("Thread %d for %s, %s");
    txtDetailsCaption = QStringLiteral("Ping details: ");
    txtDeleteAll = QStringLiteral("Delete &all");
    txtOk = QStringLiteral("&OK");
    txtRefresh = QStringLiteral("&Refresh");
    txtTimeout = QStringLiteral("Timeout");
    txtPacketSize = QStringLiteral("Packet size");
    txtPingInterval = QStringLiteral("Ping interval");
    txtAttempts = QStringLiteral("Attempts");
    txtSmtpServer = QStringLiteral("SMTP server");
    txtPort = QStringLiteral("Port");
    txtUser = QStringLiteral("User");
    txtPinging = QStringLiteral("Pinging");
    txtEmail = QStringLiteral("E-mail");
    txtCancel = QStringLiteral("&Cancel");
    txtApply = QStringLiteral("&Apply");
    txtPassword = QStringLiteral("Password");
    txtProxyAddress = QStringLiteral("Proxy address");
    txtInterval = QStringLiteral("Interval");
    txtRecipients = QStringLiteral("Recipients");
    txtProxyPort = QStringLiteral("Proxy port");
    txtProxyUser = QStringLiteral("Proxy user");
    txtProxyPassword = QStringLiteral("Proxy password");
    txtEmailStartAt = QStringLiteral("Start at");
    txtAutoStartAgent = QStringLiteral("Auto start agent");
    txtCommon = QStringLiteral("Common");
    txtLanguage = QStringLiteral("Language");
    txtStartAt = QStringLiteral("Start at");
    // Comma-separated items: three here and six in txtPingIntervalList. The Portuguese lists hold
    // the same number of items in the same order.
    txtEmailIntervalList = QStringLiteral("12 hours,1 day,1 week");
    // Item 0 is Portuguese and item 1 English. ApplyLanguageRule reads index 0 as Portuguese and
    // any other index as English.
    txtLanguageList = QStringLiteral("Portugues,English");
    txtPingIntervalList = QStringLiteral("1 minute,10 minutes,1 hour,6 hours,12 hours,1 day");
    // Takes four arguments: %d, %s, %d, %d. The two adjacent literals join into one string, so the
    // source line break adds no character; the space before the first closing quote keeps "%d"
    // apart from the next word.
    txtAgentSummary = QStringLiteral("Agent is set to ping every host %d times by interval of %s, timeout %d "
                                     "miliseconds and packet size of %d bytes.");
    // Takes two %s, with the first one before the interval.
    txtEmailSummary = QStringLiteral("Program will send e-mail report from %s by interval of %s");
    txtStopButton = QStringLiteral("&Stop");
    txtPingButton = QStringLiteral("&Ping");
    txtHostsTab = QStringLiteral("&Hosts");
    txtLogTab = QStringLiteral("&Log");
    txtSettingsButton = QStringLiteral("S&ettings");
    txtClearButton = QStringLiteral("&Clear");
    txtExportHtmlButton = QStringLiteral("Export &HTML");
    txtDeleteAllPingsButton = QStringLiteral("De&lete all pings");
    txtSettingsCaption = QStringLiteral("Settings");
    // Grid column headers with no placeholder. The "(%)" in the rate headers is a '%' followed by
    // ')', which FormatEntry would copy unchanged, as it does with any '%' not followed by d, s or
    // %.
    txtColIP = QStringLiteral("IP");
    txtColAlias = QStringLiteral("Alias");
    txtColLastPingDate = QStringLiteral("Last ping date time");
    txtColLastPingResponse = QStringLiteral("Last response time (ms)");
    txtColTotalPings24 = QStringLiteral("Last 24h total ping");
    txtColSuccessPings24 = QStringLiteral("Last 24h success ping");
    txtColSuccessRate24 = QStringLiteral("Last 24h success rate (%)");
    txtColTotalPingsWeek = QStringLiteral("Last week total ping");
    txtColSuccessPingsWeek = QStringLiteral("Last week success ping");
    txtColSuccessRateWeek = QStringLiteral("Last week success rate (%)");
    txtColTotalPingsMonth = QStringLiteral("Last month total ping");
    txtColSuccessPingsMonth = QStringLiteral("Last month success ping");
    txtColSuccessRateMonth = QStringLiteral("Last month success rate (%)");
    txtColPingDatetime = QStringLiteral("Ping date/time");
    txtColReplyRTT = QStringLiteral("Response time (ms)");
    txtColErrMsg = QStringLiteral("Error message");
    // Long texts are split over adjacent literals that the compiler joins. Each piece but the last
    // ends in a space where words meet.
    txtInvalidHostIP = QStringLiteral(
        "The IP address must be a dotted IPv4 address: four numbers from 0 to 255 separated by points.");
    txtDatabaseInUse = QStringLiteral("The database TarquelMONITOR.db is in use by another copy of the program.");
    // The escaped quotes put literal double quotes around the command in the shown text. The text
    // has no placeholder.
    txtIcmpPermission = QStringLiteral(
        "This program may not send ICMP echo requests. Run it as root, give the executable the capability with "
        "\"setcap cap_net_raw+ep\", or allow ping sockets for your group with the sysctl net.ipv4.ping_group_range.");
    // Page and group titles of the settings dialog carry no accelerator and no placeholder.
    txtSettingsGeneralPage = QStringLiteral("General");
    txtSettingsOptionsPage = QStringLiteral("Security, alerts, history");
    txtSettingsSecurityGroup = QStringLiteral("E-mail security");
    txtSettingsAlertsGroup = QStringLiteral("Alerts");
    txtSettingsHistoryGroup = QStringLiteral("History");
    // E-mail sending.
    txtMailNoServer = QStringLiteral("E-mail not sent: no SMTP server is set.");
    txtMailBadServer = QStringLiteral("E-mail not sent: the SMTP server \"%s\" is not a host name.");
    txtMailBadProxy = QStringLiteral("E-mail not sent: the proxy \"%s\" is not a host name.");
    // Takes no argument; the text only names the field, not its content.
    txtMailBadUser = QStringLiteral("E-mail not sent: the user name holds a line break or NUL character.");
    txtMailBadSubject = QStringLiteral("E-mail not sent: the subject holds a line break or NUL character.");
    txtMailNoRecipient = QStringLiteral("E-mail not sent: no recipient is set.");
    txtMailBadRecipient = QStringLiteral("E-mail not sent: the recipient \"%s\" is not an e-mail address.");
    // Takes two %s: the report file name inside quotes, then the reason after the colon.
    txtMailNoAttachment = QStringLiteral("E-mail not sent: cannot read the report file \"%s\": %s.");
    // Takes one %s each. Their texts fit the %s that follows "the" in the connection messages
    // below, such as txtMailCannotConnect.
    txtMailServerPeer = QStringLiteral("SMTP server %s");
    txtMailProxyPeer = QStringLiteral("proxy %s");
    // Takes two %s: the peer, then the reason.
    txtMailCannotConnect = QStringLiteral("Cannot connect to the %s: %s.");
    // The seconds come in through %s rather than %d, so FormatEntry inserts the text as given
    // instead of converting it to an integer. txtMailNoAnswer, txtMailNoData and txtMailDeadline
    // do the same.
    txtMailNoConnection = QStringLiteral("No connection to the %s within %s seconds.");
    txtMailNoAnswer = QStringLiteral("No answer from the %s within %s seconds.");
    txtMailClosed = QStringLiteral("The %s closed the connection.");
    txtMailNoData = QStringLiteral("The %s took no data for %s seconds.");
    txtMailOverlong = QStringLiteral("The %s sent an overlong reply.");
    txtMailUnexpected = QStringLiteral("Unexpected reply from the %s: %s");
    // Takes two %s: the peer, then the reason after the comma.
    txtMailTlsFailed = QStringLiteral("The secure connection to the %s failed, nothing was sent: %s.");
    txtMailNoStartTls = QStringLiteral("The %s does not offer STARTTLS; nothing was sent.");
    // Takes one %s each, placed after the colon, for the server's or proxy's reply;
    // txtMailGreetingRefused through txtMailProxyRefused follow the same pattern.
    txtMailStartTlsRefused = QStringLiteral("The SMTP server refused STARTTLS: %s");
    txtMailGreetingRefused = QStringLiteral("The SMTP server refused the connection: %s");
    txtMailLoginRefused = QStringLiteral("The SMTP server refused the login: %s");
    // Takes two %s: the refused address, then the reply. txtMailRecipientRefused has the same
    // order.
    txtMailSenderRefused = QStringLiteral("The SMTP server refused the sender %s: %s");
    txtMailRecipientRefused = QStringLiteral("The SMTP server refused the recipient %s: %s");
    txtMailMessageRefused = QStringLiteral("The SMTP server refused the message: %s");
    txtMailProxyRefused = QStringLiteral("The proxy refused the tunnel: %s");
    txtMailDeadline = QStringLiteral("The e-mail sending was ended after %s seconds without finishing.");
    txtMailAborted = QStringLiteral("The e-mail sending was cancelled.");
    txtMailSecurity = QStringLiteral("Connection security");
    // Labels of the three connection security choices. The port numbers in the STARTTLS and TLS
    // labels are part of the wording only.
    txtMailSecurityNone = QStringLiteral("None (plain text)");
    txtMailSecurityStartTls = QStringLiteral("STARTTLS (usually port 587)");
    txtMailSecurityTls = QStringLiteral("TLS (usually port 465)");
    txtMailPlainPassword
        = QStringLiteral("The password travels unencrypted: choose STARTTLS or TLS if the server offers it.");
    // Takes %d, then %s: the port, then the text of a security choice.
    txtMailSecurityProposed = QStringLiteral("Port %d usually means %s; the connection security was set to it.");
    txtMailTestButton = QStringLiteral("Send test e-mail");
    txtMailTestSubject = QStringLiteral("Tarquel MONITOR - test e-mail");
    txtMailTestBody = QStringLiteral("This is a test e-mail from Tarquel MONITOR: the e-mail settings work.");
    // Ends with three dots and has no placeholder; txtUpgradeProgress and txtResettingPings end
    // the same way.
    txtMailTestSending = QStringLiteral("Sending the test e-mail...");
    // Its single %s ends the text with no closing punctuation, so the reply text finishes the
    // message.
    txtMailTestSent = QStringLiteral("The server accepted the test e-mail. Its last reply: %s");
    txtMailTestFailed = QStringLiteral("The test e-mail was not sent: %s");
    // Host state and alerts.
    txtHostUpSince = QStringLiteral("Up since %s");
    txtHostDownSince = QStringLiteral("Down since %s");
    txtHostNoResult = QStringLiteral("No result yet");
    // Takes three %s, with two spaces between the first and the second.
    txtAlertDown = QStringLiteral("%s  %s is down since %s");
    // Takes four %s in this order; the Portuguese text keeps the order.
    txtAlertUp = QStringLiteral("%s  %s is up again since %s, after %s down");
    txtAlertSubjectDown = QStringLiteral("Tarquel MONITOR: %s is down");
    txtAlertSubjectUp = QStringLiteral("Tarquel MONITOR: %s is up again");
    // Takes %d, then %s.
    txtAlertSubjectMany = QStringLiteral("Tarquel MONITOR: %d hosts changed state, first %s");
    // Takes one %d. The Portuguese text puts it at the end, which changes no argument order
    // because there is only one.
    txtAndMore = QStringLiteral("and %d more");
    txtTrayNoResult = QStringLiteral("Tarquel MONITOR: no result yet");
    txtTrayAllUp = QStringLiteral("Tarquel MONITOR: no host is down");
    // Ends in a colon with no placeholder, so any list must be placed after it.
    txtTrayDown = QStringLiteral("Tarquel MONITOR: hosts down:");
    // Takes one %s each, after the colon.
    txtOutageWriteFailed = QStringLiteral("Outages could not be stored: %s");
    txtOutageReadFailed = QStringLiteral("The host states could not be read: %s");
    txtOutagesTitle = QStringLiteral("Outages");
    txtColOutageFrom = QStringLiteral("Down from");
    txtColOutageTo = QStringLiteral("Up again at");
    txtColOutageLength = QStringLiteral("Length");
    // Has no placeholder; it is a plain phrase.
    txtOutageOngoing = QStringLiteral("still down");
    // Labels of the alert options; txtOptAlertsOff is a single word with no placeholder.
    txtOptAlertDownAfter = QStringLiteral("Down after failed echoes");
    txtOptAlertUpAfter = QStringLiteral("Up after answered echoes");
    txtOptAlertDesktop = QStringLiteral("Desktop notification");
    txtOptAlertEmail = QStringLiteral("E-mail to the report recipients");
    txtOptAlertsOff = QStringLiteral("off");
    // Store: upgrade, reset, old pings.
    txtUpgradeStore = QStringLiteral(
        "This database was made by an earlier version. Upgrade it now, so that storing each ping no longer slows "
        "down as the history grows? This may take a few minutes for a large database. If you answer No, it is "
        "used as it is and you are not asked again.");
    txtUpgradeProgress = QStringLiteral("Upgrading the database...");
    txtResettingPings = QStringLiteral("Deleting all pings...");
    // The label carries its own "0 = always" note and no placeholder.
    txtKeepDays = QStringLiteral("Keep pings for (days, 0 = always)");
    // The day counts are literal wording, not placeholders, so FormatEntry leaves this text as it
    // is.
    txtKeepDaysTooSmall = QStringLiteral(
        "Pings must be kept for at least 31 days, so that the 30-day figures stay exact; 0 keeps them always.");
    // History: charts, CSV, grid.
    txtExportCsvButton = QStringLiteral("Export CS&V");
    // Uses the same description|pattern form as txtHtmlFileFilter, and its description also
    // already ends in its pattern.
    txtCsvFileFilter = QStringLiteral("CSV files (*.csv)|*.csv");
    txtCsvWrittenOpen = QStringLiteral("CSV file written. Open the file?");
    // Takes one %s at the end; txtReportSavedAt has the same form.
    txtCsvSavedAt = QStringLiteral("The system could not open the file. It is saved at %s");
    // Tab labels with no accelerator.
    txtDetailsPingsTab = QStringLiteral("Pings");
    txtDetailsChartTab = QStringLiteral("Chart");
    // Holds three items split on '|', not on ',' as the interval lists are. The Portuguese text
    // keeps three items in the same order.
    txtChartRanges = QStringLiteral("Last 24 hours|Last 7 days|Last 30 days");
    txtChartRttAxis = QStringLiteral("Round-trip time (ms)");
    txtChartLossAxis = QStringLiteral("Loss (%)");
    txtChartMeanRtt = QStringLiteral("Mean round-trip time");
    txtChartRttRange = QStringLiteral("Minimum to maximum");
    txtChartLoss = QStringLiteral("Loss");
    txtChartOutage = QStringLiteral("Outage");
    // Takes eleven arguments: %s, %d, %d, %s, then seven %s. The "%%" after the loss becomes one
    // '%' in FormatEntry and takes no argument. Each "\n" starts a new line in the text.
    txtChartBucketTip = QStringLiteral(
        "%s\nPings: %d, replies: %d, loss: %s %%\nRound-trip time (ms): median %s, 95th percentile %s, 99th "
        "percentile %s\nminimum %s, mean %s, maximum %s\nJitter (ms): %s");
    // Takes %s, then %d. The "100 %%" comes out as "100 %".
    txtChartBucketNoReply = QStringLiteral("%s\nPings: %d, replies: 0, loss: 100 %%");
    // Takes only the one %s.
    txtChartBucketEmpty = QStringLiteral("%s\nNo pings");
    // Takes one %s, after "loss".
    txtChartMedian = QStringLiteral("Median, loss %s");
    // Holds four '|' items. Each '%' here is followed by '|' or ends the text, so FormatEntry
    // copies it as a plain percent sign; only "%%", "%d" and "%s" are read as conversions.
    txtChartLossClasses = QStringLiteral("0 %|up to 5 %|up to 20 %|over 20 %");
    txtChartSmokeOuter = QStringLiteral("5th to 95th percentile");
    txtChartSmokeInner = QStringLiteral("25th to 75th percentile");
    txtLatencyTitle = QStringLiteral("Round-trip time of the answered pings");
    // Holds five '|' items: the period label and four measures.
    txtLatencyColumns = QStringLiteral("Period|Median (ms)|95th percentile (ms)|99th percentile (ms)|Jitter (ms)");
    // Start-up, hosts, settings and report messages.
    txtDatabaseLocked
        = QStringLiteral("The database file %s is locked by another process (it was still locked after %d seconds). "
                         "Close the other tool that has it open and start the program again.");
    // Takes two %s: the file, then the reason inside parentheses.
    txtDatabaseReadOnly = QStringLiteral("The database file %s cannot be written (%s). Give your user write permission "
                                         "on the file and its folder, then start the program again.");
    txtDatabaseRestored
        = QStringLiteral("The database file %s was deleted or replaced while the program was running. It has been "
                         "written back from the open database, and the program goes on storing into it.");
    // Takes two %s: the file, then the reason after the colon. txtDatabaseRestored and
    // txtDatabaseFoundKept take one %s each.
    txtDatabaseRestoreFailed = QStringLiteral("The database file %s was deleted or replaced while the program was "
                                              "running, and it could not be written back: %s");
    txtDatabaseFoundKept = QStringLiteral("The file found in its place was kept as %s.");
    // Takes five arguments: %d, %d, %s, %s, %s.
    txtThreadLimit
        = QStringLiteral("Ping worker %d of %d could not be created (%s): the system's limit of threads for this user "
                         "or process is reached (ulimit -u: %s; kernel.threads-max: %s). The cycle was stopped.");
    txtReportSavedAt = QStringLiteral("The system could not open the report. It is saved at %s");
    // Takes one %s each; txtHostSkipped puts it inside quotes.
    txtConfirmDeleteHostPings = QStringLiteral("Delete all stored pings of %s?");
    txtHostAlreadyListed = QStringLiteral("%s is already in the list.");
    txtHostSkipped = QStringLiteral("Host \"%s\" skipped: it is not a dotted IPv4 address.");
    txtDatabaseNotOpen = QStringLiteral("The database is not open.");
    // Its lower-case start fits the last %s of txtLogFailure, which follows a comma.
    txtIcmpNoPermissionLog = QStringLiteral("no permission to open an ICMP socket");
    // Takes %s, %d, %d, %s. The last %s follows the upper bound with no space, so its text joins
    // the number, and an empty argument leaves the text ending in the bound and a full stop.
    txtSettingsRange = QStringLiteral("%s must be a whole number from %d to %d%s.");
    // Takes %s, then %d.
    txtTimeoutBelowInterval = QStringLiteral("%s must be shorter than the ping interval (%d ms).");
    // Takes one %s at the end.
    txtReportFolderFallback
        = QStringLiteral("The folder of the program cannot be written; the e-mail report is written to %s");
}

// Assigns the same variables as LoadEnglishTexts, in the same order. Its templates keep the
// English count and order of %d and %s, since FormatEntry fills by position.
void LoadPortugueseTexts()
{
    txtHtmlFileFilter = QStringLiteral("Arquivo HTML (*.html)|*.html");
    txtConfirmDeleteAllPings = QStringLiteral("Apagar todos os pings?");
    txtReportGeneratedOpen = QStringLiteral("Arquivo HTML gerado, abrir o arquivo?");
    txtReportFailed = QStringLiteral("Falha na geração do arquivo HTML.");
    txtHours = QStringLiteral("hora(s)");
    txtDay = QStringLiteral("dia");
    txtMinutes = QStringLiteral("minuto(s)");
    txtWeek = QStringLiteral("semana");
    txtStopAgentFirst = QStringLiteral("Pare o monitor antes de alterar as configurções.");
    txtSettingsIncomplete = QStringLiteral("Nem todas as configurações foram informadas.");
    txtRunning = QStringLiteral("Executando");
    txtReady = QStringLiteral("Pronto");
    txtNextRunAt = QStringLiteral("Próxima execução: ");
    txtThreads = QStringLiteral("Processos: ");
    txtReportTitle = QStringLiteral("Tarquel MONITOR - Relatório de pings");
    txtSmtpAuthError = QStringLiteral("Erro na autenticação do servidor de e-mail.");
    txtSmtpError = QStringLiteral("Erro no servidor SMTP.");
    txtStart = QStringLiteral("&Iniciar");
    txtNextEmailAt = QStringLiteral("Próximo envio de email: ");
    txtInvalidPingInterval = QStringLiteral("Intervalo de ping inválido nas configurações.");
    // Takes the same five arguments as the English text: %d, %s, %d, %s, %d.
    txtLogReply = QStringLiteral("Processo %d para %s, recebeu %d bytes de %s em %dms");
    txtLogFailure = QStringLiteral("Processo %d para %s, %s");
    txtDetailsCaption = QStringLiteral("Detalhes: ");
    txtDeleteAll = QStringLiteral("&Apagar tudo");
    txtOk = QStringLiteral("&OK");
    // The accelerator falls on 't' here, not on the first letter.
    txtRefresh = QStringLiteral("A&tualizar");
    txtTimeout = QStringLiteral("Limite de tempo");
    txtPacketSize = QStringLiteral("Tamanho");
    txtPingInterval = QStringLiteral("Intervalo");
    txtAttempts = QStringLiteral("Tentativas");
    txtSmtpServer = QStringLiteral("Servidor SMTP");
    txtPort = QStringLiteral("Porta");
    txtUser = QStringLiteral("Usuário");
    txtPinging = QStringLiteral("Pings");
    txtEmail = QStringLiteral("E-mail");
    txtCancel = QStringLiteral("&Cancelar");
    txtApply = QStringLiteral("&Aplicar");
    txtPassword = QStringLiteral("Senha");
    txtProxyAddress = QStringLiteral("Endereço proxy");
    txtInterval = QStringLiteral("Intervalo");
    txtRecipients = QStringLiteral("Destinatários");
    txtProxyPort = QStringLiteral("Porta do proxy");
    txtProxyUser = QStringLiteral("usuário do proxy");
    txtProxyPassword = QStringLiteral("Senha do proxy");
    txtEmailStartAt = QStringLiteral("Iniciar em");
    txtAutoStartAgent = QStringLiteral("Iniciar ao abrir");
    txtCommon = QStringLiteral("Gerais");
    txtLanguage = QStringLiteral("Idioma");
    txtStartAt = QStringLiteral("Iniciar em");
    txtEmailIntervalList = QStringLiteral("12 horas,1 dia,1 semana");
    // Left as in English: item 0 has to stay the Portuguese choice and item 1 English, matching
    // ApplyLanguageRule.
    txtLanguageList = QStringLiteral("Portugues,English");
    txtPingIntervalList = QStringLiteral("1 minuto,10 minutos,1 hora,6 horas,12 horas,1 dia");
    // Keeps the English order %d, %s, %d, %d.
    txtAgentSummary = QStringLiteral("Monitor foi configurado para fazer %d pings a cada %s com tempo limite de %d ms "
                                     "e tamanho do pacote de %d bytes.");
    txtEmailSummary = QStringLiteral("O programa irá enviar o relatório por e-mail como %s em um intervalo de %s");
    txtStopButton = QStringLiteral("&Parar");
    // The accelerator falls on 'n' here.
    txtPingButton = QStringLiteral("Pi&ng");
    txtHostsTab = QStringLiteral("&IPs");
    txtLogTab = QStringLiteral("&Log");
    txtSettingsButton = QStringLiteral("&Configurações");
    txtClearButton = QStringLiteral("&Limpar");
    txtExportHtmlButton = QStringLiteral("Exportar &HTML");
    txtDeleteAllPingsButton = QStringLiteral("Apa&gar pings");
    txtSettingsCaption = QStringLiteral("Configurações");
    txtColIP = QStringLiteral("IP");
    txtColAlias = QStringLiteral("Nome");
    txtColLastPingDate = QStringLiteral("Último ping");
    txtColLastPingResponse = QStringLiteral("Tempo de resposta (ms)");
    txtColTotalPings24 = QStringLiteral("Qtd total de pings - 24h");
    txtColSuccessPings24 = QStringLiteral("Pings com sucesso - 24h");
    txtColSuccessRate24 = QStringLiteral("Sucesso (%) - 24h");
    txtColTotalPingsWeek = QStringLiteral("Qtd total de pings - semana");
    txtColSuccessPingsWeek = QStringLiteral("Pings com sucesso - semana");
    txtColSuccessRateWeek = QStringLiteral("Sucesso (%) - semana");
    txtColTotalPingsMonth = QStringLiteral("Qtd total de pings - mês");
    txtColSuccessPingsMonth = QStringLiteral("Pings com sucesso - mês");
    txtColSuccessRateMonth = QStringLiteral("Sucesso (%) - mês");
    txtColPingDatetime = QStringLiteral("Data e hora");
    txtColReplyRTT = QStringLiteral("Tempo de resposta (ms)");
    txtColErrMsg = QStringLiteral("Mensagem de erro");
    txtInvalidHostIP
        = QStringLiteral("O endereço IP deve ser um endereço IPv4: quatro números de 0 a 255 separados por pontos.");
    txtDatabaseInUse = QStringLiteral("O banco de dados TarquelMONITOR.db está em uso por outra cópia do programa.");
    txtIcmpPermission = QStringLiteral("Este programa não tem permissão para enviar pedidos de eco ICMP. Execute-o "
                                       "como root, dê ao executável a capacidade com \"setcap cap_net_raw+ep\", ou "
                                       "permita ping sockets para o seu grupo com o sysctl net.ipv4.ping_group_range.");
    txtSettingsGeneralPage = QStringLiteral("Geral");
    txtSettingsOptionsPage = QStringLiteral("Segurança, alertas, histórico");
    txtSettingsSecurityGroup = QStringLiteral("Segurança do e-mail");
    txtSettingsAlertsGroup = QStringLiteral("Alertas");
    txtSettingsHistoryGroup = QStringLiteral("Histórico");
    // E-mail sending.
    txtMailNoServer = QStringLiteral("E-mail não enviado: nenhum servidor SMTP foi definido.");
    txtMailBadServer = QStringLiteral("E-mail não enviado: o servidor SMTP \"%s\" não é um nome de host.");
    txtMailBadProxy = QStringLiteral("E-mail não enviado: o proxy \"%s\" não é um nome de host.");
    txtMailBadUser
        = QStringLiteral("E-mail não enviado: o nome de usuário contém uma quebra de linha ou um caractere NUL.");
    txtMailBadSubject = QStringLiteral("E-mail não enviado: o assunto contém uma quebra de linha ou um caractere NUL.");
    txtMailNoRecipient = QStringLiteral("E-mail não enviado: nenhum destinatário foi definido.");
    txtMailBadRecipient = QStringLiteral("E-mail não enviado: o destinatário \"%s\" não é um endereço de e-mail.");
    txtMailNoAttachment = QStringLiteral("E-mail não enviado: não foi possível ler o arquivo do relatório \"%s\": %s.");
    // Starts in lower case, so it reads after "ao", "do" or "com o" in the connection messages
    // below.
    txtMailServerPeer = QStringLiteral("servidor SMTP %s");
    txtMailProxyPeer = QStringLiteral("proxy %s");
    txtMailCannotConnect = QStringLiteral("Não foi possível conectar ao %s: %s.");
    txtMailNoConnection = QStringLiteral("Sem conexão com o %s em %s segundos.");
    txtMailNoAnswer = QStringLiteral("Sem resposta do %s em %s segundos.");
    txtMailClosed = QStringLiteral("O %s fechou a conexão.");
    txtMailNoData = QStringLiteral("O %s não recebeu dados por %s segundos.");
    txtMailOverlong = QStringLiteral("O %s enviou uma resposta longa demais.");
    txtMailUnexpected = QStringLiteral("Resposta inesperada do %s: %s");
    txtMailTlsFailed = QStringLiteral("A conexão segura com o %s falhou, nada foi enviado: %s.");
    txtMailNoStartTls = QStringLiteral("O %s não oferece STARTTLS; nada foi enviado.");
    txtMailStartTlsRefused = QStringLiteral("O servidor SMTP recusou o STARTTLS: %s");
    txtMailGreetingRefused = QStringLiteral("O servidor SMTP recusou a conexão: %s");
    txtMailLoginRefused = QStringLiteral("O servidor SMTP recusou o login: %s");
    txtMailSenderRefused = QStringLiteral("O servidor SMTP recusou o remetente %s: %s");
    txtMailRecipientRefused = QStringLiteral("O servidor SMTP recusou o destinatário %s: %s");
    txtMailMessageRefused = QStringLiteral("O servidor SMTP recusou a mensagem: %s");
    txtMailProxyRefused = QStringLiteral("O proxy recusou o túnel: %s");
    txtMailDeadline = QStringLiteral("O envio do e-mail foi encerrado após %s segundos sem terminar.");
    txtMailAborted = QStringLiteral("O envio do e-mail foi cancelado.");
    txtMailSecurity = QStringLiteral("Segurança da conexão");
    txtMailSecurityNone = QStringLiteral("Nenhuma (texto simples)");
    txtMailSecurityStartTls = QStringLiteral("STARTTLS (normalmente porta 587)");
    txtMailSecurityTls = QStringLiteral("TLS (normalmente porta 465)");
    txtMailPlainPassword
        = QStringLiteral("A senha trafega sem criptografia: escolha STARTTLS ou TLS se o servidor oferecer.");
    // Takes %d, then %s, in the English order.
    txtMailSecurityProposed
        = QStringLiteral("A porta %d normalmente usa %s; a segurança da conexão foi ajustada para isso.");
    txtMailTestButton = QStringLiteral("Enviar e-mail de teste");
    txtMailTestSubject = QStringLiteral("Tarquel MONITOR - e-mail de teste");
    txtMailTestBody
        = QStringLiteral("Este é um e-mail de teste do Tarquel MONITOR: as configurações de e-mail funcionam.");
    txtMailTestSending = QStringLiteral("Enviando o e-mail de teste...");
    txtMailTestSent = QStringLiteral("O servidor aceitou o e-mail de teste. Última resposta: %s");
    txtMailTestFailed = QStringLiteral("O e-mail de teste não foi enviado: %s");
    // Host state and alerts.
    txtHostUpSince = QStringLiteral("No ar desde %s");
    txtHostDownSince = QStringLiteral("Fora do ar desde %s");
    txtHostNoResult = QStringLiteral("Ainda sem resultado");
    // Takes three %s, with two spaces after the first one, as in English.
    txtAlertDown = QStringLiteral("%s  %s está fora do ar desde %s");
    // Takes four %s in the English order.
    txtAlertUp = QStringLiteral("%s  %s voltou ao ar em %s, após %s fora do ar");
    txtAlertSubjectDown = QStringLiteral("Tarquel MONITOR: %s está fora do ar");
    txtAlertSubjectUp = QStringLiteral("Tarquel MONITOR: %s voltou ao ar");
    // Takes %d, then %s.
    txtAlertSubjectMany = QStringLiteral("Tarquel MONITOR: %d hosts mudaram de estado, primeiro %s");
    // Takes one %d, here at the end of the text.
    txtAndMore = QStringLiteral("e mais %d");
    txtTrayNoResult = QStringLiteral("Tarquel MONITOR: ainda sem resultado");
    txtTrayAllUp = QStringLiteral("Tarquel MONITOR: nenhum host fora do ar");
    txtTrayDown = QStringLiteral("Tarquel MONITOR: hosts fora do ar:");
    txtOutageWriteFailed = QStringLiteral("Não foi possível gravar as quedas: %s");
    txtOutageReadFailed = QStringLiteral("Não foi possível ler o estado dos hosts: %s");
    txtOutagesTitle = QStringLiteral("Quedas");
    txtColOutageFrom = QStringLiteral("Fora do ar desde");
    txtColOutageTo = QStringLiteral("De volta em");
    txtColOutageLength = QStringLiteral("Duração");
    txtOutageOngoing = QStringLiteral("ainda fora do ar");
    txtOptAlertDownAfter = QStringLiteral("Fora do ar após ecos falhos");
    txtOptAlertUpAfter = QStringLiteral("No ar após ecos respondidos");
    txtOptAlertDesktop = QStringLiteral("Notificação na área de trabalho");
    txtOptAlertEmail = QStringLiteral("E-mail aos destinatários do relatório");
    txtOptAlertsOff = QStringLiteral("desligado");
    // Store: upgrade, reset, old pings.
    txtUpgradeStore = QStringLiteral(
        "Este banco de dados foi criado por uma versão anterior. Atualizá-lo agora, para que gravar cada "
        "ping não fique mais lento à medida que o histórico cresce? Isso pode levar alguns minutos "
        "num banco grande. Se responder Não, ele é usado como está e a pergunta não se repete.");
    txtUpgradeProgress = QStringLiteral("Atualizando o banco de dados...");
    txtResettingPings = QStringLiteral("Apagando todos os pings...");
    txtKeepDays = QStringLiteral("Manter pings por (dias, 0 = sempre)");
    txtKeepDaysTooSmall = QStringLiteral(
        "Os pings devem ser mantidos por pelo menos 31 dias, para que os números de 30 dias continuem exatos; "
        "0 mantém sempre.");
    // History: charts, CSV, grid.
    txtExportCsvButton = QStringLiteral("Exportar CS&V");
    txtCsvFileFilter = QStringLiteral("Arquivos CSV (*.csv)|*.csv");
    txtCsvWrittenOpen = QStringLiteral("Arquivo CSV gravado. Abrir o arquivo?");
    txtCsvSavedAt = QStringLiteral("O sistema não conseguiu abrir o arquivo. Ele está salvo em %s");
    txtDetailsPingsTab = QStringLiteral("Pings");
    txtDetailsChartTab = QStringLiteral("Gráfico");
    // Holds three '|' items, as in English.
    txtChartRanges = QStringLiteral("Últimas 24 horas|Últimos 7 dias|Últimos 30 dias");
    txtChartRttAxis = QStringLiteral("Tempo de resposta (ms)");
    txtChartLossAxis = QStringLiteral("Perda (%)");
    txtChartMeanRtt = QStringLiteral("Tempo de resposta médio");
    txtChartRttRange = QStringLiteral("Mínimo a máximo");
    txtChartLoss = QStringLiteral("Perda");
    txtChartOutage = QStringLiteral("Queda");
    // Keeps all eleven arguments in the English order, and the "%%" after the loss.
    txtChartBucketTip = QStringLiteral(
        "%s\nPings: %d, respostas: %d, perda: %s %%\nTempo de resposta (ms): mediana %s, percentil 95 %s, "
        "percentil 99 %s\nmínimo %s, médio %s, máximo %s\nJitter (ms): %s");
    txtChartBucketNoReply = QStringLiteral("%s\nPings: %d, respostas: 0, perda: 100 %%");
    txtChartBucketEmpty = QStringLiteral("%s\nNenhum ping");
    txtChartMedian = QStringLiteral("Mediana, perda %s");
    // Holds four items; the '%' signs are plain, as in the English list.
    txtChartLossClasses = QStringLiteral("0 %|até 5 %|até 20 %|acima de 20 %");
    txtChartSmokeOuter = QStringLiteral("Percentis 5 a 95");
    txtChartSmokeInner = QStringLiteral("Percentis 25 a 75");
    txtLatencyTitle = QStringLiteral("Tempo de resposta dos pings respondidos");
    // Holds five '|' items, as in English.
    txtLatencyColumns = QStringLiteral("Período|Mediana (ms)|Percentil 95 (ms)|Percentil 99 (ms)|Jitter (ms)");
    // Start-up, hosts, settings and report messages.
    txtDatabaseLocked = QStringLiteral(
        "O arquivo de banco de dados %s está bloqueado por outro processo (ainda estava bloqueado após %d segundos). "
        "Feche a outra ferramenta que o mantém aberto e inicie o programa novamente.");
    txtDatabaseReadOnly
        = QStringLiteral("O arquivo de banco de dados %s não pode ser gravado (%s). Dê ao seu usuário permissão de "
                         "escrita no arquivo e na sua pasta e inicie o programa novamente.");
    txtDatabaseRestored = QStringLiteral(
        "O arquivo de banco de dados %s foi apagado ou substituído enquanto o programa estava em execução. Ele foi "
        "regravado a partir do banco de dados aberto, e o programa continua gravando nele.");
    txtDatabaseRestoreFailed = QStringLiteral("O arquivo de banco de dados %s foi apagado ou substituído enquanto o "
                                              "programa estava em execução, e não pôde ser regravado: %s");
    txtDatabaseFoundKept = QStringLiteral("O arquivo encontrado em seu lugar foi mantido como %s.");
    // Takes five arguments: %d, %d, %s, %s, %s, as in English.
    txtThreadLimit = QStringLiteral(
        "Não foi possível criar o processo de ping %d de %d (%s): o limite de threads do sistema para este usuário ou "
        "processo foi atingido (ulimit -u: %s; kernel.threads-max: %s). O ciclo foi interrompido.");
    txtReportSavedAt = QStringLiteral("O sistema não conseguiu abrir o relatório. Ele está salvo em %s");
    txtConfirmDeleteHostPings = QStringLiteral("Apagar todos os pings gravados de %s?");
    txtHostAlreadyListed = QStringLiteral("%s já está na lista.");
    txtHostSkipped = QStringLiteral("Host \"%s\" ignorado: não é um endereço IPv4.");
    txtDatabaseNotOpen = QStringLiteral("O banco de dados não está aberto.");
    txtIcmpNoPermissionLog = QStringLiteral("sem permissão para abrir um socket ICMP");
    // Takes %s, %d, %d and a trailing %s joined to the upper bound.
    txtSettingsRange = QStringLiteral("%s deve ser um número inteiro de %d a %d%s.");
    txtTimeoutBelowInterval = QStringLiteral("%s deve ser menor que o intervalo de ping (%d ms).");
    txtReportFolderFallback
        = QStringLiteral("A pasta do programa não pode ser gravada; o relatório de e-mail é gravado em %s");
}

// Index 0 loads the Portuguese texts; any other value, negative ones included, loads the English
// ones, matching the item order of txtLanguageList. The texts are loaded first, and then
// ApplyQtTranslation is told only whether Portuguese was chosen.
void ApplyLanguageRule(int language)
{
    if (language != 0)
        LoadEnglishTexts();
    else
        LoadPortugueseTexts();
    ApplyQtTranslation(language == 0);
}

// Returns the table and writes its length through count, which must point to a writable int. The
// length comes from std::size, so adding a row needs no other change to the count.
const TTextEntry* TextEntries(int* count)
{
    // A function-local static array is built on the first call and lives until the program ends,
    // so the returned pointer and the addresses it holds stay valid. Each row pairs the variable's
    // own name, as a string, with its address, so reading through the address gives the wording of
    // the last loaded language.
    static const TTextEntry entries[] = {
        { "txtHtmlFileFilter", &txtHtmlFileFilter },
        { "txtConfirmDeleteAllPings", &txtConfirmDeleteAllPings },
        { "txtReportGeneratedOpen", &txtReportGeneratedOpen },
        { "txtReportFailed", &txtReportFailed },
        { "txtHours", &txtHours },
        { "txtDay", &txtDay },
        { "txtMinutes", &txtMinutes },
        { "txtWeek", &txtWeek },
        { "txtStopAgentFirst", &txtStopAgentFirst },
        { "txtSettingsIncomplete", &txtSettingsIncomplete },
        { "txtRunning", &txtRunning },
        { "txtReady", &txtReady },
        { "txtNextRunAt", &txtNextRunAt },
        { "txtThreads", &txtThreads },
        { "txtReportTitle", &txtReportTitle },
        { "txtSmtpAuthError", &txtSmtpAuthError },
        { "txtSmtpError", &txtSmtpError },
        { "txtStart", &txtStart },
        { "txtNextEmailAt", &txtNextEmailAt },
        { "txtInvalidPingInterval", &txtInvalidPingInterval },
        { "txtLogReply", &txtLogReply },
        { "txtLogFailure", &txtLogFailure },
        { "txtDetailsCaption", &txtDetailsCaption },
        { "txtDeleteAll", &txtDeleteAll },
        { "txtOk", &txtOk },
        { "txtRefresh", &txtRefresh },
        { "txtTimeout", &txtTimeout },
        { "txtPacketSize", &txtPacketSize },
        { "txtPingInterval", &txtPingInterval },
        { "txtAttempts", &txtAttempts },
        { "txtSmtpServer", &txtSmtpServer },
        { "txtPort", &txtPort },
        { "txtUser", &txtUser },
        { "txtPinging", &txtPinging },
        { "txtEmail", &txtEmail },
        { "txtCancel", &txtCancel },
        { "txtApply", &txtApply },
        { "txtPassword", &txtPassword },
        { "txtProxyAddress", &txtProxyAddress },
        { "txtInterval", &txtInterval },
        { "txtRecipients", &txtRecipients },
        { "txtProxyPort", &txtProxyPort },
        { "txtProxyUser", &txtProxyUser },
        { "txtProxyPassword", &txtProxyPassword },
        { "txtEmailStartAt", &txtEmailStartAt },
        { "txtAutoStartAgent", &txtAutoStartAgent },
        { "txtCommon", &txtCommon },
        { "txtLanguage", &txtLanguage },
        { "txtStartAt", &txtStartAt },
        { "txtEmailIntervalList", &txtEmailIntervalList },
        { "txtLanguageList", &txtLanguageList },
        { "txtPingIntervalList", &txtPingIntervalList },
        { "txtAgentSummary", &txtAgentSummary },
        { "txtEmailSummary", &txtEmailSummary },
        { "txtStopButton", &txtStopButton },
        { "txtPingButton", &txtPingButton },
        { "txtHostsTab", &txtHostsTab },
        { "txtLogTab", &txtLogTab },
        { "txtSettingsButton", &txtSettingsButton },
        { "txtClearButton", &txtClearButton },
        { "txtExportHtmlButton", &txtExportHtmlButton },
        { "txtDeleteAllPingsButton", &txtDeleteAllPingsButton },
        { "txtSettingsCaption", &txtSettingsCaption },
        { "txtColIP", &txtColIP },
        { "txtColAlias", &txtColAlias },
        { "txtColLastPingDate", &txtColLastPingDate },
        { "txtColLastPingResponse", &txtColLastPingResponse },
        { "txtColTotalPings24", &txtColTotalPings24 },
        { "txtColSuccessPings24", &txtColSuccessPings24 },
        { "txtColSuccessRate24", &txtColSuccessRate24 },
        { "txtColTotalPingsWeek", &txtColTotalPingsWeek },
        { "txtColSuccessPingsWeek", &txtColSuccessPingsWeek },
        { "txtColSuccessRateWeek", &txtColSuccessRateWeek },
        { "txtColTotalPingsMonth", &txtColTotalPingsMonth },
        { "txtColSuccessPingsMonth", &txtColSuccessPingsMonth },
        { "txtColSuccessRateMonth", &txtColSuccessRateMonth },
        { "txtColPingDatetime", &txtColPingDatetime },
        { "txtColReplyRTT", &txtColReplyRTT },
        { "txtColErrMsg", &txtColErrMsg },
        { "txtInvalidHostIP", &txtInvalidHostIP },
        { "txtDatabaseInUse", &txtDatabaseInUse },
        { "txtIcmpPermission", &txtIcmpPermission },
        { "txtSettingsGeneralPage", &txtSettingsGeneralPage },
        { "txtSettingsOptionsPage", &txtSettingsOptionsPage },
        { "txtSettingsSecurityGroup", &txtSettingsSecurityGroup },
        { "txtSettingsAlertsGroup", &txtSettingsAlertsGroup },
        { "txtSettingsHistoryGroup", &txtSettingsHistoryGroup },
        // E-mail sending.
        { "txtMailNoServer", &txtMailNoServer },
        { "txtMailBadServer", &txtMailBadServer },
        { "txtMailBadProxy", &txtMailBadProxy },
        { "txtMailBadUser", &txtMailBadUser },
        { "txtMailBadSubject", &txtMailBadSubject },
        { "txtMailNoRecipient", &txtMailNoRecipient },
        { "txtMailBadRecipient", &txtMailBadRecipient },
        { "txtMailNoAttachment", &txtMailNoAttachment },
        { "txtMailServerPeer", &txtMailServerPeer },
        { "txtMailProxyPeer", &txtMailProxyPeer },
        { "txtMailCannotConnect", &txtMailCannotConnect },
        { "txtMailNoConnection", &txtMailNoConnection },
        { "txtMailNoAnswer", &txtMailNoAnswer },
        { "txtMailClosed", &txtMailClosed },
        { "txtMailNoData", &txtMailNoData },
        { "txtMailOverlong", &txtMailOverlong },
        { "txtMailUnexpected", &txtMailUnexpected },
        { "txtMailTlsFailed", &txtMailTlsFailed },
        { "txtMailNoStartTls", &txtMailNoStartTls },
        { "txtMailStartTlsRefused", &txtMailStartTlsRefused },
        { "txtMailGreetingRefused", &txtMailGreetingRefused },
        { "txtMailLoginRefused", &txtMailLoginRefused },
        { "txtMailSenderRefused", &txtMailSenderRefused },
        { "txtMailRecipientRefused", &txtMailRecipientRefused },
        { "txtMailMessageRefused", &txtMailMessageRefused },
        { "txtMailProxyRefused", &txtMailProxyRefused },
        { "txtMailDeadline", &txtMailDeadline },
        { "txtMailAborted", &txtMailAborted },
        { "txtMailSecurity", &txtMailSecurity },
        { "txtMailSecurityNone", &txtMailSecurityNone },
        { "txtMailSecurityStartTls", &txtMailSecurityStartTls },
        { "txtMailSecurityTls", &txtMailSecurityTls },
        { "txtMailPlainPassword", &txtMailPlainPassword },
        { "txtMailSecurityProposed", &txtMailSecurityProposed },
        { "txtMailTestButton", &txtMailTestButton },
        { "txtMailTestSubject", &txtMailTestSubject },
        { "txtMailTestBody", &txtMailTestBody },
        { "txtMailTestSending", &txtMailTestSending },
        { "txtMailTestSent", &txtMailTestSent },
        { "txtMailTestFailed", &txtMailTestFailed },
        // Host state and alerts.
        { "txtHostUpSince", &txtHostUpSince },
        { "txtHostDownSince", &txtHostDownSince },
        { "txtHostNoResult", &txtHostNoResult },
        { "txtAlertDown", &txtAlertDown },
        { "txtAlertUp", &txtAlertUp },
        { "txtAlertSubjectDown", &txtAlertSubjectDown },
        { "txtAlertSubjectUp", &txtAlertSubjectUp },
        { "txtAlertSubjectMany", &txtAlertSubjectMany },
        { "txtAndMore", &txtAndMore },
        { "txtTrayNoResult", &txtTrayNoResult },
        { "txtTrayAllUp", &txtTrayAllUp },
        { "txtTrayDown", &txtTrayDown },
        { "txtOutageWriteFailed", &txtOutageWriteFailed },
        { "txtOutageReadFailed", &txtOutageReadFailed },
        { "txtOutagesTitle", &txtOutagesTitle },
        { "txtColOutageFrom", &txtColOutageFrom },
        { "txtColOutageTo", &txtColOutageTo },
        { "txtColOutageLength", &txtColOutageLength },
        { "txtOutageOngoing", &txtOutageOngoing },
        { "txtOptAlertDownAfter", &txtOptAlertDownAfter },
        { "txtOptAlertUpAfter", &txtOptAlertUpAfter },
        { "txtOptAlertDesktop", &txtOptAlertDesktop },
        { "txtOptAlertEmail", &txtOptAlertEmail },
        { "txtOptAlertsOff", &txtOptAlertsOff },
        // Store: upgrade, reset, old pings.
        { "txtUpgradeStore", &txtUpgradeStore },
        { "txtUpgradeProgress", &txtUpgradeProgress },
        { "txtResettingPings", &txtResettingPings },
        { "txtKeepDays", &txtKeepDays },
        { "txtKeepDaysTooSmall", &txtKeepDaysTooSmall },
        // History: charts, CSV, grid.
        { "txtExportCsvButton", &txtExportCsvButton },
        { "txtCsvFileFilter", &txtCsvFileFilter },
        { "txtCsvWrittenOpen", &txtCsvWrittenOpen },
        { "txtCsvSavedAt", &txtCsvSavedAt },
        { "txtDetailsPingsTab", &txtDetailsPingsTab },
        { "txtDetailsChartTab", &txtDetailsChartTab },
        { "txtChartRanges", &txtChartRanges },
        { "txtChartRttAxis", &txtChartRttAxis },
        { "txtChartLossAxis", &txtChartLossAxis },
        { "txtChartMeanRtt", &txtChartMeanRtt },
        { "txtChartRttRange", &txtChartRttRange },
        { "txtChartLoss", &txtChartLoss },
        { "txtChartOutage", &txtChartOutage },
        { "txtChartBucketTip", &txtChartBucketTip },
        { "txtChartBucketNoReply", &txtChartBucketNoReply },
        { "txtChartBucketEmpty", &txtChartBucketEmpty },
        { "txtChartMedian", &txtChartMedian },
        { "txtChartLossClasses", &txtChartLossClasses },
        { "txtChartSmokeOuter", &txtChartSmokeOuter },
        { "txtChartSmokeInner", &txtChartSmokeInner },
        { "txtLatencyTitle", &txtLatencyTitle },
        { "txtLatencyColumns", &txtLatencyColumns },
        // Start-up, hosts, settings and report messages.
        { "txtDatabaseLocked", &txtDatabaseLocked },
        { "txtDatabaseReadOnly", &txtDatabaseReadOnly },
        { "txtDatabaseRestored", &txtDatabaseRestored },
        { "txtDatabaseRestoreFailed", &txtDatabaseRestoreFailed },
        { "txtDatabaseFoundKept", &txtDatabaseFoundKept },
        { "txtThreadLimit", &txtThreadLimit },
        { "txtReportSavedAt", &txtReportSavedAt },
        { "txtConfirmDeleteHostPings", &txtConfirmDeleteHostPings },
        { "txtHostAlreadyListed", &txtHostAlreadyListed },
        { "txtHostSkipped", &txtHostSkipped },
        { "txtDatabaseNotOpen", &txtDatabaseNotOpen },
        { "txtIcmpNoPermissionLog", &txtIcmpNoPermissionLog },
        { "txtSettingsRange", &txtSettingsRange },
        { "txtTimeoutBelowInterval", &txtTimeoutBelowInterval },
        { "txtReportFolderFallback", &txtReportFolderFallback },
    };
    *count = int(std::size(entries));
    return entries;
}
