/*
 * Edits the settings row and the option store of the global data module fDM in a fixed-size dialog
 * with two tabs. First-tab fields map to row columns through m_bindings, and field edits go
 * straight into the row. Second-tab controls map to fDM->Options through m_optionBindings and are
 * written only on save. Most edits put the row into edit state and enable Apply. Saving validates,
 * posts the row, writes the options and syncs the autostart entry. Cancelling reverts the row,
 * reloads the options and restores the run times captured at build or at the last save.
 */
#include "settings/uSettings.h"

#include "common/uDesignFont.h"
#include "common/uError.h"
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "settings/uAutostart.h"
#include "settings/uEmailPage.h"
#include "settings/uWebhookPage.h"
#include "store/uDM.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// Names of settings-row columns that several methods read or write.
const QString colLanguage = QStringLiteral("Language");
const QString colPingInterval = QStringLiteral("PingInterval");
const QString colEmailInterval = QStringLiteral("SendEmailinterval");

// Design geometry in pixels: the x positions of the labels and controls in the left and right
// columns. relayout treats these as the smallest allowed positions.
constexpr int editWidth = 121;
constexpr int rowHeight = 21;
constexpr int leftLabel = 24;
constexpr int leftControl = 107;
constexpr int rightLabel = 236;
constexpr int rightControl = 320;
// designHeight minus formPageHeight (41) is the strip below the form that holds the buttons.
constexpr int designHeight = 503;
// The form above the buttons.
constexpr int formPageHeight = 462;

// The time as the "Start at" box shows it: whole seconds, as the regional text would read back, but without the
// text itself (a two-digit year would read back into the wrong century).
TDateTime wholeSeconds(TDateTime value)
{
    const QDateTime dt = DateTimeToQt(value);
    const QTime t = dt.time();
    // The result counts days from 30 December 1899, with the time of day as a fraction. Only the
    // milliseconds are dropped: 12:00:00.750 becomes 12:00:00.
    return double(QDate(1899, 12, 30).daysTo(dt.date()))
        + double(QTime(t.hour(), t.minute(), t.second()).msecsSinceStartOfDay()) / 86400000.0;
}

QString plain(QString caption)
{
    // Removes mnemonic markers so the caption can appear in a message: "&Server" gives "Server".
    return caption.remove(QLatin1Char('&'));
}

QLabel* sectionCaption(QWidget* parent, int y, const QString& name)
{
    auto* holder = new QWidget(parent);
    // relayout finds this holder by its name ending in "Rule" to stretch it, so the names passed
    // in must match the ones it looks for.
    holder->setObjectName(name + QStringLiteral("Rule"));
    holder->setGeometry(8, y, 447, 16);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(holder);
    caption->setObjectName(name);
    auto* rule = new QFrame(holder);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    row->addWidget(caption);
    row->addWidget(rule, 1);
    return caption;
}

} // namespace

TfSettings::TfSettings(QWidget* AOwner)
    : QDialog(AOwner)
{
    // createControls must run first, because FormCreate fills the controls it makes.
    createControls();
    FormCreate();
}

TfSettings::~TfSettings()
{
    // Destroyed while still open (its owner went first): nothing unsaved may stay in effect.
    if (fDM && fDM->qrySettings && fDM->qrySettings->Active() && fDM->dsSettingsEdit)
        acCancelExecute();
}

