#pragma once
// The made-up health unit behind every demo file: its people, providers, earlier JHCIS visits and
// the claim lines of the demo claims workbook. Everything is drawn from one seeded generator, so
// the seed, the workbook, the KTB report and the 43-file ZIPs agree with each other.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace demo {

/// Small deterministic generator (splitmix64); std distributions differ between libraries.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    int below(int n);             ///< 0 .. n-1
    int between(int lo, int hi);  ///< lo .. hi, both included
    bool chance(int percent);
    template <typename T>
    const T& pick(const QList<T>& list) {
        return list[below(int(list.size()))];
    }

  private:
    std::uint64_t state_;
};

/// 12 random digits (first 1-8) and the check digit of a Thai citizen ID.
QString make_cid(Rng& rng);

struct Person {
    int pid = 0;
    QString cid;
    QString prename, fname, lname;
    int sex = 1;  ///< 1 male, 2 female
    QDate birth;
    QString typearea = QStringLiteral("1");
    QString discharge = QStringLiteral("9");
    QString nation = QStringLiteral("099");
    int hid = 0;
    QString rightcode, rightno;
    QString mobile;
    QString full_name() const { return prename + fname + QStringLiteral(" ") + lname; }
};

struct Provider {
    QString username;
    std::optional<QString> fullname;
    std::optional<QString> markdelete;
    int officertype = 0;
};

/// A visit already in the demo JHCIS database, with the service codes written on it.
struct SeedVisit {
    int visitno = 0;
    int pid = 0;
    QDateTime when;
    QString username;
    QString diagcode;
    QStringList ppspecial;  ///< f43specialpp codes
    QStringList vaccines;   ///< visitepi codes
};

enum class DateKind { DateCell, DateTimeCell, IsoText, ThaiText, Empty };
enum class CidKind { NumberCell, TextCell, PaddedText, Empty };

/// One line of the demo claims workbook and what the Main Import load should make of it.
struct ClaimLine {
    QString cid;
    CidKind cid_kind = CidKind::TextCell;
    QString name;
    QDateTime when;
    DateKind date_kind = DateKind::DateCell;
    QString activity;
    double amount = 0;
    QString expect;  ///< "add", "dup", "no_person" or "dropped"
};

struct DemoData {
    QString hospcode;
    QDate today;
    QList<Person> people;
    QList<Provider> providers;
    QList<SeedVisit> visits;
    QList<ClaimLine> claims;
};

/// Builds the whole demo unit for `hospcode`, with `today` as the day the demo is laid out.
DemoData make_demo(const QString& hospcode, const QDate& today);

/// The catalogue's activity texts in a fixed order: HBV, HCV, HPV, influenza vaccine.
QStringList catalogue_activities();

}  // namespace demo
