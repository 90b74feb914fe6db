#pragma once
// The claims table of the Export KTB tab: cells as the readers give them, and the steps that turn
// a report as read into the table that is previewed and uploaded.

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

namespace meridan {

/// A date-time as milliseconds since 1970-01-01 00:00:00, the wall-clock time taken as UTC.
struct DateTimeMs {
    qint64 ms = 0;
    bool operator==(const DateTimeMs&) const = default;
};

/// One cell: missing (null), text, whole number, decimal number or date-time.
using Cell = std::variant<std::monostate, QString, qint64, double, DateTimeMs>;

inline bool is_null(const Cell& c) {
    return std::holds_alternative<std::monostate>(c);
}

/// A table kept by columns; every column holds `row_count` cells.
struct ClaimTable {
    QStringList titles;
    std::vector<std::vector<Cell>> columns;
    qsizetype row_count = 0;

    qsizetype column_count() const { return titles.size(); }
    int column_index(const QString& title) const { return int(titles.indexOf(title)); }
};

inline const QString CID_COLUMN = QStringLiteral("หมายเลขบัตรประชาชน");
inline const QString AMOUNT_COLUMN = QStringLiteral("จำนวนเงิน");
inline const QString CID_HASH_COLUMN = QStringLiteral("cid_hash");
inline const QStringList REQUIRED_COLUMNS_KTB = {CID_COLUMN, QStringLiteral("กิจกรรม"),
                                                 AMOUNT_COLUMN, QStringLiteral("เลขที่ขอเบิกจ่าย")};

/// A report as a reader gives it: titles as written (the title line or row) and the data cells.
/// Delimited text gives texts and nulls only; workbooks give texts, decimal numbers for number
/// cells, date-times for date cells, and nulls.
struct RawReport {
    QStringList titles;
    std::vector<std::vector<Cell>> columns;
    qsizetype row_count = 0;
};

/// Thirteen digits whose last is the check digit of a Thai citizen ID: the first twelve weighted
/// 13 down to 2, and (11 - sum mod 11) mod 10.
bool is_citizen_id(const QString& text);

/// The text a missing value is recognised by: an empty cell, or one of blanks only.
bool is_missing_text(const QString& text);

/// True for an optional sign, digits, and an optional decimal point followed by digits.
bool reads_as_number(const QString& text);

/// The salted digest of a citizen ID: SHA-256 over the trimmed text form with `salt` appended,
/// 64 lower-case hex characters; null for a missing value. A whole number is hashed as its digits.
std::optional<QString> hash_cid(const Cell& value, const QString& salt);

/// The amount conversion: blanks around, optional sign, digits with an optional decimal part and
/// exponent, after every "," is removed. "nan", "inf" and anything else give nothing.
std::optional<double> parse_amount(const QString& text);

/// Turns a report as read into the claims table: drops empty columns then empty rows, trims the
/// titles and names empty or repeated ones, types the columns, replaces the citizen IDs by their
/// digests in a last column `cid_hash`, and makes the amount column numeric where every cell
/// converts. Throws UserError, naming the column, when another column holds citizen IDs in most
/// of its filled cells, and ReportTooLarge when the upload would be larger than the program sends.
ClaimTable finish_claim_table(RawReport raw, const QString& salt);

/// The text a cell shows in the preview: a decimal with at least one decimal digit, a date-time as
/// "YYYY-MM-DD HH:MM:SS", a null as nothing.
QString cell_display_text(const Cell& cell);

/// A decimal as the shortest text that reads back as the same number, with at least one and at most
/// `max_decimals` decimal digits (rounded beyond that).
QString decimal_text(double value, int max_decimals = 17);

/// Number of preview pages of `rows` rows, 50 to a page.
inline int page_count(qsizetype rows, int rows_per_page = 50) {
    return int((rows + rows_per_page - 1) / rows_per_page);
}

}  // namespace meridan
