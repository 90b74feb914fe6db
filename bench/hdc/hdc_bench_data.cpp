/*
 * Generates a made-up set of linked text files, with '|' between columns, and packs them into a
 * ZIP. The persons are written first, then the visits, which are also kept in memory; the later
 * files take person, visit number and date from that list, so their rows point at visits that
 * exist. One seeded random engine supplies the varying values throughout, which ties the content
 * of later files to what was drawn for earlier ones. Each text file is closed before the zipping
 * step adds it by path, and the text directory is left for the caller to remove.
 */
#include "hdc_bench_data.h"

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace meridan::bench {
namespace {

// The person loop draws an index with fixed bounds, range(0, 9) for these ten names and range(0,
// 7) for the eight surnames below. A list that changes length needs its bound changed with it.
const char* THAI_NAMES[] = {"สมชาย", "สมศรี", "วิชัย",   "มาลี",    "ประเสริฐ",
                            "บุญมี",   "สุดา",  "อำนาจ", "กาญจนา", "ทองดี"};
const char* THAI_LNAMES[] = {"ใจดี", "ศรีสุข", "บุญมา", "แก้วมณี", "ทองคำ", "สายทอง", "พรหมมา", "คำแก้ว"};
// Indexed modulo 12, the length of this list. The codes are distinct, so up to twelve rows of one
// visit can each get their own.
const char* DIAG[] = {"Z000", "Z121", "Z014", "I10",  "E119", "J00",
                      "K297", "M545", "B181", "B182", "Z131", "R51"};
// Indexed modulo 9, the length of this list.
const char* PP[] = {"1B0060", "1B0061", "1B0046", "1B0101", "1B0100",
                    "1B0111", "1B0110", "1B0030", "1B1200"};

// The remaining files of the standard and a plausible header for each.
const std::vector<std::pair<const char*, const char*>> OTHER_FILES = {
    {"ADDRESS",
     "HOSPCODE|PID|ADDRESSTYPE|HOUSE_ID|HOUSETYPE|ROOMNO|CONDO|HOUSENO|SOISUB|SOIMAIN|ROAD|"
     "VILLANAME|VILLAGE|TAMBON|AMPUR|CHANGWAT|TELEPHONE|MOBILE|D_UPDATE"},
    {"DEATH",
     "HOSPCODE|PID|HOSPDEATH|AN|SEQ|DDEATH|CDEATH_A|CDEATH_B|CDEATH_C|CDEATH_D|ODISEASE|CDEATH|"
     "PREGDEATH|PDEATH|PROVIDER|D_UPDATE|CID"},
    {"CHRONIC", "HOSPCODE|PID|DATE_DIAG|CHRONIC|HOSP_DX|HOSP_RX|DATE_DISCH|TYPEDISCH|D_UPDATE|CID"},
    {"CARD",
     "HOSPCODE|PID|INSTYPE_OLD|INSTYPE_NEW|INSID|STARTDATE|EXPIREDATE|MAIN|SUB|D_UPDATE|CID"},
    {"HOME",
     "HOSPCODE|HID|HOUSE_ID|HOUSETYPE|ROOMNO|CONDO|HOUSE|SOISUB|SOIMAIN|ROAD|VILLANAME|VILLAGE|"
     "TAMBON|AMPUR|CHANGWAT|TELEPHONE|LATITUDE|LONGITUDE|NFAMILY|LOCATYPE|VHVID|HEADID|TOILET|"
     "WATER|WATERTYPE|GARBAGE|HOUSING|DURABILITY|CLEANLINESS|VENTILATION|LIGHT|WATERTM|MFOOD|"
     "BCONTROL|ACONTROL|CHEMICAL|OUTDATE|D_UPDATE"},
    {"VILLAGE",
     "HOSPCODE|VID|NTRADITIONAL|NMONK|NRELIGIONLEADER|NBROADCAST|NRADIO|NPCHC|NCLINIC|NDRUGSTORE|"
     "NCHILDCENTER|NPSCHOOL|NSSCHOOL|NTEMPLE|NRELIGIOUSPLACE|NMARKET|NSHOP|NFOODSHOP|NSTALL|"
     "NRAINTANK|NCHICKENFARM|NPIGFARM|WASTEWATER|GARBAGE|NFACTORY|LATITUDE|LONGITUDE|OUTDATE|"
     "NUMACTUALLY|RISKTYPE|NUMSTATELESS|NEXERCISECLUB|NOLDERLYCLUB|NDISABLECLUB|NNUMBERONECLUB|D_"
     "UPDATE"},
    {"DISABILITY",
     "HOSPCODE|DISABID|PID|DISABTYPE|DISABCAUSE|DIAGCODE|DATE_DETECT|DATE_DISAB|D_UPDATE|CID"},
    {"PROVIDER",
     "HOSPCODE|PROVIDER|REGISTERNO|COUNCIL|CID|PRENAME|NAME|LNAME|SEX|BIRTH|PROVIDERTYPE|STARTDATE|"
     "OUTDATE|MOVEFROM|MOVETO|D_UPDATE"},
    {"WOMEN", "HOSPCODE|PID|FPTYPE|NOFPCAUSE|TOTALSON|NUMBERSON|ABORTION|STILLBIRTH|D_UPDATE|CID"},
    {"DRUGALLERGY",
     "HOSPCODE|PID|DATERECORD|DRUGALLERGY|DNAME|TYPEDX|ALEVEL|SYMPTOM|INFORMANT|INFORMHOSP|D_"
     "UPDATE|CID"},
    {"FUNERAL", "HOSPCODE|PID|SEQ|AN|DATE_SERV|FUNERAL|FUNERAL_TYPE|PROVIDER|D_UPDATE|CID"},
    {"DRUG_OPD",
     "HOSPCODE|PID|SEQ|DATE_SERV|CLINIC|DIDSTD|DNAME|AMOUNT|UNIT|UNIT_PACKING|DRUGPRICE|DRUGCOST|"
     "PROVIDER|D_UPDATE|CID"},
    {"PROCEDURE_OPD",
     "HOSPCODE|PID|SEQ|DATE_SERV|CLINIC|PROCEDCODE|SERVICEPRICE|PROVIDER|D_UPDATE|CID"},
    {"CHARGE_OPD",
     "HOSPCODE|PID|SEQ|DATE_SERV|CLINIC|CHARGEITEM|CHARGELIST|QUANTITY|INSTYPE|COST|PRICE|PAYPRICE|"
     "D_UPDATE|CID"},
    {"SURVEILLANCE",
     "HOSPCODE|PID|SEQ|DATE_SERV|AN|DATETIME_ADMIT|SYNDROME|DIAGCODE|CODE506|DIAGCODELAST|"
     "CODE506LAST|ILLDATE|ILLHOUSE|ILLVILLAGE|ILLTAMBON|ILLAMPUR|ILLCHANGWAT|LATITUDE|LONGITUDE|"
     "PTSTATUS|DATE_DEATH|COMPLICATION|ORGANISM|PROVIDER|D_UPDATE|CID"},
    {"ACCIDENT",
     "HOSPCODE|PID|SEQ|DATETIME_SERV|DATETIME_AE|AETYPE|AEPLACE|TYPEIN_AE|TRAFFIC|VEHICLE|ALCOHOL|"
     "NACROTIC_DRUG|BELT|HELMET|AIRWAY|STOPBLEED|SPLINT|FLUID|URGENCY|COMA_EYE|COMA_SPEAK|COMA_"
     "MOVEMENT|D_UPDATE|CID"},
    {"LABFU", "HOSPCODE|PID|SEQ|DATE_SERV|LABTEST|LABRESULT|D_UPDATE|CID"},
    {"CHRONICFU",
     "HOSPCODE|PID|SEQ|DATE_SERV|WEIGHT|HEIGHT|WAIST_CM|SBP|DBP|FOOT|RETINA|PROVIDER|D_UPDATE|CID"},
    {"ADMISSION",
     "HOSPCODE|PID|SEQ|AN|DATETIME_ADMIT|WARDADMIT|INSTYPE|TYPEIN|REFERINHOSP|CAUSEIN|ADMITWEIGHT|"
     "ADMITHEIGHT|DATETIME_DISCH|WARDDISCH|DISCHSTATUS|DISCHTYPE|REFEROUTHOSP|CAUSEOUT|COST|PRICE|"
     "PAYPRICE|ACTUALPAY|PROVIDER|D_UPDATE|DRG|RW|ADJRW|ERROR|WARNING|ACTLOS|GROUPER_VERSION|CID"},
    {"DIAGNOSIS_IPD",
     "HOSPCODE|PID|AN|DATETIME_ADMIT|WARDDIAG|DIAGTYPE|DIAGCODE|PROVIDER|D_UPDATE|CID"},
    {"DRUG_IPD",
     "HOSPCODE|PID|AN|DATETIME_ADMIT|WARDSTAY|TYPEDRUG|DIDSTD|DNAME|DATESTART|DATEFINISH|AMOUNT|"
     "UNIT|UNIT_PACKING|DRUGPRICE|DRUGCOST|PROVIDER|D_UPDATE|CID"},
    {"PROCEDURE_IPD",
     "HOSPCODE|PID|AN|DATETIME_ADMIT|WARDSTAY|PROCEDCODE|TIMESTART|TIMEFINISH|SERVICEPRICE|"
     "PROVIDER|D_UPDATE|CID"},
    {"CHARGE_IPD",
     "HOSPCODE|PID|AN|DATETIME_ADMIT|WARDSTAY|CHARGEITEM|CHARGELIST|QUANTITY|INSTYPE|COST|PRICE|"
     "PAYPRICE|D_UPDATE|CID"},
    {"APPOINTMENT",
     "HOSPCODE|PID|AN|SEQ|DATE_SERV|CLINIC|APDATE|APTYPE|APDIAG|PROVIDER|D_UPDATE|CID"},
    {"DENTAL",
     "HOSPCODE|PID|SEQ|DATE_SERV|DENTTYPE|SERVPLACE|PTEETH|PCARIES|PFILLING|PEXTRACT|DTEETH|"
     "DCARIES|DFILLING|DEXTRACT|NEED_FLUORIDE|NEED_SCALING|NEED_SEALANT|NEED_PFILLING|NEED_"
     "DFILLING|NEED_PEXTRACT|NEED_DEXTRACT|NPROSTHESIS|PERMANENT_PERMANENT|PERMANENT_PROSTHESIS|"
     "PROSTHESIS_PROSTHESIS|GUM|SCHOOLTYPE|CLASS|PROVIDER|D_UPDATE|CID"},
    {"REHABILITATION",
     "HOSPCODE|PID|SEQ|AN|DATE_ADMIT|DATE_SERV|DATE_START|DATE_FINISH|REHABCODE|AT_DEVICE|AT_NO|"
     "REHABPLACE|PROVIDER|D_UPDATE|CID"},
    {"NCDSCREEN",
     "HOSPCODE|PID|SEQ|DATE_SERV|SERVPLACE|SMOKE|ALCOHOL|DMFAMILY|HTFAMILY|WEIGHT|HEIGHT|WAIST_CM|"
     "SBP_1|DBP_1|SBP_2|DBP_2|BSLEVEL|BSTEST|SCREENPLACE|PROVIDER|D_UPDATE|CID"},
    {"FP", "HOSPCODE|PID|SEQ|DATE_SERV|FPTYPE|FPPLACE|PROVIDER|D_UPDATE|CID"},
    {"PRENATAL",
     "HOSPCODE|PID|GRAVIDA|LMP|EDC|VDRL_RESULT|HB_RESULT|HIV_RESULT|DATE_HCT|HCT_RESULT|"
     "THALASSEMIA|D_UPDATE|PROVIDER|CID"},
    {"ANC", "HOSPCODE|PID|SEQ|DATE_SERV|GRAVIDA|ANCNO|GA|ANCRESULT|ANCPLACE|PROVIDER|D_UPDATE|CID"},
    {"LABOR",
     "HOSPCODE|PID|GRAVIDA|LMP|EDC|BDATE|BRESULT|BPLACE|BHOSP|BTYPE|BDOCTOR|LBORN|SBORN|D_UPDATE|"
     "CID"},
    {"POSTNATAL", "HOSPCODE|PID|SEQ|GRAVIDA|BDATE|PPCARE|PPPLACE|PPRESULT|PROVIDER|D_UPDATE|CID"},
    {"NEWBORN",
     "HOSPCODE|PID|MPID|GRAVIDA|GA|BDATE|BTIME|BPLACE|BHOSP|BIRTHNO|BTYPE|BDOCTOR|BWEIGHT|ASPHYXIA|"
     "VITK|TSH|TSHRESULT|D_UPDATE|CID"},
    {"NEWBORNCARE", "HOSPCODE|PID|SEQ|BDATE|BCARE|BCPLACE|BCARERESULT|FOOD|PROVIDER|D_UPDATE|CID"},
    {"EPI", "HOSPCODE|PID|SEQ|DATE_SERV|VACCINETYPE|VACCINEPLACE|PROVIDER|D_UPDATE|CID"},
    {"NUTRITION",
     "HOSPCODE|PID|SEQ|DATE_SERV|NUTRITIONPLACE|WEIGHT|HEIGHT|HEADCIRCUM|CHILDDEVELOP|FOOD|BOTTLE|"
     "PROVIDER|D_UPDATE|CID"},
    {"COMMUNITY_ACTIVITY", "HOSPCODE|VID|DATE_START|DATE_FINISH|COMACTIVITY|PROVIDER|D_UPDATE"},
    {"COMMUNITY_SERVICE", "HOSPCODE|PID|SEQ|DATE_SERV|COMSERVICE|PROVIDER|D_UPDATE|CID"},
};

// Holds the random engine of one run. Each draw moves it on, so a draw that is added, removed or
// reordered changes the values drawn after it, in later files as well.
struct Gen {
    std::mt19937 rng;
    explicit Gen(unsigned seed) : rng(seed) {}
    // Both bounds are included: range(1, 2) gives 1 or 2.
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    // Returns eight digits, year, month and day, such as 20240307. The day stops at 28 so that the
    // date exists in February too.
    std::string date(int y0, int y1) {
        char b[16];
        std::snprintf(b, sizeof b, "%04d%02d%02d", range(y0, y1), range(1, 12), range(1, 28));
        return b;
    }
    // A date followed by a fixed time of day, 14 digits in all, such as 20240307103000.
    std::string stamp() { return date(2023, 2025) + "103000"; }
};

// Builds a 13-digit number from the person id alone, so other files can repeat a person's number
// without looking it up. Id 1 gives 3, then 100000007 padded to twelve digits: 3000100000007.
// Distinct ids give distinct numbers because the step of 7 per id is constant.
std::string cid_of(int pid) {
    char b[16];
    std::snprintf(b, sizeof b, "3%012d", 100000000 + pid * 7);
    return b;
}

// One output text file, opened in binary mode so that the line ends are written exactly as given.
// The stream is flushed and closed when the object goes out of scope, which is why each file below
// has a block of its own.
class File {
  public:
    explicit File(const std::filesystem::path& path) : out_(path, std::ios::binary) {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
    }
    // Writes its arguments as one row, in order. The flag leaves out the separator before the
    // first part only, so an empty string still takes up its column: ("a", "", 5) becomes a||5.
    template <class... T>
    void line(const T&... parts) {
        bool first = true;
        ((out_ << (first ? "" : "|") << parts, first = false), ...);
        out_ << "\r\n";
    }
    // For rows whose number of columns is known only at run time; the caller then writes
    // separators and line end itself.
    std::ofstream& raw() { return out_; }

  private:
    std::ofstream out_;
};

}  // namespace

// Needs at least one service, since the files after SERVICE pick their visits modulo the length of
// the visit list. Existing text files of the same names are overwritten.
void write_43_files(const std::string& text_dir, const std::string& zip_path, const DataSize& size,
                    const std::string& hospcode, unsigned seed) {
    namespace fs = std::filesystem;
    fs::create_directories(text_dir);
    Gen g(seed);
    const fs::path dir(text_dir);
    // Each visit: (pid, seq, date).
    struct Visit {
        int pid;
        int seq;
        std::string date;
    };
    // Filled while SERVICE is written and read by the files after it, so that block has to come
    // first.
    std::vector<Visit> visits;
    visits.reserve(std::size_t(size.services));

    {
        File f(dir / "PERSON.txt");
        f.line("HOSPCODE", "CID", "PID", "HID", "PRENAME", "NAME", "LNAME", "HN", "SEX", "BIRTH",
               "MSTATUS", "OCCUPATION_OLD", "OCCUPATION_NEW", "RACE", "NATION", "RELIGION",
               "EDUCATION", "FSTATUS", "FATHER", "MOTHER", "COUPLE", "VSTATUS", "MOVEIN",
               "DISCHARGE", "DDISCHARGE", "ABOGROUP", "RHGROUP", "LABOR", "PASSPORT", "TYPEAREA",
               "D_UPDATE", "TELEPHONE", "MOBILE");
        // Ids start just above the offset: with offset 1000000 and 50,000 persons they run from
        // 1000001 to 1050000, clear of the ids made with offset 0.
        for (int p = size.pid_offset + 1; p <= size.pid_offset + size.persons; ++p) {
            const int sex = g.range(1, 2);
            // The house number is drawn from 1 to a quarter of the persons plus one, 12,501 for
            // 50,000 persons, so several persons share a house. The prefix follows the sex drawn
            // above.
            f.line(hospcode, cid_of(p), p, g.range(1, size.persons / 4 + 1),
                   sex == 1 ? "001" : "002", THAI_NAMES[g.range(0, 9)], THAI_LNAMES[g.range(0, 7)],
                   std::to_string(100000 + p), sex, g.date(1935, 2024), g.range(1, 6), "", "9999",
                   "099", g.range(0, 20) ? "099" : "048", "01", g.range(1, 7), "2", "", "", "", "5",
                   g.date(2000, 2024), g.range(0, 15) ? "9" : "1", "", "", "", "", "",
                   g.range(1, 4), g.stamp(), "0", "08" + std::to_string(10000000 + p));
        }
    }
    {
        File f(dir / "SERVICE.txt");
        f.line("HOSPCODE", "PID", "HN", "SEQ", "DATE_SERV", "TIME_SERV", "LOCATION", "INTIME",
               "INSTYPE", "INSID", "MAIN", "TYPEIN", "REFERINHOSP", "CAUSEIN", "CHIEFCOMP",
               "SERVPLACE", "BTEMP", "SBP", "DBP", "PR", "RR", "TYPEOUT", "REFEROUTHOSP",
               "CAUSEOUT", "COST", "PRICE", "PAYPRICE", "ACTUALPAY", "D_UPDATE", "HSUB", "CID");
        // The visit number runs over the whole file and not per person, so it identifies a visit
        // within one run.
        for (int s = 1; s <= size.services; ++s) {
            // Drawn from the same id range as PERSON, so each visit belongs to a written person; a
            // person may have many visits or none.
            const int pid = size.pid_offset + g.range(1, size.persons);
            visits.push_back({pid, s, g.date(2019, 2025)});
            const Visit& v = visits.back();
            // The complaint text holds a comma and a '|' inside double quotes. A reader has to
            // honour the quotes to find the right number of columns in these rows.
            f.line(hospcode, pid, 100000 + pid, v.seq, v.date, "093000", "1", "1", "UC", "",
                   hospcode, "1", "", "", "\"ไข้, ไอ | เจ็บคอ\"", "1", "36.5", g.range(100, 160),
                   g.range(60, 100), g.range(60, 100), "20", "1", "", "", "50.00", "100.00", "0.00",
                   "0.00", g.stamp(), "", cid_of(pid));
        }
    }
    {
        File f(dir / "SPECIALPP.txt");
        f.line("HOSPCODE", "PID", "SEQ", "DATE_SERV", "SERVPLACE", "PPSPECIAL", "PPSPLACE",
               "PROVIDER", "D_UPDATE", "CID");
        for (int i = 0; i < size.specialpp; ++i) {
            // Distinct (visit, code) pairs: walk the visits and vary the code.
            const Visit& v = visits[std::size_t(i) % visits.size()];
            // The code's index is the number of finished passes over the visits plus a random
            // shift. At the default sizes 200,000 rows meet 500,000 visits, so no pass is finished
            // and the first 200,000 visits get one row each.
            f.line(hospcode, v.pid, v.seq, v.date, "1",
                   PP[(i / int(visits.size()) + g.range(0, 8)) % 9], hospcode, g.range(1, 40),
                   g.stamp(), cid_of(v.pid));
        }
    }
    {
        File f(dir / "DIAGNOSIS_OPD.txt");
        f.line("HOSPCODE", "PID", "SEQ", "DATE_SERV", "DIAGTYPE", "DIAGCODE", "CLINIC", "PROVIDER",
               "D_UPDATE", "CID");
        // The quotient is rounded down and the loop below writes one row more than this per visit.
        // For 800,000 diagnoses and 500,000 services it is 1, so visits get two rows each and the
        // first 400,000 visits use up the total.
        const int per_visit = std::max(1, size.diagnoses / std::max(1, size.services));
        int written = 0;
        for (std::size_t vi = 0; written < size.diagnoses; ++vi) {
            const Visit& v = visits[vi % visits.size()];
            const int round = int(vi / visits.size());
            // The second condition stops in the middle of a visit once the total is reached, so
            // the file has exactly the requested number of rows. The first row of a visit has type
            // 1, the others type 4.
            for (int d = 0; d < per_visit + 1 && written < size.diagnoses; ++d, ++written) {
                // Codes differ within a visit so keys stay unique.
                f.line(
                    hospcode, v.pid, v.seq, v.date, d == 0 ? "1" : "4",
                    std::string(DIAG[(d + round * 3) % 12]) + (round ? std::to_string(round) : ""),
                    "00100", g.range(1, 40), g.stamp(), cid_of(v.pid));
            }
        }
    }
    // Shifts the choice of visits by one from file to file, so the files do not all use the same
    // ones.
    int file_no = 0;
    for (const auto& [name, header] : OTHER_FILES) {
        const std::string fname = std::string(name) + ".txt";
        File f(dir / fname);
        f.raw() << header << "\r\n";
        // The number of columns is the number of separators in the header plus one, so a header
        // can be edited without touching the row code.
        int cols = 1;
        for (const char* c = header; *c; ++c) cols += *c == '|';
        for (int r = 1; r <= size.other_rows; ++r) {
            // Steps through the visits 13 at a time: in the first file rows 1, 2 and 3 use the
            // visits at index 13, 26 and 39. The modulo wraps around when there are few visits.
            const Visit& v = visits[std::size_t(r * 13 + file_no) % visits.size()];
            // The first four values are the same in each of these files, whatever the header calls
            // those columns, so a header needs at least four.
            f.raw() << hospcode << '|' << v.pid << '|' << v.seq << '|' << v.date;
            // Fills the rest by position: a number from 1 to 99, or nothing where the zero-based
            // index divides by 3. With eight columns, 4, 5 and 7 get numbers and 6 stays empty.
            // These values are filler and do not fit the column names.
            for (int c = 4; c < cols; ++c)
                f.raw() << '|' << (c % 3 ? std::to_string(g.range(1, 99)) : "");
            f.raw() << "\r\n";
        }
        ++file_no;
    }

    // Reached after the last text file has been closed, so the ZIP gets their full content.
    zip_43_files(text_dir, zip_path);
}

std::vector<std::string> names_43() {
    std::vector<std::string> names = {"PERSON.txt", "SERVICE.txt", "SPECIALPP.txt",
                                      "DIAGNOSIS_OPD.txt"};
    // Taken from the same table that drives the writing, so a file added there is also zipped.
    for (const auto& f : OTHER_FILES) names.push_back(std::string(f.first) + ".txt");
    return names;
}

void zip_43_files(const std::string& text_dir, const std::string& zip_path) {
    int err = 0;
    // An existing archive at this path is replaced, not extended.
    zip_t* za = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("cannot create " + zip_path);
    for (const auto& n : names_43()) {
        const std::string path = (std::filesystem::path(text_dir) / n).string();
        // Start 0 and length 0 select the whole file. The source only remembers the path; libzip
        // reads the data in zip_close, so the text files must stay in place until then.
        zip_source_t* src = zip_source_file(za, path.c_str(), 0, 0);
        if (!src || zip_file_add(za, n.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            throw std::runtime_error("cannot add " + n);
        }
    }
    // Compression and writing happen here, so a missing text file or a full disk may show up only
    // at this call.
    if (zip_close(za) != 0) throw std::runtime_error("cannot write " + zip_path);
}

}  // namespace meridan::bench
