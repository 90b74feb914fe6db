#pragma once
// Protected ZIPs made at test time by the programs that make them for real: 7-Zip for WinZip AES
// (AE-2, the form units receive), Info-ZIP `zip` for the traditional encryption and plain
// archives, and libzip for AES in an order 7-Zip will not keep (it writes AE-1).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace meridan::test {

enum class ZipCipher { None, Aes128, Aes192, Aes256, Traditional };

/// The program that writes the archive. Auto takes 7-Zip for AES members (Info-ZIP when there are
/// traditional ones); 7-Zip sorts the entries by name and takes only ASCII passwords, so for
/// another order or password Auto falls back to libzip.
enum class ZipTool { Auto, SevenZip, InfoZip, Libzip };

struct ZipMember {
    QString name;
    QByteArray data;
    ZipCipher cipher = ZipCipher::Aes256;
    bool compress = true;
};

struct ZipOptions {
    ZipTool tool = ZipTool::Auto;
    /// Passed to 7-Zip or Info-ZIP for every member (a compression method, "-fz" for ZIP64...).
    QStringList extra_args;
};

/// Writes `members` in this order into a new archive at `path`; encrypted members use `password`.
/// Throws when the chosen tool cannot write what is asked (mixed ciphers, an order 7-Zip changes).
void make_zip(const QString& path, const std::vector<ZipMember>& members, const QString& password,
              const ZipOptions& options = {});

/// The tool that make_zip would use for these members.
ZipTool chosen_tool(const std::vector<ZipMember>& members, const QString& password,
                    ZipTool requested = ZipTool::Auto);

/// Writes an archive of `count` small text entries "f00000.txt", "f00001.txt"...
/// with Info-ZIP `zip` or 7-Zip (one run of the tool for all), in name order; entry i holds
/// many_entry_text(i).
void make_zip_of_many(const QString& path, int count, ZipTool tool);
QByteArray many_entry_text(int i);

/// Runs a program of the test machine (7z, zip, python3...) in `dir` under a UTF-8 locale; throws
/// with its error output when it fails.
void run_tool(const QString& program, const QStringList& args, const QString& dir);

/// Bytes that compress well but are not trivially repetitive, of about `size` bytes.
QByteArray sample_bytes(int size, int seed = 1);

}  // namespace meridan::test