void TfSettings::createControls()
{
    setObjectName(QStringLiteral("fSettings"));
    setFont(DesignFont(DialogFontPixels));
    setFixedSize(463, 503);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // The form keeps its design positions on the first page; newer settings sit on the second.
    // A bar and a stack rather than a tab widget: the form page gets exactly its design size.
    tbSettings = new QTabBar(this);
    tbSettings->setObjectName(QStringLiteral("tbSettings"));
    tbSettings->setDocumentMode(true);
    tbSettings->setExpanding(false);
    pcSettings = new QStackedWidget(this);
    pcSettings->setObjectName(QStringLiteral("pcSettings"));
    // The pages are made without a parent; adding them to the stack gives it ownership.
    tsGeneral = new QWidget;
    tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    tsOptions = new QWidget;
    tsOptions->setObjectName(QStringLiteral("tsOptions"));
    for (QWidget* p : { tsGeneral, tsOptions }) {
        tbSettings->addTab(QString());
        pcSettings->addWidget(p);
    }
    // The bar only switches the stack, so the two must keep the same page order.
    connect(tbSettings, &QTabBar::currentChanged, pcSettings, &QStackedWidget::setCurrentIndex);
    QWidget* page = tsGeneral;

    const auto label = [this, page](const char* name, int x, int y) {
        auto* l = new QLabel(page);
        l->setObjectName(QLatin1String(name));
        // Labels end three pixels before their control: 107 − 24 − 3 = 80 wide on the left and 320
        // − 236 − 3 = 81 on the right. Each label is also listed by column for relayout, which
        // moves the label's buddy, so every label made here is given one below.
        const int width = (x == leftLabel ? leftControl : rightControl) - x - 3;
        l->setGeometry(x, y, width, rowHeight);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        (x == leftLabel ? m_leftLabels : m_rightLabels) << l;
        return l;
    };
    const auto edit = [page](const char* name, int x, int y) {
        auto* e = new QLineEdit(page);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(x, y, editWidth, rowHeight);
        return e;
    };
    const auto combo = [page](const char* name, int x, int y) {
        auto* c = new QComboBox(page);
        c->setObjectName(QLatin1String(name));
        c->setGeometry(x, y, editWidth, rowHeight);
        return c;
    };
    const auto startAt = [&](const char* name, int y) {
        QLineEdit* e = edit(name, rightControl, y);
        // The start times are computed from the interval choices and are shown only, never typed.
        e->setReadOnly(true);
        e->setEnabled(false);
        return e;
    };

    lbCommon = sectionCaption(page, 8, QStringLiteral("lbCommon"));
    lbAutoStartAgent = label("lbAutoStartAgent", leftLabel, 28);
    dbcAutoStartAgent = new QCheckBox(page);
    dbcAutoStartAgent->setObjectName(QStringLiteral("dbcAutoStartAgent"));
    dbcAutoStartAgent->setGeometry(leftControl, 28, 20, rowHeight);
    lbLanguage = label("lbLanguage", rightLabel, 28);
    cbLanguage = combo("cbLanguage", rightControl, 28);

    Label1 = sectionCaption(page, 60, QStringLiteral("Label1"));
    lbTimeout = label("lbTimeout", leftLabel, 80);
    dbeTimeout = edit("dbeTimeout", leftControl, 80);
    lbPacketSize = label("lbPacketSize", leftLabel, 108);
    dbePacketSize = edit("dbePacketSize", leftControl, 108);
    lbPingInterval = label("lbPingInterval", leftLabel, 136);
    cbPingInterval = combo("cbPingInterval", leftControl, 136);
    lbNextRun = label("lbNextRun", rightLabel, 136);
    edNextRunAt = startAt("edNextRunAt", 136);
    lbAttempts = label("lbAttempts", leftLabel, 164);
    dbeAttempts = edit("dbeAttempts", leftControl, 164);

    Label2 = sectionCaption(page, 196, QStringLiteral("Label2"));
    Label3 = label("Label3", leftLabel, 216);
    cbEMailinterval = combo("cbEMailinterval", leftControl, 216);
    lbEmailStartAt = label("lbEmailStartAt", rightLabel, 216);
    edEmailStartAt = startAt("edEmailStartAt", 216);
    lbServer = label("lbServer", leftLabel, 244);
    dbeServer = edit("dbeServer", leftControl, 244);
    lbPort = label("lbPort", rightLabel, 244);
    dbePort = edit("dbePort", rightControl, 244);
    lbUser = label("lbUser", leftLabel, 272);
    dbeUser = edit("dbeUser", leftControl, 272);
    lbPassword = label("lbPassword", rightLabel, 272);
    dbePassword = edit("dbePassword", rightControl, 272);
    lbProxy = label("lbProxy", leftLabel, 300);
    dbeProxy = edit("dbeProxy", leftControl, 300);
    lbProxyPort = label("lbProxyPort", rightLabel, 300);
    dbeProxyPort = edit("dbeProxyPort", rightControl, 300);
    lbProxyUser = label("lbProxyUser", leftLabel, 328);
    dbeProxyUser = edit("dbeProxyUser", leftControl, 328);
    lbProxyPassword = label("lbProxyPassword", rightLabel, 328);
    dbeProxyPass = edit("dbeProxyPass", rightControl, 328);
    Label4 = new QLabel(page);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setGeometry(leftLabel, 356, 417, 16);
    dbmReciepts = new QPlainTextEdit(page);
    dbmReciepts->setObjectName(QStringLiteral("dbmReciepts"));
    dbmReciepts->setGeometry(leftLabel, 374, 417, 86);
    dbmReciepts->setTabChangesFocus(true);

    for (QLineEdit* secret : { dbePassword, dbeProxyPass }) {
        secret->setEchoMode(QLineEdit::Password);
        secret->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    }

    const std::pair<QLabel*, QWidget*> buddies[] = { { lbAutoStartAgent, dbcAutoStartAgent },
                                                     { lbLanguage, cbLanguage },
                                                     { lbTimeout, dbeTimeout },
                                                     { lbPacketSize, dbePacketSize },
                                                     { lbPingInterval, cbPingInterval },
                                                     { lbNextRun, edNextRunAt },
                                                     { lbAttempts, dbeAttempts },
                                                     { Label3, cbEMailinterval },
                                                     { lbEmailStartAt, edEmailStartAt },
                                                     { lbServer, dbeServer },
                                                     { lbPort, dbePort },
                                                     { lbUser, dbeUser },
                                                     { lbPassword, dbePassword },
                                                     { lbProxy, dbeProxy },
                                                     { lbProxyPort, dbeProxyPort },
                                                     { lbProxyUser, dbeProxyUser },
                                                     { lbProxyPassword, dbeProxyPass },
                                                     { Label4, dbmReciepts } };
    // The buddies give each caption's mnemonic a target. They also let relayout and invalidField
    // go from a caption to its control.
    for (const auto& [caption, control] : buddies)
        caption->setBuddy(control);

    const auto button = [this](const char* name, int x) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 470, 75, 25);
        return b;
    };
    btnOk = button("btnOk", 214);
    btnCancel = button("btnCancel", 297);
    btnApply = button("btnApply", 380);
    btnOk->setDefault(true);
    // The options page must exist before the bindings below, which add rows to its forms. The
    // e-mail page also uses dbePort and dbePassword, made above.
    createOptionsPage();
    m_emailPage = new TEmailSecurityPage(this);
    bindOption(flEmailSecurity, m_emailPage->lbSmtpSecurity, m_emailPage->cbSmtpSecurity, Option::SmtpSecurity);
    m_emailPage->AddRows(flEmailSecurity);
    m_webhookPage = new TWebhookPage(this);
    bindOption(flWebhook, m_webhookPage->lbWebhookUrl, m_webhookPage->edWebhookUrl, Option::WebhookUrl);
    bindOption(flWebhook, m_webhookPage->lbWebhookKind, m_webhookPage->cbWebhookKind, Option::WebhookKind);
    bindOption(flWebhook, m_webhookPage->lbWebhookToken, m_webhookPage->edWebhookToken, Option::WebhookToken);
    bindOption(flWebhook, m_webhookPage->lbOutboxKeepHours, m_webhookPage->seOutboxKeepHours, Option::OutboxKeepHours);
    m_webhookPage->AddRows(flWebhook);
    // gbHistory comes from createOptionsPage, so these are made after it.
    lbKeepDays = new QLabel(gbHistory);
    seKeepDays = new QSpinBox(gbHistory);
    seKeepDays->setObjectName(QStringLiteral("seKeepDays"));
    bindOption(flHistory, lbKeepDays, seKeepDays, Option::KeepDays);

    acSave = new QAction(this);
    acSave->setObjectName(QStringLiteral("acSave"));
    acApply = new QAction(this);
    acApply->setObjectName(QStringLiteral("acApply"));
    // Apply starts off and OnChangeData turns it on; the connection below keeps btnApply in step
    // with the action.
    acApply->setEnabled(false);
    acCancel = new QAction(this);
    acCancel->setObjectName(QStringLiteral("acCancel"));
    btnApply->setEnabled(false);
    connect(acSave, &QAction::triggered, this, &TfSettings::acSaveExecute);
    connect(acApply, &QAction::triggered, this, &TfSettings::acApplyExecute);
    // Cancel goes through reject, which reverts the row before closing.
    connect(acCancel, &QAction::triggered, this, &TfSettings::reject);
    connect(acApply, &QAction::changed, btnApply, [this] { btnApply->setEnabled(acApply->isEnabled()); });
    connect(btnApply, &QPushButton::clicked, acApply, &QAction::trigger);
    connect(btnCancel, &QPushButton::clicked, acCancel, &QAction::trigger);
    connect(btnOk, &QPushButton::clicked, this, &TfSettings::btnOkClick);

    QWidget* order[]
        = { dbcAutoStartAgent, cbLanguage,   dbeTimeout,  dbePacketSize, cbPingInterval, dbeAttempts,  cbEMailinterval,
            dbeServer,         dbePort,      dbeUser,     dbePassword,   dbeProxy,       dbeProxyPort, edNextRunAt,
            dbeProxyUser,      dbeProxyPass, dbmReciepts, btnOk,         btnCancel,      btnApply,     edEmailStartAt };
    // Each control is chained after the one before it, so the tab order follows the list.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    m_bindings = {
        { dbeTimeout, "PingTimeout", true },  { dbePacketSize, "PingPacketSize", true },
        { dbeAttempts, "PingAttemts", true }, { dbeServer, "ServerAdd", false },
        { dbePort, "ServerPort", true },      { dbeUser, "User", false },
        { dbePassword, "Password", false },   { dbeProxy, "Proxy", false },
        { dbeProxyPort, "ProxyPort", true },  { dbeProxyUser, "ProxyUser", false },
        { dbeProxyPass, "ProxyPass", false }, { dbmReciepts, "EmailRecipients", false },
    };
    // Accepts an optional sign and digits, including empty text, so partial numbers can be typed;
    // the range check at save refuses what stays out of range.
    const QRegularExpression integerText(QStringLiteral("[+-]?[0-9]*"));
    for (const TBinding& binding : std::as_const(m_bindings)) {
        // Every edit marks the row changed and writes the control's value to its column at once,
        // so the row holds what the dialog shows.
        const auto changed = [this, binding] {
            OnChangeData(binding.control);
            fDM->Settings().SetField(QLatin1String(binding.column), fieldValue(binding));
        };
        if (auto* line = qobject_cast<QLineEdit*>(binding.control)) {
            if (binding.integer)
                line->setValidator(new QRegularExpressionValidator(integerText, line));
            // textChanged also fires on text set from code; loadFields blocks signals while it
            // fills the fields.
            connect(line, &QLineEdit::textChanged, this, changed);
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(binding.control)) {
            connect(memo, &QPlainTextEdit::textChanged, this, changed);
        }
    }
    // The check box changes the row through its binding alone: it does not enable Apply.
    connect(dbcAutoStartAgent, &QCheckBox::toggled, this,
            [](bool checked) { fDM->Settings().SetField(QStringLiteral("AutoStartAgent"), checked); });
    // activated: the operator's picks only, never a selection made from code.
    connect(cbPingInterval, &QComboBox::activated, this, &TfSettings::cbPingIntervalChange);
    connect(cbEMailinterval, &QComboBox::activated, this, &TfSettings::cbEMailintervalChange);
    connect(cbLanguage, &QComboBox::activated, this, &TfSettings::cbLanguageChange);
}

