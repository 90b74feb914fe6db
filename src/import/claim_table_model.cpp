/*
 * Presents a filtered part of a shared claim row list as a flat table. visible_ leads from table
 * row to row-list index and table_row_ leads back; reset builds both together, and lookups in
 * either direction go through them. The rows are shared with the caller, not copied, so a change
 * made in the list is drawn reliably only once refresh_row or mark_saved has announced it.
 */
#include "import/claim_table_model.h"

#include <QBrush>
#include <QColor>

#include "common/theme.h"
#include "import/claim_review.h"

namespace meridan {
namespace {

/// Text colour of a row tag ("add", "dup", "no_person", "saved").
QString tag_color(const QString& tag) {
    if (tag == QLatin1String("add")) return color::ACCENT;
    if (tag == QLatin1String("dup")) return color::DANGER;
    if (tag == QLatin1String("saved")) return color::WARNING;
    // "no_person" and "unchecked" rows share the muted colour.
    return color::MUTED;
}

}  // namespace

ClaimTableModel::ClaimTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Each entry of `visible` must be a valid index into `rows`, because it is used below to address
// table_row_ unchecked; with null rows it must be empty. Five rows with visible {1, 4} give
// table_row_ {-1, 0, -1, -1, 1}.
void ClaimTableModel::reset(std::shared_ptr<QList<ClaimRow>> rows, std::vector<int> visible) {
    beginResetModel();
    rows_ = std::move(rows);
    visible_ = std::move(visible);
    table_row_.assign(rows_ ? static_cast<size_t>(rows_->size()) : 0, -1);
    for (size_t r = 0; r < visible_.size(); ++r)
        table_row_[static_cast<size_t>(visible_[r])] = static_cast<int>(r);
    // The tags are kept by row-list index, which may mean another row in the new list.
    saved_tags_.clear();
    endResetModel();
}

void ClaimTableModel::refresh_row(int index) {
    const int r = table_row_of(index);
    if (r < 0) return;
    // The parameter hides QAbstractTableModel's index(), hence this->.
    Q_EMIT dataChanged(this->index(r, 0), this->index(r, columnCount() - 1));
}

// The tag is kept even when the search hides the row. It affects colour and TagRole only; icon and
// status text come from the row's own saved flag.
void ClaimTableModel::mark_saved(int index) {
    if (index < 0 || !rows_ || index >= rows_->size()) return;
    saved_tags_.insert(index);
    refresh_row(index);
}

int ClaimTableModel::index_at(int table_row) const {
    if (table_row < 0 || static_cast<size_t>(table_row) >= visible_.size()) return -1;
    return visible_[static_cast<size_t>(table_row)];
}

int ClaimTableModel::table_row_of(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= table_row_.size()) return -1;
    return table_row_[static_cast<size_t>(index)];
}

int ClaimTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int ClaimTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(REVIEW_COLUMNS.size());
}

QString ClaimTableModel::tag_of(int index) const {
    if (saved_tags_.contains(index)) return QStringLiteral("saved");
    // at() needs an index within the list, which data() has checked before it asks for the tag.
    return rows_->at(index).status_code;
}

QVariant ClaimTableModel::data(const QModelIndex& index, int role) const {
    const int i = index.isValid() ? index_at(index.row()) : -1;
    if (i < 0 || !rows_ || i >= rows_->size()) return {};
    const ClaimRow& row = rows_->at(i);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:  // the whole text where a narrow column elides it
            return cell_text(row, index.column());
        case Qt::ForegroundRole:
            return QBrush(QColor(tag_color(tag_of(i))));
        case IdRole:
            return QString::number(i);
        case TagRole:
            return tag_of(i);
        default:
            return {};
    }
}

QVariant ClaimTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < REVIEW_COLUMNS.size()) {
        return REVIEW_COLUMNS[section];
    }
    return {};
}

}  // namespace meridan
