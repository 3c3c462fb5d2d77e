/*
 * Qt table model over TRecentRequests::Rows(), with the newest request at row 0. Refresh runs
 * TakeQueue, AddRows and TrimRows one by one. It wraps the addition in insert notifications at the
 * top and the trim in remove notifications at the bottom, so attached views update only the
 * changed rows. Rows() belongs to the window's thread, so Refresh and the view's reads must run
 * there. Failed requests show their outcome in red, and durations are right-aligned.
 */
#include "host/RecentRequestsModel.h"

#include <QBrush>
#include <QColor>

namespace {

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// "hh:mm:ss" of a date-time: the list shows today's requests at a glance.
QString TimeOfDay(TDateTime time) {
    // Each part is padded to two digits and the date is dropped: 9:05:07 shows as "09:05:07".
    const TDateTimeParts parts = datetime::Decode(time);
    return QStringLiteral("%1:%2:%3")
        .arg(parts.Hour, 2, 10, QLatin1Char('0'))
        .arg(parts.Minute, 2, 10, QLatin1Char('0'))
        .arg(parts.Second, 2, 10, QLatin1Char('0'));
}

QVariant Cell(const TRequestEvent& event, int column) {
    switch (column) {
    case TRecentRequestsModel::colTime:
        return TimeOfDay(event.Time);
    case TRecentRequestsModel::colPeer:
        return Text(event.Peer);
    case TRecentRequestsModel::colKind:
        return Text(requestevents::KindText(event.Kind));
    case TRecentRequestsModel::colOutcome:
        return Text(requestevents::OutcomeText(event));
    case TRecentRequestsModel::colDuration:
        // Milliseconds as a bare integer; the unit sits in the header.
        return QString::number(event.DurationMs);
    default:
        return {};
    }
}

bool Failed(const TRequestEvent& event) {
    // Red marks both a request left without an answer and an answer that reports an error.
    return !event.Answered() || event.ErrorAnswer();
}

} // namespace

TRecentRequestsModel::TRecentRequestsModel(std::shared_ptr<TRecentRequests> requests,
                                           QObject* parent)
    : QAbstractTableModel(parent), requests_(std::move(requests)) {}

int TRecentRequestsModel::Refresh() {
    std::deque<TRequestEvent> events = requests_->TakeQueue();
    if (events.empty())
        return 0;
    const int added = static_cast<int>(events.size());
    // AddRows puts the events on top, so they become rows 0 to added-1; three events become rows 0
    // to 2.
    beginInsertRows({}, 0, added - 1);
    requests_->AddRows(std::move(events));
    endInsertRows();
    // This count already includes the new rows: 500 old rows plus 3 new give 503, so rows 500 to
    // 502 are removed.
    const int rows = rowCount();
    constexpr int kLimit = static_cast<int>(TRecentRequests::kLimit);
    if (rows > kLimit) {
        beginRemoveRows({}, kLimit, rows - 1);
        requests_->TrimRows();
        endRemoveRows();
    }
    return added;
}

int TRecentRequestsModel::rowCount(const QModelIndex& parent) const {
    // A flat table, where a valid parent means a child index, which has no rows.
    return parent.isValid() ? 0 : static_cast<int>(requests_->Rows().size());
}

int TRecentRequestsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount;
}

QVariant TRecentRequestsModel::data(const QModelIndex& index, int role) const {
    // Refuses an index past the end that a view may still hold.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TRequestEvent& event = requests_->Rows()[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return Cell(event, index.column());
    if (role == Qt::ForegroundRole && index.column() == colOutcome && Failed(event))
        return QBrush(QColor(0xC0, 0x00, 0x00));
    if (role == Qt::TextAlignmentRole && index.column() == colDuration)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TRecentRequestsModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    // Vertical headers and roles other than display get no text.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case colTime:
        return QStringLiteral("时间");
    case colPeer:
        return QStringLiteral("PMS 地址");
    case colKind:
        return QStringLiteral("请求");
    case colOutcome:
        return QStringLiteral("结果");
    case colDuration:
        return QStringLiteral("耗时(ms)");
    default:
        return {};
    }
}