void TfSettings::FormCreate()
{
    TSettingsQuery& settings = fDM->Settings();
    // Captured before showNextRunAt and showEmailStartAt cut the times to whole seconds, so a
    // cancel restores the uncut values.
    m_savedLanguage = settings.AsInteger(colLanguage);
    m_savedNextRunAt = fDM->NextRunAt;
    m_savedNextEmailAt = fDM->NextEmailAt;
    // Captions come first, because LoadCombos builds its lists from the current language's texts.
    ApplyLanguage();
    LoadCombos();
    loadFields();
    showNextRunAt();
    showEmailStartAt();
}

void TfSettings::ApplyLanguage()
{
    setWindowTitle(txtSettingsCaption);
    m_emailPage->ApplyLanguage();
    m_webhookPage->ApplyLanguage();
    const std::pair<QLabel*, const QString*> captions[] = {
        { lbCommon, &txtCommon },
        { Label1, &txtPinging },
        { Label2, &txtEmail },
        { lbAutoStartAgent, &txtAutoStartAgent },
        { lbLanguage, &txtLanguage },
        { lbTimeout, &txtTimeout },
        { lbPacketSize, &txtPacketSize },
        { lbPingInterval, &txtPingInterval },
        { lbNextRun, &txtStartAt },
        { lbAttempts, &txtAttempts },
        { Label3, &txtInterval },
        { lbEmailStartAt, &txtEmailStartAt },
        { lbServer, &txtSmtpServer },
        { lbPort, &txtPort },
        { lbUser, &txtUser },
        { lbPassword, &txtPassword },
        { lbProxy, &txtProxyAddress },
        { lbProxyPort, &txtProxyPort },
        { lbProxyUser, &txtProxyUser },
        { lbProxyPassword, &txtProxyPassword },
        { Label4, &txtRecipients },
    };
    for (const auto& [label, text] : captions)
        label->setText(*text);
    btnOk->setText(txtOk);
    btnCancel->setText(txtCancel);
    btnApply->setText(txtApply);
    tbSettings->setTabText(0, txtSettingsGeneralPage);
    tbSettings->setTabText(1, txtSettingsOptionsPage);
    gbEmailSecurity->setTitle(txtSettingsSecurityGroup);
    gbAlerts->setTitle(txtSettingsAlertsGroup);
    gbWebhook->setTitle(txtSettingsWebhookGroup);
    gbHistory->setTitle(txtSettingsHistoryGroup);
    gbDesktop->setTitle(txtSettingsDesktopGroup);
    lbKeepDays->setText(txtKeepDays);
    for (const auto& [control, text] : std::as_const(m_optionCaptions)) {
        // A spin box's caption becomes its special value text, shown while it holds its minimum.
        // Check boxes and labels take it as their text property.
        if (auto* spin = qobject_cast<QSpinBox*>(control))
            spin->setSpecialValueText(*text);
        else
            control->setProperty("text", *text);
    }
    // New captions change their widths, so the positions are worked out again.
    relayout();
}

