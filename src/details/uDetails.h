#pragma once

#include "csv/uCsvCommand.h"

#include <QDialog>

class QAction;
class QPushButton;
class QTabWidget;
class QTableView;
class QWidget;
class THostChart;
class TOutagesPane;

// The stored pings of one host, over the data module's shared details query. Create one per use and exec() it:
//     TfDetails details(owner, "SELECT * FROM Details WHERE Details.Host = " + QuotedStr(ip), ip);
//     details.exec();
class TfDetails : public QDialog
{
    Q_OBJECT

public:
    TfDetails(QWidget* AOwner, const QString& SQL, const QString& Host);
    ~TfDetails() override;

    QString FHostName;
    QString FSQL;

    QWidget* pMain = nullptr;
    // Pages: the pings grid, the chart; more views of the host go here.
    QTabWidget* pcDetails = nullptr;
    QWidget* pGridHolder = nullptr;
    THostChart* tsChart = nullptr;
    TOutagesPane* tsOutages = nullptr;
    QTableView* dbgDetails = nullptr;
    QPushButton* btnDeleteALL = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnExportCSV = nullptr;
    QPushButton* btnOk = nullptr;
    QAction* acRefresh = nullptr;
    QAction* acDeleteALL = nullptr;
    QAction* acExportCSV = nullptr;
    TCsvCommand CsvCommand;

public slots:
    void acRefreshExecute();
    void acDeleteALLExecute();
    void acExportCSVExecute();

private:
    void createControls();
    // Closes, re-opens and shows the host's rows; raises EMonitorError with the database's message.
    void reopen();
    void FormDestroy();
    void createChartPage();
    void reloadChart();
    bool m_chartShown = false;
};
