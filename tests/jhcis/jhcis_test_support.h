#pragma once
// Helpers of the JHCIS tests: a private key folder for the protected password, and config.ini
// files.

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <ostream>

#include "jhcis/config_ini.h"
#include "jhcis/db_engine.h"
#include "jhcis/db_failure_box.h"

/// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace meridan::test {

/// Points the password protection at a throwaway key folder for the whole test program, so that
/// tests never touch the real user's configuration folder.
class SecretDirEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
        path_ = dir_->filePath(QStringLiteral("secret"));
        qputenv("MERIDAN_SECRET_DIR", QFile::encodeName(path_));
    }
    void TearDown() override {
        qunsetenv("MERIDAN_SECRET_DIR");
        dir_.reset();
    }
    static const QString& path() { return path_; }

  private:
    std::unique_ptr<QTemporaryDir> dir_;
    static inline QString path_;
};

inline void write_text_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

/// The file's text. On Windows the program writes its text files with CR LF; the tests compare
/// the text, so CR LF is read as LF there (scripts/windows-test checks the line ends themselves).
inline QByteArray read_text_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
#ifdef _WIN32
    return f.readAll().replace("\r\n", "\n");
#else
    return f.readAll();
#endif
}

/// Writes config.ini for `db` the way the settings dialog does.
inline void write_config_for(const QString& path, const JhcisConnectionSettings& db) {
    write_config(path,
                 JhcisConfig{db.host, QString::number(db.port), db.user, db.password, db.database});
}

/// Writes config.ini for `db` with the plain `password` key of older files.
inline void write_legacy_config_for(const QString& path, const JhcisConnectionSettings& db) {
    write_text_file(path, QStringLiteral("[MYSQL]\nhost = %1\nport = %2\nuser = %3\npassword = %4\n"
                                         "database = %5\n")
                              .arg(db.host)
                              .arg(db.port)
                              .arg(db.user, db.password, db.database)
                              .toUtf8());
}

}  // namespace meridan::test