void TfSettings::relayout()
{
    // The design positions, moved right only where a caption in the font at hand would not fit before its control.
    const auto widest = [](const QList<QLabel*>& labels) {
        int width = 0;
        for (const QLabel* label : labels)
            width = std::max(width, label->sizeHint().width());
        return width;
    };
    // Captions that fit reproduce the design exactly: left 107, labelRight max(236, 107 + 121 + 8
    // = 236), right 320, width max(463, 320 + 121 + 22 = 463). A left caption 90 pixels wide gives
    // left 24 + 90 + 4 = 118 and labelRight 247, and everything to its right shifts on from there.
    const int left = std::max(leftControl, leftLabel + widest(m_leftLabels) + 4);
    const int labelRight = std::max(rightLabel, left + editWidth + 8);
    const int right = std::max(rightControl, labelRight + widest(m_rightLabels) + 4);
    const int width = std::max(463, right + editWidth + 22);
    const auto place = [](const QList<QLabel*>& labels, int labelX, int controlX) {
        for (QLabel* label : labels) {
            // Labels keep their row and change only their x and width; each buddy moves to the new
            // control column.
            label->setGeometry(labelX, label->y(), controlX - labelX - 3, rowHeight);
            QWidget* control = label->buddy();
            control->move(controlX, control->y());
        }
    };
    place(m_leftLabels, leftLabel, left);
    place(m_rightLabels, labelRight, right);
    for (const char* rule : { "lbCommonRule", "Label1Rule", "Label2Rule" }) {
        if (auto* holder = findChild<QWidget*>(QLatin1String(rule)))
            holder->resize(width - 16, holder->height());
    }
    Label4->resize(width - 2 * leftLabel, Label4->height());
    dbmReciepts->resize(width - 46, dbmReciepts->height());
    // A group with no rows is hidden rather than shown empty.
    for (auto [box, form] :
         { std::pair{ gbEmailSecurity, flEmailSecurity }, std::pair{ gbAlerts, flAlerts },
           std::pair{ gbWebhook, flWebhook }, std::pair{ gbHistory, flHistory }, std::pair{ gbDesktop, flDesktop } })
        box->setVisible(form->rowCount() > 0);
    // The form page has the design height above the buttons; the tab bar comes on top of it.
    const int tabBar = tbSettings->sizeHint().height();
    // The stack gets the design form height, or more only when the options page needs it.
    const int formHeight = std::max(formPageHeight, tsOptions->minimumSizeHint().height());
    tbSettings->setGeometry(0, 0, width, tabBar);
    pcSettings->setGeometry(0, tabBar, width, formHeight);
    // Activating the layout now sizes the pages to the new geometry before the buttons are placed.
    pcSettings->layout()->activate();
    for (QPushButton* b : { btnApply, btnCancel, btnOk })
        b->move(b->x(), tabBar + formHeight + 8);
    // The buttons are right-aligned 83 pixels apart; at width 463 they land at 380, 297 and 214,
    // their design positions.
    btnApply->move(width - 83, btnApply->y());
    btnCancel->move(width - 166, btnCancel->y());
    btnOk->move(width - 249, btnOk->y());
    // With a 462-pixel form, the dialog is the tab bar's height plus 503 high, and the extra 41
    // pixels hold the buttons.
    setFixedSize(width, tabBar + formHeight + designHeight - formPageHeight);
}

