/*
 * The ping details window of one host has three tabs: the host's pings from the data module's
 * details query, a chart loaded when first viewed, and outages. Its buttons refresh, export the
 * pings as CSV and delete them all. TDetailsGrid adapts the query model to three read-only columns
 * by mirroring its reset and row signals. The window reopens the query with its own SQL on opening
 * and on refresh. The delete runs through the same query object, so it ends by reopening it. On
 * closing, the window saves its size and closes the query.
 */
#include "details/uDetails.h"

#include "alerts/uAlertsView.h"
#include "charts/uHostChart.h"
#include "common/uDesignFont.h"
#include "common/uError.h"
#include "common/uNotify.h"
#include "csv/uCsv.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uRollup.h"
#include "store/uSqlText.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The three columns of the details query that the grid shows, as their default texts, read-only.
class TDetailsGrid : public QAbstractTableModel
{
public:
    // Holds the source without owning it; the source is the data module's query, not this
    // window's.
    TDetailsGrid(TDetailsQuery* source, QObject* parent)
        : QAbstractTableModel(parent)
        , m_source(source)
    {
        // Each source notification is mirrored by the matching one here, so the view's row count
        // never disagrees with the source's.
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(source, &QAbstractItemModel::modelReset, this, [this] {
            // Column positions are looked up again because a reset can come from new SQL with
            // other columns.
            lookUpColumns();
            endResetModel();
        });
        // The query model fetches its rows in chunks as the grid scrolls.
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex&, int first, int last) { beginInsertRows(QModelIndex(), first, last); });
        connect(source, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); });
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex&, int first, int last) { beginRemoveRows(QModelIndex(), first, last); });
        connect(source, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); });
        lookUpColumns();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_source->rowCount();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    // Fetch requests are passed through: scrolling to the end pulls the next chunk into the
    // source, whose insert signals then reach the view.
    bool canFetchMore(const QModelIndex& parent) const override
    {
        return !parent.isValid() && m_source->canFetchMore();
    }
    void fetchMore(const QModelIndex& parent) override
    {
        if (!parent.isValid())
            m_source->fetchMore();
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // A column the SQL lacks shows empty instead of being read at index -1.
        if (!index.isValid() || m_columns[index.column()] < 0)
            return QVariant();
        if (role == Qt::TextAlignmentRole)
            return index.column() == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        // The address that answered or reported: for a host watched by name, where the name pointed then.
        if (role == Qt::ToolTipRole) {
            // The same tooltip serves every column of the row.
            const QString address
                = m_replyAddr < 0 ? QString() : m_source->data(m_source->index(index.row(), m_replyAddr)).toString();
            return address.isEmpty() ? QVariant() : QVariant(FormatEntry(txtDetailsAddressTip, { address }));
        }
        if (role != Qt::DisplayRole)
            return QVariant();
        const QVariant value = m_source->data(m_source->index(index.row(), m_columns[index.column()]));
        // Date-times and numbers are shown in the regional format; the error text is shown as
        // stored.
        switch (index.column()) {
        case 0:
            return DateTimeFieldText(value);
        case 1:
            return NumberFieldText(value);
        default:
            return value.toString();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Anything but the three horizontal titles falls back to the base class, for example the
        // row numbers on the vertical header.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2)
            return QAbstractTableModel::headerData(section, orientation, role);
        const QString* titles[] = { &txtColPingDatetime, &txtColReplyRTT, &txtColErrMsg };
        return *titles[section];
    }

private:
    void lookUpColumns()
    {
        const QSqlRecord fields = m_source->record();
        const char* names[] = { "PingDatetime", "ReplyRTT", "ErrMsg" };
        for (int i = 0; i < 3; ++i)
            m_columns[i] = fields.indexOf(QLatin1String(names[i]));
        m_replyAddr = fields.indexOf(QLatin1String("ReplyIPAddr"));
    }

    TDetailsQuery* m_source;
    // -1 marks a column the current SQL does not return.
    int m_columns[3] = { -1, -1, -1 };
    int m_replyAddr = -1;
};

} // namespace

TfDetails::TfDetails(QWidget* AOwner, const QString& SQL, const QString& Host)
    : QDialog(AOwner)
    , FHostName(Host)
    , FSQL(SQL)
    , CsvCommand(this)
{
    // Without the data module there is no query to show, so the window is not built.
    if (!fDM)
        throw EMonitorError(DatabaseNotOpenText());
    createControls();
    // A query that fails to open is reported, but the window still opens, with an empty grid.
    try {
        reopen();
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
    }
    // The texts come from the language tables and are set once the controls exist.
    setWindowTitle(txtDetailsCaption + FHostName);
    btnDeleteALL->setText(txtDeleteAll);
    btnOk->setText(txtOk);
    btnRefresh->setText(txtRefresh);
    btnExportCSV->setText(txtExportCsvButton);
    pcDetails->setTabText(0, txtDetailsPingsTab);
    pcDetails->setTabText(1, txtDetailsChartTab);
}

