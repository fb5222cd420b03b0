#include "Memberlistmodel_zt.h"

#include <QThread>
#include <algorithm>

#include "ui/AnsiText.h"

namespace {

const char* const kHeaders[TMemberListModel::kColumnCount] = {"送信", "名前", "性別", "アドレス",
                                                               "誕生日", "登録日", "状態"};

}  // namespace

TMemberListModel::TMemberListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TMemberListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int TMemberListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TMemberListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const TMemberRow& row = FRows[static_cast<size_t>(index.row())];
    if (index.column() == 0) {
        if (role == Qt::CheckStateRole) return row.Checked ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role == Qt::DisplayRole) return ui::FromAnsi(row.SubItems[static_cast<size_t>(index.column() - 1)]);
    return {};
}

bool TMemberListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TMemberListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TMemberListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
        return {};
    return QString::fromUtf8(kHeaders[section]);
}

void TMemberListModel::SetChecked(int row, bool checked) {
    FRows.at(static_cast<size_t>(row)).Checked = checked;
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

void TMemberListModel::SetCheckedWhere(const std::function<bool(const TMemberRow&)>& pick) {
    for (TMemberRow& row : FRows) row.Checked = pick(row);
    if (!FRows.empty()) emit dataChanged(index(0, 0), index(Count() - 1, 0), {Qt::CheckStateRole});
}

const std::string& TMemberListModel::SubItem(int row, int k) const {
    return FRows.at(static_cast<size_t>(row)).SubItems.at(static_cast<size_t>(k));
}

void TMemberListModel::SetSubItem(int row, int k, const std::string& text) {
    // Rows belong to the user-interface thread; workers report through queued calls.
    Q_ASSERT(QThread::currentThread() == thread());
    FRows.at(static_cast<size_t>(row)).SubItems.at(static_cast<size_t>(k)) = text;
    const QModelIndex i = index(row, k + 1);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

int TMemberListModel::FindRowById(int64_t id) const {
    // Ids grow with the row number, so the rows are sorted by id.
    const auto it = std::lower_bound(FRows.begin(), FRows.end(), id,
                                     [](const TMemberRow& r, int64_t v) { return r.Id < v; });
    return it != FRows.end() && it->Id == id ? static_cast<int>(it - FRows.begin()) : -1;
}

void TMemberListModel::Replace(std::vector<TMemberRow> rows) {
    beginResetModel();
    FRows = std::move(rows);
    for (TMemberRow& r : FRows) r.Id = FNextId++;
    endResetModel();
}

void TMemberListModel::Clear() { Replace({}); }