void TfSettings::LoadCombos()
{
    const TSettingsQuery& settings = fDM->Settings();
    // Signals are blocked while the lists are cleared, refilled and reselected, since clearing
    // resets the current index.
    const QSignalBlocker blockEmail(cbEMailinterval);
    const QSignalBlocker blockLanguage(cbLanguage);
    const QSignalBlocker blockPing(cbPingInterval);
    cbEMailinterval->clear();
    cbEMailinterval->addItems(SplitListEntry(txtEmailIntervalList));
    cbLanguage->clear();
    cbLanguage->addItems(SplitListEntry(txtLanguageList));
    cbPingInterval->clear();
    cbPingInterval->addItems(SplitListEntry(txtPingIntervalList));
    // PingIntervalItemOf turns the stored seconds into an item of the list.
    cbPingInterval->setCurrentIndex(PingIntervalItemOf(settings.AsInteger(colPingInterval)));
    cbEMailinterval->setCurrentIndex(EmailIntervalItemOf(settings.AsInteger(colEmailInterval)));
    const int language = settings.AsInteger(colLanguage);
    // A stored language outside the list leaves no item selected.
    cbLanguage->setCurrentIndex(language >= 0 && language < cbLanguage->count() ? language : -1);
}

void TfSettings::createOptionsPage()
{
    // The groups scroll: the form page keeps its design height however many options there are.
    auto* outer = new QVBoxLayout(tsOptions);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tsOptions);
    scroll->setObjectName(QStringLiteral("saOptions"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // There is no horizontal scrolling: the widget resizes with the area and the form fields grow
    // to the width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    auto* column = new QVBoxLayout(content);
    // Each group gets its own form layout, handed back through form so the create functions and
    // bindOption can add rows to it.
    const auto group = [content, column](const char* name, QFormLayout** form) {
        auto* box = new QGroupBox(content);
        box->setObjectName(QLatin1String(name));
        *form = new QFormLayout(box);
        (*form)->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        column->addWidget(box);
        return box;
    };
    gbEmailSecurity = group("gbEmailSecurity", &flEmailSecurity);
    gbAlerts = group("gbAlerts", &flAlerts);
    gbWebhook = group("gbWebhook", &flWebhook);
    gbHistory = group("gbHistory", &flHistory);
    gbDesktop = group("gbDesktop", &flDesktop);
    // The stretch keeps the groups at the top when they need less than the page height.
    column->addStretch(1);
    createAlertOptions();
    createDesktopOptions();
}

void TfSettings::createAlertOptions()
{
    // A check box carries its own caption on a row of its own.
    const auto add = [this](const char* name, QWidget* control, const QString* text, const TIntOption& option) {
        control->setObjectName(QLatin1String(name));
        auto* label = qobject_cast<QCheckBox*>(control) ? nullptr : new QLabel(gbAlerts);
        // The caption goes to the label, or to the check box itself when there is no label, and
        // ApplyLanguage sets it.
        m_optionCaptions.append({ label ? static_cast<QWidget*>(label) : control, text });
        bindOption(flAlerts, label, control, option);
    };
    auto* downAfter = new QSpinBox(gbAlerts);
    // This entry comes before the one add makes. The down-after spin box gets txtOptAlertsOff as
    // its special value text, shown at its minimum, while its label gets the caption.
    m_optionCaptions.append({ downAfter, &txtOptAlertsOff });
    add("seAlertDownAfter", downAfter, &txtOptAlertDownAfter, Option::AlertDownAfter);
    add("seAlertUpAfter", new QSpinBox(gbAlerts), &txtOptAlertUpAfter, Option::AlertUpAfter);
    add("cbxAlertDesktop", new QCheckBox(gbAlerts), &txtOptAlertDesktop, Option::AlertDesktop);
    add("cbxAlertEmail", new QCheckBox(gbAlerts), &txtOptAlertEmail, Option::AlertEmail);
}

void TfSettings::createDesktopOptions()
{
    // The entry may have been removed or made outside the program: the check box shows what is there.
    try {
        // Runs before the bindings below, which load the check box from the stored option.
        if (fDM->Options->Enabled(Option::StartAtLogin) != AutostartEnabled())
            fDM->Options->SetValue(Option::StartAtLogin, AutostartEnabled() ? 1 : 0);
    } catch (const EMonitorError&) {
        // Shown as stored; a save writes it again.
    }
    const auto add = [this](const char* name, const QString* text, const TIntOption& option) {
        auto* check = new QCheckBox(gbDesktop);
        check->setObjectName(QLatin1String(name));
        m_optionCaptions.append({ check, text });
        bindOption(flDesktop, nullptr, check, option);
    };
    add("cbxCloseToTray", &txtOptCloseToTray, Option::CloseToTray);
    add("cbxStartAtLogin", &txtOptStartAtLogin, Option::StartAtLogin);
}

void TfSettings::applyAutostart()
{
    const bool on = fDM->Options->Enabled(Option::StartAtLogin);
    // Nothing is written when the file already matches the option.
    if (on == AutostartEnabled())
        return;
    // Started at login as now: on the user's data folder (as the menu entry starts it), or on the file it was given.
    const QString userData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/TarquelMONITOR/TarquelMONITOR.db");
    const QString program = QCoreApplication::applicationFilePath();
    // QFileInfo comparison decides whether the open database is the user-data file. Any other
    // database goes on the command line as an absolute path, so the login start does not depend on
    // a working directory.
    const QStringList command = QFileInfo(userData) == QFileInfo(fDM->Path())
        ? QStringList{ program, QStringLiteral("--user-data") }
        : QStringList{ program, QStringLiteral("--database"), QFileInfo(fDM->Path()).absoluteFilePath() };
    QString error;
    if (SetAutostart(on, command, &error))
        return;
    // The option is set back to whatever the file now says, and the check box is reloaded from it,
    // so neither claims an entry that was not written.
    Notify::ShowError(FormatEntry(txtAutostartFailed, { error }));
    try {
        fDM->Options->SetValue(Option::StartAtLogin, AutostartEnabled() ? 1 : 0);
    } catch (const EMonitorError&) {
        // The check box is put back below all the same.
    }
    for (const TOptionBinding& binding : std::as_const(m_optionBindings)) {
        if (binding.integer == &Option::StartAtLogin)
            loadOption(binding);
    }
}

void TfSettings::bindOption(QFormLayout* form, QLabel* label, QWidget* control, const TIntOption& option)
{
    // Exactly one of the two option pointers is set; it tells loadOption and saveOptions which
    // kind of value the control holds.
    TOptionBinding binding{ control, &option, nullptr };
    addOptionBinding(form, label, binding);
}

void TfSettings::bindOption(QFormLayout* form, QLabel* label, QWidget* control, const TTextOption& option)
{
    TOptionBinding binding{ control, nullptr, &option };
    addOptionBinding(form, label, binding);
}

void TfSettings::addOptionBinding(QFormLayout* form, QLabel* label, const TOptionBinding& binding)
{
    if (label) {
        label->setBuddy(binding.control);
        // With no label the control takes a whole row, as check boxes carrying their own caption
        // do.
        form->addRow(label, binding.control);
    } else {
        form->addRow(binding.control);
    }
    m_optionBindings << binding;
    // The control is loaded before its change signal is connected, and loadOption blocks signals
    // anyway, so filling counts as no edit.
    loadOption(binding);
    // A changed option is saved with the row: the row goes into edit as for any other field.
    const auto changed = [this, control = binding.control] { OnChangeData(control); };
    // Combos and line edits listen to activated and textEdited, which only the operator's actions
    // emit. Check boxes and spin boxes also signal on changes made from code, which loadOption
    // blocks.
    if (auto* check = qobject_cast<QCheckBox*>(binding.control))
        connect(check, &QCheckBox::toggled, this, changed);
    else if (auto* spin = qobject_cast<QSpinBox*>(binding.control))
        connect(spin, &QSpinBox::valueChanged, this, changed);
    else if (auto* combo = qobject_cast<QComboBox*>(binding.control))
        connect(combo, &QComboBox::activated, this, changed);
    else if (auto* line = qobject_cast<QLineEdit*>(binding.control))
        connect(line, &QLineEdit::textEdited, this, changed);
}

void TfSettings::loadOption(const TOptionBinding& binding)
{
    const TOptions& options = *fDM->Options;
    // Integer options are turned into text too, so every kind of control is filled from one
    // string.
    const QString text
        = binding.integer ? QString::number(options.Value(*binding.integer)) : options.Value(*binding.text);
    const QSignalBlocker block(binding.control);
    if (auto* check = qobject_cast<QCheckBox*>(binding.control)) {
        check->setChecked(text.toInt() != 0);
    } else if (auto* spin = qobject_cast<QSpinBox*>(binding.control)) {
        if (binding.integer)
            spin->setRange(binding.integer->Min, binding.integer->Max);
        spin->setValue(text.toInt());
    } else if (auto* combo = qobject_cast<QComboBox*>(binding.control)) {
        // A stored value with no matching item leaves the combo with no selection.
        combo->setCurrentIndex(combo->findData(text));
    } else if (auto* line = qobject_cast<QLineEdit*>(binding.control)) {
        line->setText(text);
    }
}

QString TfSettings::optionText(const TOptionBinding& binding) const
{
    if (auto* check = qobject_cast<QCheckBox*>(binding.control))
        return check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (auto* spin = qobject_cast<QSpinBox*>(binding.control))
        return QString::number(spin->value());
    if (auto* combo = qobject_cast<QComboBox*>(binding.control))
        return combo->currentData().toString();
    // Blanks around a line edit's text are not saved.
    if (auto* line = qobject_cast<QLineEdit*>(binding.control))
        return line->text().trimmed();
    return QString();
}

void TfSettings::saveOptions()
{
    TOptions& options = *fDM->Options;
    for (const TOptionBinding& binding : std::as_const(m_optionBindings)) {
        const QString text = optionText(binding);
        // Text that is no integer becomes 0 through toInt.
        if (binding.integer)
            options.SetValue(*binding.integer, text.toInt());
        else
            options.SetValue(*binding.text, text);
    }
}

void TfSettings::loadFields()
{
    // Showing the stored values is no change: the row stays in browse state and Apply stays off.
    const TSettingsQuery& settings = fDM->Settings();
    for (const TBinding& binding : std::as_const(m_bindings)) {
        const QSignalBlocker block(binding.control);
        const QString text = settings.AsString(QLatin1String(binding.column));
        if (auto* line = qobject_cast<QLineEdit*>(binding.control))
            line->setText(text);
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(binding.control))
            memo->setPlainText(text);
    }
    const QSignalBlocker block(dbcAutoStartAgent);
    dbcAutoStartAgent->setChecked(settings.AsBoolean(QStringLiteral("AutoStartAgent")));
}

