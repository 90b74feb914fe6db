#pragma once
// The review table's model: the claim rows that the current search keeps, drawn from the panel's
// row list on demand, so that drawing tens of thousands of rows anew costs one filter pass.

#include <QAbstractTableModel>
#include <QSet>
#include <memory>
#include <vector>

#include "import/claim_types.h"

namespace meridan {

class ClaimTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    /// Role giving a table row's identifier: the index of its ClaimRow, as decimal text.
    static constexpr int IdRole = Qt::UserRole + 1;
    /// Role giving a table row's tag ("add", "dup", "no_person" or "saved").
    static constexpr int TagRole = Qt::UserRole + 2;

    explicit ClaimTableModel(QObject* parent = nullptr);

    /// Shows the rows `visible` (indices into `rows`) of `rows`; every row takes its status tag.
    void reset(std::shared_ptr<QList<ClaimRow>> rows, std::vector<int> visible);
    /// Redraws the table row of `index` (an index into the row list) if it is shown.
    void refresh_row(int index);
    /// Gives the row of `index` the tag "saved" until the next reset.
    void mark_saved(int index);

    /// The row-list index shown at table row `table_row`, or -1.
    int index_at(int table_row) const;
    /// The table row showing row-list index `index`, or -1.
    int table_row_of(int index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    QString tag_of(int index) const;

    std::shared_ptr<QList<ClaimRow>> rows_;
    std::vector<int> visible_;
    std::vector<int> table_row_;  // row-list index -> table row or -1
    QSet<int> saved_tags_;
};

}  // namespace meridan
