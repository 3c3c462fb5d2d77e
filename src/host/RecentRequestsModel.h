#pragma once

#include "host/RecentRequests.h"

#include <QAbstractTableModel>

#include <memory>

// The recent requests as a table for the main window: time, the PMS's
// address, what was asked, how it ended, how long it took.
class TRecentRequestsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum EColumn { colTime, colPeer, colKind, colOutcome, colDuration, colCount };

    TRecentRequestsModel(std::shared_ptr<TRecentRequests> requests, QObject* parent = nullptr);

    // Shows what was reported since the last call on top, and lets the
    // oldest rows past the limit go; returns how many rows came. The views
    // hear of the rows inserted and removed, so a selected row stays
    // selected while it is shown.
    int Refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<TRecentRequests> requests_;
};