QVariant TfSettings::fieldValue(const TBinding& binding) const
{
    QString text;
    if (auto* line = qobject_cast<QLineEdit*>(binding.control))
        text = line->text();
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(binding.control))
        text = memo->toPlainText();
    // An empty field is stored as null, which invalidField accepts unless the column is required.
    if (text.isEmpty())
        return QVariant();
    if (binding.integer) {
        bool ok = false;
        const int value = text.toInt(&ok);
        // A text that is no integer ("-", too many digits) stays as typed; the save refuses it.
        if (ok)
            return value;
    }
    return text;
}

QWidget* TfSettings::invalidField(QString* message) const
{
    const TSettingsQuery& settings = fDM->Settings();
    // Finds the control bound to a column of the row, or returns none.
    const auto controlOf = [this](const QString& column) -> QWidget* {
        for (const TBinding& binding : m_bindings) {
            if (column == QLatin1String(binding.column))
                return binding.control;
        }
        return nullptr;
    };
    const auto captionOf = [this, &controlOf](const QString& column) {
        // Uses the caption, without '&', of the label whose buddy is the column's control; the
        // column name serves when no such label exists.
        for (QLabel* label : findChildren<QLabel*>()) {
            if (label->buddy() == controlOf(column))
                return plain(label->text());
        }
        return column;
    };

    for (const TSettingLimit& limit : SettingLimits()) {
        const QString column = QLatin1String(limit.column);
        const QVariant value = settings.FieldByName(column);
        // Each limit is checked on the row as it stands. A null passes only when the column is not
        // required; any other value must read as a whole number within low..high, so text kept by
        // fieldValue fails here.
        if (value.isNull() && !limit.required)
            continue;
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        if (ok && number >= limit.low && number <= limit.high)
            continue;
        *message = FormatEntry(txtSettingsRange,
                               { captionOf(column), limit.low, limit.high, QString::fromLatin1(limit.unit) });
        return controlOf(column);
    }

    const QString timeoutColumn = QStringLiteral("PingTimeout");
    if (!settings.IsNull(timeoutColumn) && !settings.IsNull(colPingInterval)) {
        const qint64 timeout = settings.AsInteger(timeoutColumn);
        const qint64 interval = settings.AsInteger(colPingInterval);
        // The timeout must stay below the interval times 1000: an interval of 60 refuses a timeout
        // of 60000 or more. The check is skipped when either value is null or the interval is 0.
        if (interval > 0 && timeout >= interval * 1000) {
            *message = FormatEntry(txtTimeoutBelowInterval, { captionOf(timeoutColumn), interval * 1000 });
            return dbeTimeout;
        }
    }
    return nullptr;
}