TfDetails::~TfDetails()
{
    FormDestroy();
}

void TfDetails::createControls()
{
    setObjectName(QStringLiteral("fDetails"));
    setFont(DesignFont(DialogFontPixels));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    // This design size is replaced by the saved size when both saved dimensions are positive.
    resize(789, 410);
    if (fDM->Options) {
        const int width = fDM->Options->Value(Option::DetailsWidth);
        const int height = fDM->Options->Value(Option::DetailsHeight);
        if (width > 0 && height > 0)
            resize(width, height);
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pMain = new QWidget(this);
    pMain->setObjectName(QStringLiteral("pMain"));
    outer->addWidget(pMain);
    auto* column = new QVBoxLayout(pMain);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(6);

    pcDetails = new QTabWidget(pMain);
    pcDetails->setObjectName(QStringLiteral("pcDetails"));
    pGridHolder = new QWidget(pcDetails);
    pGridHolder->setObjectName(QStringLiteral("pGridHolder"));
    auto* holder = new QVBoxLayout(pGridHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    dbgDetails = new QTableView(pGridHolder);
    dbgDetails->setAccessibleName(txtNameDetailsGrid);
    dbgDetails->setObjectName(QStringLiteral("dbgDetails"));
    holder->addWidget(dbgDetails);
    pcDetails->addTab(pGridHolder, QString());
    column->addWidget(pcDetails, 1);

    const auto button = [this](const char* name) {
        auto* b = new QPushButton(pMain);
        b->setObjectName(QLatin1String(name));
        b->setFixedSize(75, 25);
        // Enter never runs a button that has merely had the focus; only Ok is the default.
        b->setAutoDefault(false);
        return b;
    };
    btnDeleteALL = button("btnDeleteALL");
    btnRefresh = button("btnRefresh");
    btnExportCSV = button("btnExportCSV");
    btnOk = button("btnOk");
    btnOk->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 6, 0);
    buttons->addWidget(btnDeleteALL);
    buttons->addWidget(btnRefresh);
    buttons->addWidget(btnExportCSV);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    column->addLayout(buttons);

    acRefresh = new QAction(this);
    acRefresh->setObjectName(QStringLiteral("acRefresh"));
    acDeleteALL = new QAction(this);
    acDeleteALL->setObjectName(QStringLiteral("acDeleteALL"));
    connect(acRefresh, &QAction::triggered, this, &TfDetails::acRefreshExecute);
    connect(acDeleteALL, &QAction::triggered, this, &TfDetails::acDeleteALLExecute);
    connect(btnRefresh, &QPushButton::clicked, acRefresh, &QAction::trigger);
    connect(btnDeleteALL, &QPushButton::clicked, acDeleteALL, &QAction::trigger);
    acExportCSV = new QAction(this);
    acExportCSV->setObjectName(QStringLiteral("acExportCSV"));
    connect(acExportCSV, &QAction::triggered, this, &TfDetails::acExportCSVExecute);
    connect(btnExportCSV, &QPushButton::clicked, acExportCSV, &QAction::trigger);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    // The model is parented to the grid and is destroyed with it; the query stays with the data
    // module.
    dbgDetails->setModel(new TDetailsGrid(fDM->qryDetails, dbgDetails));
    dbgDetails->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgDetails->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The row height follows the font, plus padding.
    dbgDetails->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    dbgDetails->horizontalHeader()->setStretchLastSection(false);
    // The date-time column as wide as its longest regional text.
    const QString sample = DateTimeText(DateTimeFromQt(QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58))));
    dbgDetails->setColumnWidth(0, dbgDetails->fontMetrics().horizontalAdvance(sample) + 16);
    dbgDetails->setColumnWidth(1, 150);
    dbgDetails->setColumnWidth(2, 300);

    // The focus starts in the grid; Delete all is the last stop, so a Tab typed by mistake does not reach it.
    setTabOrder(dbgDetails, btnRefresh);
    setTabOrder(btnRefresh, btnExportCSV);
    setTabOrder(btnExportCSV, btnOk);
    setTabOrder(btnOk, btnDeleteALL);
    dbgDetails->setFocus();
    createChartPage();
    // The outages pane is the third tab, after the pings and the chart; acRefreshExecute reloads
    // it.
    tsOutages = new TOutagesPane(fDM->SQLConnection, FHostName, pcDetails);
    pcDetails->addTab(tsOutages, txtOutagesTitle);
}

