#pragma once

#include "settings/uUtils.h"
#include "store/uOptions.h"

#include <QDialog>

class QAction;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class TEmailSecurityPage;
class TWebhookPage;

// The settings dialog: edits the data module's settings row in place. Create one per use and exec() it; closing
// it without a successful save (Cancel, Esc, the frame's close box) discards the pending edit and the schedule
// times picked meanwhile. Raises EMonitorError from the constructor when the settings row is not open.
class TfSettings : public QDialog
{
    Q_OBJECT

public:
    explicit TfSettings(QWidget* AOwner = nullptr);
    ~TfSettings() override;

    // True after a successful save, false after a failed one.
    bool pblSuccesfulSave = false;

    QAction* acSave = nullptr;
    QAction* acApply = nullptr;
    QAction* acCancel = nullptr;

    QLabel* lbCommon = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lbAutoStartAgent = nullptr;
    QLabel* lbLanguage = nullptr;
    QLabel* lbTimeout = nullptr;
    QLabel* lbPacketSize = nullptr;
    QLabel* lbPingInterval = nullptr;
    QLabel* lbNextRun = nullptr;
    QLabel* lbAttempts = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* lbEmailStartAt = nullptr;
    QLabel* lbServer = nullptr;
    QLabel* lbPort = nullptr;
    QLabel* lbUser = nullptr;
    QLabel* lbPassword = nullptr;
    QLabel* lbProxy = nullptr;
    QLabel* lbProxyPort = nullptr;
    QLabel* lbProxyUser = nullptr;
    QLabel* lbProxyPassword = nullptr;
    QLabel* Label4 = nullptr;

    QCheckBox* dbcAutoStartAgent = nullptr;
    QComboBox* cbLanguage = nullptr;
    QLineEdit* dbeTimeout = nullptr;
    QLineEdit* dbePacketSize = nullptr;
    QComboBox* cbPingInterval = nullptr;
    QLineEdit* edNextRunAt = nullptr;
    QLineEdit* dbeAttempts = nullptr;
    QComboBox* cbEMailinterval = nullptr;
    QLineEdit* edEmailStartAt = nullptr;
    QLineEdit* dbeServer = nullptr;
    QLineEdit* dbePort = nullptr;
    QLineEdit* dbeUser = nullptr;
    QLineEdit* dbePassword = nullptr;
    QLineEdit* dbeProxy = nullptr;
    QLineEdit* dbeProxyPort = nullptr;
    QLineEdit* dbeProxyUser = nullptr;
    QLineEdit* dbeProxyPass = nullptr;
    QPlainTextEdit* dbmReciepts = nullptr;

    // First page: the settings row; second page: options, one group per feature.
    QTabBar* tbSettings = nullptr;
    QStackedWidget* pcSettings = nullptr;
    QWidget* tsGeneral = nullptr;
    QWidget* tsOptions = nullptr;
    QGroupBox* gbEmailSecurity = nullptr;
    QGroupBox* gbAlerts = nullptr;
    QGroupBox* gbWebhook = nullptr;
    QGroupBox* gbHistory = nullptr;
    QGroupBox* gbDesktop = nullptr;
    QFormLayout* flEmailSecurity = nullptr;
    QFormLayout* flAlerts = nullptr;
    QFormLayout* flWebhook = nullptr;
    QFormLayout* flHistory = nullptr;
    QFormLayout* flDesktop = nullptr;
    QLabel* lbKeepDays = nullptr;
    QSpinBox* seKeepDays = nullptr; // days of pings kept, 0 for all

    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnApply = nullptr;

public slots:
    void FormCreate();
    void OnChangeData(QObject* Sender);
    void cbPingIntervalChange();
    void cbEMailintervalChange();
    void cbLanguageChange();
    void acSaveExecute();
    void acApplyExecute();
    void btnOkClick();
    void acCancelExecute();

    // Ok, Cancel, Esc and the close box all come through these.
    void accept() override;
    void reject() override;

private:
    struct TOptionBinding
    {
        QWidget* control;
        const TIntOption* integer; // one of these two
        const TTextOption* text;
    };

    // A control on the options page bound to an option (QCheckBox, QSpinBox, QComboBox with the stored value as
    // item data, QLineEdit): shown at once, written with the settings row on save, put back on Cancel. The
    // option must outlive the dialog. A null label gives the control a row of its own.
    void bindOption(QFormLayout* form, QLabel* label, QWidget* control, const TIntOption& option);
    void bindOption(QFormLayout* form, QLabel* label, QWidget* control, const TTextOption& option);
    void addOptionBinding(QFormLayout* form, QLabel* label, const TOptionBinding& binding);
    void loadOption(const TOptionBinding& binding);
    QString optionText(const TOptionBinding& binding) const;
    void saveOptions();
    void createOptionsPage();
    void createAlertOptions();
    void createDesktopOptions();
    // The autostart entry as the saved option asks; a failure is said and the option follows the entry.
    void applyAutostart();
    // Captions of the options page with the text entry each shows (a spin box's: its text for the minimum).
    QList<QPair<QWidget*, const QString*>> m_optionCaptions;

    struct TBinding
    {
        QWidget* control;
        const char* column;
        bool integer;
    };

    void createControls();
    void ApplyLanguage();
    void relayout();
    void LoadCombos();
    void loadFields();
    // The text of a bound control as the row's value: no value for an empty text.
    QVariant fieldValue(const TBinding& binding) const;
    // The first refused value, with its message; nullptr when all may be saved.
    QWidget* invalidField(QString* message) const;
    void showNextRunAt();
    void showEmailStartAt();

    QList<TBinding> m_bindings;
    QList<TOptionBinding> m_optionBindings;
    QList<QLabel*> m_leftLabels;
    QList<QLabel*> m_rightLabels;
    // The schedule as it was when the dialog opened or was last saved, for a close without saving.
    TDateTime m_savedNextRunAt = 0;
    TDateTime m_savedNextEmailAt = 0;
    TDateTime m_ownNextEmailAt = 0; // what the dialog itself last set
    TEmailSecurityPage* m_emailPage = nullptr;
    TWebhookPage* m_webhookPage = nullptr;
    int m_savedLanguage = 0;
};
