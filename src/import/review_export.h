#pragma once
// The review table as the unit keeps it: the rows the table shows, with the cells as shown (status,
// result and the rest), under a title naming the unit, the time and the search in force.

#include <QAbstractItemModel>
#include <QDateTime>
#include <QString>

#include "common/xlsx_writer.h"

namespace meridan {

/// One sheet of `model`'s shown rows and headings. `search` is the search text in force (empty for
/// none) and `total` the number of rows under review, shown or not.
WorkbookSheet review_sheet(const QAbstractItemModel& model, const QString& hospcode,
                           const QString& search, qsizetype total, const QDateTime& at);

}  // namespace meridan