void TfDetails::createChartPage()
{
    tsChart = new THostChart(pcDetails, fDM->SQLConnection, FHostName);
    tsChart->setObjectName(QStringLiteral("tsChart"));
    // A saved range is applied before the first Reload, so the chart opens on that range.
    if (fDM->Options)
        tsChart->SetRange(TChartRange(fDM->Options->Value(Option::ChartRange)));
    pcDetails->addTab(tsChart, QString());
    // Aggregated when first looked at, not for every opening of the window.
    connect(pcDetails, &QTabWidget::currentChanged, this, [this](int index) {
        // m_chartShown makes this happen at most once; later reloads come from Refresh.
        if (pcDetails->widget(index) == tsChart && !m_chartShown)
            reloadChart();
    });
    // The operator's choice is saved as the starting range for the next window; a failed save is
    // shown, but the chart keeps the chosen range.
    connect(tsChart, &THostChart::RangeChosen, this, [](TChartRange range) {
        try {
            // The data module is checked on every call, since it may be gone when the signal
            // arrives.
            if (fDM && fDM->Options)
                fDM->Options->SetValue(Option::ChartRange, int(range));
        } catch (const EMonitorError& e) {
            Notify::ShowError(e.Message());
        }
    });
}

void TfDetails::reloadChart()
{
    // Set before Reload so that a failed reload is not retried on every tab switch; Refresh still
    // retries it.
    m_chartShown = true;
    try {
        tsChart->Reload();
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
    }
}

void TfDetails::reopen()
{
    TDetailsQuery* query = fDM->qryDetails;
    // The query is closed, given the window's SELECT and opened again; this also puts back the
    // SELECT after the delete left a DELETE in its SQL.
    query->Close();
    query->SQL = FSQL;
    query->Open();
}

void TfDetails::acRefreshExecute()
{
    try {
        reopen();
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
    }
    // Refresh also reloads the outages, and reloads the chart only if it has been shown.
    if (tsOutages)
        tsOutages->Reload();
    if (m_chartShown)
        reloadChart();
}

void TfDetails::acExportCSVExecute()
{
    // All the host's pings are written, read from the connection, whatever FSQL selects and
    // whatever the grid has fetched.
    CsvCommand.Execute([this](const QString& path) { ExportPingsCsv(fDM->SQLConnection, FHostName, path); });
}

void TfDetails::acDeleteALLExecute()
{
    // Answering No leaves everything as it is.
    if (!Notify::ConfirmDestructive(FormatEntry(txtConfirmDeleteHostPings, { FHostName })))
        return;
    TDetailsQuery* query = fDM->qryDetails;
    const QSqlDatabase& db = fDM->SQLConnection;
    // The host's hours leave the rollup first, so that the delete trigger has nothing to recount row by row; a
    // savepoint keeps it all or nothing inside a transaction already open too.
    bool savepoint = false;
    try {
        // The same query object runs the DELETE, so its open SELECT is closed first.
        query->Close();
        ExecSQL(db, QStringLiteral("SAVEPOINT DeleteHostPings"));
        // Set only after the savepoint exists, so the rollback below never names one that is
        // missing.
        savepoint = true;
        // A file without the rollup has nothing to clear.
        if (Rollup::Present(db))
            for (const QString& statement : Rollup::ClearStatements(FHostName))
                ExecSQL(db, statement);
        query->SQL = QStringLiteral("DELETE FROM Details WHERE Details.Host = ?");
        // The host name is bound as a value, never put into the SQL text.
        query->ExecSQL({ FHostName });
        ExecSQL(db, QStringLiteral("RELEASE DeleteHostPings"));
    } catch (const EMonitorError& e) {
        if (savepoint) {
            // Rolling back to the savepoint undoes a partial delete, and the release then removes
            // the savepoint. The results of both statements are ignored, so the error shown is the
            // first one.
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK TO DeleteHostPings"));
            QSqlQuery(db).exec(QStringLiteral("RELEASE DeleteHostPings"));
        }
        Notify::ShowError(e.Message());
    }
    // Also after a failure: the statement text goes back to the host's SELECT and the grid shows what is left.
    acRefreshExecute();
}

void TfDetails::FormDestroy()
{
    try {
        // The window's size is kept for the next opening, where createControls reads it back.
        if (fDM && fDM->Options) {
            fDM->Options->SetValue(Option::DetailsWidth, width());
            fDM->Options->SetValue(Option::DetailsHeight, height());
        }
    } catch (const EMonitorError&) {
        // A size not remembered is no reason to keep the window.
    }
    // Closes the query only if it is open.
    if (fDM && fDM->qryDetails && fDM->qryDetails->Active())
        fDM->qryDetails->Close();
}