void TfSettings::showNextRunAt()
{
    edNextRunAt->setText(DateTimeText(fDM->NextRunAt));
    // The text is shown first and the stored time is then cut to whole seconds, so the two agree.
    fDM->NextRunAt = wholeSeconds(fDM->NextRunAt);
}

void TfSettings::showEmailStartAt()
{
    edEmailStartAt->setText(DateTimeText(fDM->NextEmailAt));
    fDM->NextEmailAt = wholeSeconds(fDM->NextEmailAt);
    // Remembered so that acCancelExecute can tell whether something else has moved the time since.
    m_ownNextEmailAt = fDM->NextEmailAt;
}

void TfSettings::OnChangeData(QObject* Sender)
{
    Q_UNUSED(Sender);
    acApply->setEnabled(true);
    // The first change puts the row into edit; later ones find it already editing.
    if (!fDM->dsSettingsEdit)
        fDM->Settings().Edit();
}

void TfSettings::cbPingIntervalChange()
{
    OnChangeData(cbPingInterval);
    TSettingsQuery& settings = fDM->Settings();
    const int item = cbPingInterval->currentIndex();
    if (item >= 0)
        settings.SetField(colPingInterval, PingIntervalSecondsOf(item));
    // The interval is stored in seconds and divided by 86400 into days for GetNextSyncTime, so 300
    // seconds gives about 0.00347 day. With no item selected, the stored interval is used
    // unchanged.
    fDM->NextRunAt = GetNextSyncTime(Now(), settings.AsInteger(colPingInterval) / 86400.0);
    showNextRunAt();
}

