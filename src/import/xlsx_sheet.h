#pragma once
// The first worksheet of an .xlsx workbook held in memory, with cell types as the workbook stores
// them: a CID typed as a number stays a number, a real date cell becomes a date-time.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>

#include "common/xlsx_workbook.h"

namespace meridan {

struct SheetValue {
    enum class Kind { Empty, Text, Number, Bool, DateTime };
    Kind kind = Kind::Empty;
    QString text;         ///< Text
    double number = 0;    ///< Number, Bool (0/1)
    QDateTime date_time;  ///< DateTime: a number cell with a date format, or a typed date cell

    bool empty() const { return kind == Kind::Empty; }
    /// The value written as text: whole numbers without a decimal part ("1234567890123"),
    /// other numbers in their shortest exact form, dates as "yyyy-MM-dd[ hh:mm:ss]".
    QString to_text() const;
};

/// Cells of one worksheet, rows and columns counted from 0 at the sheet's first row and column.
class Worksheet {
  public:
    Worksheet();
    ~Worksheet();
    Worksheet(Worksheet&&) noexcept;
    Worksheet& operator=(Worksheet&&) noexcept;

    /// One past the last row that holds a cell.
    int row_count() const;
    /// One past the last column that holds a cell in `row`.
    int column_count(int row) const;
    SheetValue cell(int row, int column) const;

    struct Data;

  private:
    friend Worksheet read_first_worksheet(const QByteArray& xlsx);
    std::unique_ptr<Data> d_;
};

/// Reads the workbook's first worksheet (workbook order) from the bytes of the .xlsx file; nothing
/// is written to disk. Throws UserError when the bytes are not a readable workbook. A number cell
/// with a date format (number_format_is_date) becomes a date-time.
Worksheet read_first_worksheet(const QByteArray& xlsx);

}  // namespace meridan