void TfSettings::cbEMailintervalChange()
{
    OnChangeData(cbEMailinterval);
    TSettingsQuery& settings = fDM->Settings();
    const int item = cbEMailinterval->currentIndex();
    if (item >= 0)
        settings.SetField(colEmailInterval, EmailIntervalSecondsOf(item));
    fDM->NextEmailAt = GetNextSyncTime(Now(), settings.AsInteger(colEmailInterval) / 86400.0);
    showEmailStartAt();
}

void TfSettings::cbLanguageChange()
{
    OnChangeData(cbLanguage);
    // The language is only stored here; it takes effect when the row is saved.
    fDM->Settings().SetField(colLanguage, cbLanguage->currentIndex());
}

void TfSettings::acSaveExecute()
{
    // There is nothing to save unless the row is being edited or inserted.
    if (!fDM->dsSettingsEdit && !fDM->dsSettingsInsert)
        return;
    QString message;
    if (QWidget* field = invalidField(&message)) {
        // pblSuccesfulSave records the outcome of this save.
        pblSuccesfulSave = false;
        Notify::ShowError(message);
        field->setFocus();
        return;
    }
    // Fewer kept days than the 30-day window would make the month's figures miss pings.
    if (seKeepDays->value() > 0 && seKeepDays->value() < 31) {
        pblSuccesfulSave = false;
        Notify::ShowError(txtKeepDaysTooSmall);
        seKeepDays->setFocus();
        return;
    }
    TSettingsQuery& settings = fDM->Settings();
    try {
        // The language is written again from the combo and applied before the row is posted. If
        // anything below throws, the catch restores the language saved last.
        settings.SetField(colLanguage, cbLanguage->currentIndex());
        ApplyLanguageRule(settings.AsInteger(colLanguage));
        ApplyLanguage();
        settings.Post();
        // Options are written only after the row has posted.
        saveOptions();
    } catch (const EMonitorError& e) {
        // The table keeps the language of the stored row; the operator sees why the save did not happen.
        ApplyLanguageRule(m_savedLanguage);
        ApplyLanguage();
        pblSuccesfulSave = false;
        Notify::ShowError(e.Message());
        return;
    }
    pblSuccesfulSave = true;
    // The autostart entry is synced only after a successful save, and the saved snapshot moves on
    // so a later cancel returns to these values.
    applyAutostart();
    m_savedLanguage = settings.AsInteger(colLanguage);
    m_savedNextRunAt = fDM->NextRunAt;
    m_savedNextEmailAt = fDM->NextEmailAt;
}

void TfSettings::acApplyExecute()
{
    // A successful post takes the row out of edit and insert state, which is what the test below
    // reads.
    acSaveExecute();
    // After a failure the pending edit is still there to retry.
    if (!fDM->dsSettingsEdit && !fDM->dsSettingsInsert)
        acApply->setEnabled(false);
}

void TfSettings::btnOkClick()
{
    acSaveExecute();
    // The dialog closes only when the save left nothing pending; a refused save keeps it open with
    // the focus on the field at fault.
    if (!fDM->dsSettingsEdit && !fDM->dsSettingsInsert)
        QDialog::accept();
}

void TfSettings::acCancelExecute()
{
    fDM->Settings().Cancel();
    // The option controls are filled again from the store, since the cancelled edits never reached
    // it.
    for (const TOptionBinding& binding : std::as_const(m_optionBindings))
        loadOption(binding);
    // The ping run time always goes back to its saved value.
    fDM->NextRunAt = m_savedNextRunAt;
    // A report sent while the dialog was open has moved the time on: that time stands.
    if (fDM->NextEmailAt == m_ownNextEmailAt)
        fDM->NextEmailAt = m_savedNextEmailAt;
}

void TfSettings::accept()
{
    // Enter and any other default accept path save first, as the OK button does.
    btnOkClick();
}

void TfSettings::reject()
{
    try {
        // A failing cancel is reported, but it does not keep the dialog open.
        acCancelExecute();
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
    }
    QDialog::reject();
}
