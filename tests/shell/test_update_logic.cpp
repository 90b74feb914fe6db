// The update check's logic without windows or network: versions, manifest reading, the signature
// check and the private download folder.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "common/user_error.h"
#include "shell/update_download.h"
#include "shell/update_manifest.h"
#include "shell/update_signature.h"

namespace meridan {
namespace {

// Tests the update logic by direct calls: small JSON texts go through json() into the version
// comparison and the manifest reader, a file signed with a fresh key pair goes through
// verify_installer, and update_download_dir is asked for its folder. The signature tests share a
// fixture whose refusal() turns the thrown UserError into text, with empty text meaning that the
// file passed. The folder tests differ by platform: on Windows they redirect TMP and TEMP,
// elsewhere they look at mode bits, links and the parent folder. Tests that change environment
// variables put them back before they check the result. Text that does not parse gives an empty
// object here, so a typing error in a literal would act like the manifest {}.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// The part after the point is a decimal fraction, so "2.10" is 2.1 and lies below "2.2", giving
// -1; a comparison of dotted parts would see 10 against 2 and give 1. For the same reason "2.20"
// equals "2.2", and an exponent form such as "22e-1" counts as 2.2.
TEST(DecimalVersions, ComparedAsNumbersNotAsDottedSequences) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"2.2", "2.2", 0},   {"2.10", "2.2", -1}, {"2.3", "2.2", 1},   {"3", "2.2", 1},
        {"0.0", "2.2", -1},  {"2.20", "2.2", 0},  {"2.21", "2.2", 1},  {"2.19", "2.2", -1},
        {"10", "9.99", 1},   {"02.3", "2.3", 0},  {" 2.3 ", "2.2", 1}, {"-3", "2.2", -1},
        {"-3", "-2", -1},    {".5", "0.5", 0},    {"2.", "2", 0},      {"0", "-0", 0},
        {"2.2e0", "2.2", 0}, {"22e-1", "2.2", 0}, {"1e1", "9.9", 1},   {"2.2000001", "2.2", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_decimal_versions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)),
                  c.expected)
            << c.a << " vs " << c.b;
        // Swapping the two arguments must turn the sign round and keep 0 as 0, so a comparison
        // that is right in one direction only does not pass.
        EXPECT_EQ(compare_decimal_versions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)),
                  -c.expected)
            << c.b << " vs " << c.a;
    }
}

// "2.3.1" and "2.3b" begin with a valid number, so the whole text has to be read, not just its
// start. "inf" and "nan" are listed because common floating-point parsers accept them, and nan
// would break any ordering.
TEST(DecimalVersions, TextThatIsNoDecimalNumberIsAnError) {
    for (const char* bad : {"2.3.1", "", " ", ".", "v2.3", "2,3", "abc", "inf", "nan", "1_0",
                            "0x10", "2.3b", "--2"}) {
        EXPECT_THROW(compare_decimal_versions(QString::fromUtf8(bad), QStringLiteral("2.2")),
                     UserError)
            << bad;
    }
}

// The call takes no running version, so the expected values hold only while the version compared
// against is at least 2.2 and below 2.3. Raising the program's version beyond that means changing
// this table. A manifest without a version offers nothing and is no error.
TEST(Manifest, NewerOnlyWhenStrictlyGreater) {
    struct Case {
        const char* manifest;
        bool newer;
    } cases[] = {
        {R"({"version": "2.2"})", false},
        {R"({"version": 2.2})", false},
        {R"({"version": "2.10"})", false},
        {R"({"version": 2.10})", false},
        {R"({"version": "2.3"})", true},
        {R"({"version": 2.3})", true},
        {R"({"version": 3})", true},
        {R"({"version": "3"})", true},
        {R"({})", false},
        {R"({"changelog": "x", "url": "https://h/a"})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manifest_offers_newer(json(c.manifest)), c.newer) << c.manifest;
    }
}

// A version that is present but null is an error, unlike an absent one, which just means no
// update. The two cases must stay apart in the reader.
TEST(Manifest, VersionOfAnotherKindOrWithTwoPointsIsAnError) {
    for (const char* m : {R"({"version": "2.3.1"})", R"({"version": null})", R"({"version": true})",
                          R"({"version": [2, 3]})", R"({"version": {"major": 3}})"}) {
        EXPECT_THROW(manifest_offers_newer(json(m)), UserError) << m;
    }
}

// As a number "2.30" equals 2.3, but the offer keeps the text as written because the question
// shows it to the user. A version given as the JSON number 3 becomes the text "3".
TEST(Manifest, OfferKeepsTheVersionAsWrittenAndTheOptionalFields) {
    UpdateOffer o = read_update_offer(json(
        R"({"version": "2.30", "changelog": "แก้ไขการนำเข้า", "url": "https://h/x.exe", "signature": "c2ln"})"));
    EXPECT_EQ(o.version, QStringLiteral("2.30"));
    EXPECT_EQ(o.changelog, QStringLiteral("แก้ไขการนำเข้า"));
    ASSERT_TRUE(o.url);
    EXPECT_EQ(*o.url, QStringLiteral("https://h/x.exe"));
    EXPECT_EQ(o.signature, QStringLiteral("c2ln"));
    EXPECT_EQ(update_question(o),
              QStringLiteral("พบเวอร์ชันใหม่: v2.30\nแก้ไขการนำเข้า\nต้องการอัปเดตเลยหรือไม่?"));

    // Without a changelog the question keeps its three-line shape: the middle line is empty, which
    // gives two line feeds in a row.
    o = read_update_offer(json(R"({"version": 3})"));
    EXPECT_EQ(o.version, QStringLiteral("3"));
    EXPECT_FALSE(o.url);
    EXPECT_TRUE(o.signature.isEmpty());
    EXPECT_EQ(update_question(o), QStringLiteral("พบเวอร์ชันใหม่: v3\n\nต้องการอัปเดตเลยหรือไม่?"));

    // An empty url and a url that is not text both end as no url, so a caller needs to test only
    // the optional and not its content as well.
    EXPECT_FALSE(read_update_offer(json(R"({"version": 3, "url": ""})")).url);
    EXPECT_FALSE(read_update_offer(json(R"({"version": 3, "url": 5})")).url);
}

// The size has three outcomes: 0 when it is absent or null, the byte count when it is usable, and
// -1 when it is present but wrong. A stated 0 therefore gives -1, since 0 already means that
// nothing was stated. 1e300 is a whole number but lies beyond qint64, and a decimal text such as
// "2048" is accepted.
TEST(Manifest, SizeIsAWholeNumberOfBytesAboveZeroOrMarkedWrong) {
    const struct {
        const char* manifest;
        qint64 size;
    } cases[] = {
        {R"({"version": 3})", 0},
        {R"({"version": 3, "size": null})", 0},
        {R"({"version": 3, "size": 104857600})", 104857600},
        {R"({"version": 3, "size": "2048"})", 2048},
        {R"({"version": 3, "size": 0})", -1},
        {R"({"version": 3, "size": -5})", -1},
        {R"({"version": 3, "size": 10.5})", -1},
        {R"({"version": 3, "size": 1e300})", -1},
        {R"({"version": 3, "size": "10 MB"})", -1},
        {R"({"version": 3, "size": "0"})", -1},
        {R"({"version": 3, "size": true})", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_update_offer(json(c.manifest)).size, c.size) << c.manifest;
    }
}

// --- signature --------------------------------------------------------------------------------

class Signature : public ::testing::Test {
  protected:
    void SetUp() override {
        // libsodium must be initialised before keys are made. sodium_init returns 0 the first time
        // and 1 when it was done already, so later tests in the same process get 1; only a
        // negative result is a failure.
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(dir.isValid());
        crypto_sign_keypair(pk, sk);
        path = dir.filePath(QStringLiteral("MERIDAN_Update.exe"));
        // The file has 19 + 100000 = 100019 bytes, the number that the size bound test below works
        // with.
        content = QByteArray("MZ installer bytes ") + QByteArray(100000, 'x');
        write(content);
    }
    // Truncating matters when the new bytes are shorter than the old ones: otherwise the old tail
    // would stay and be part of what is verified. The file is closed when f goes out of scope, so
    // the bytes are on disk before the next check reads them.
    void write(const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Signs the bytes given, not the file on disk, so a test can pair a file with a signature of
    // something else. The length pointer may be null because a detached signature has the fixed
    // size crypto_sign_BYTES.
    QString sign(const QByteArray& bytes) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()),
                             static_cast<unsigned long long>(bytes.size()), sk);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(sig), sizeof sig).toBase64());
    }
    QString public_key() const {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(pk), sizeof pk).toBase64());
    }
    /// The refusal's text, or empty when the file passes.
    QString refusal(const QString& key, const QString& sig,
                    qint64 max_bytes = INSTALLER_SIZE_LIMIT) const {
        // Only UserError becomes text. Any other exception leaves this method and fails the test,
        // so the tests also check the kind of error that verify_installer throws.
        try {
            verify_installer(path, key, sig, max_bytes);
            return {};
        } catch (const UserError& e) {
            return e.text();
        }
    }

    QTemporaryDir dir;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    QString path;
    // The bytes that SetUp wrote. write() does not update this member, so after a test rewrites
    // the file it still holds the original content to sign or to alter.
    QByteArray content;
};

TEST_F(Signature, GoodSignaturePasses) {
    EXPECT_EQ(refusal(public_key(), sign(content)), QString());
    // A file of zero bytes is a case of its own because POSIX refuses a mapping of length zero.
    // Its signature, made over no bytes, must still be accepted.
    write(QByteArray());
    EXPECT_EQ(refusal(public_key(), sign(QByteArray())), QString()) << "an empty file";
}

TEST_F(Signature, EachFaultIsRefusedAndNamed) {
    const QString good = sign(content);
    // A second, well-formed key pair: the "another key" case must get through the format checks
    // and fail at the comparison itself, with the same text as a signature of other bytes.
    unsigned char other_pk[crypto_sign_PUBLICKEYBYTES], other_sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(other_pk, other_sk);
    const QString other_key = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(other_pk), sizeof other_pk).toBase64());

    // A row spoils either the key or the signature and keeps the other good, so the text must name
    // that one fault. The short values are valid Base64 of the wrong length: four characters carry
    // at most 3 bytes where a key needs 32, and 40 characters carry 30 bytes where a signature
    // needs 64.
    struct Case {
        const char* what;
        QString key;
        QString sig;
        QString says;
    } cases[] = {
        {"missing key", QString(), good, QStringLiteral("ไม่ได้ตั้งค่ากุญแจสาธารณะ")},
        {"key not Base64", QStringLiteral("not*base64"), good,
         QStringLiteral("update_public_key ใน deployment.ini ไม่ถูกต้อง")},
        {"key too short", QStringLiteral("AAAA"), good,
         QStringLiteral("update_public_key ใน deployment.ini ไม่ถูกต้อง")},
        {"missing signature", public_key(), QString(), QStringLiteral("ไม่มีลายเซ็น")},
        {"signature not Base64", public_key(), QStringLiteral("@@@@"),
         QStringLiteral("มีรูปแบบไม่ถูกต้อง")},
        {"signature too short", public_key(), good.left(40), QStringLiteral("มีรูปแบบไม่ถูกต้อง")},
        {"signature of other bytes", public_key(), sign("other"), QStringLiteral("ไม่ตรงกับไฟล์")},
        {"another key", other_key, good, QStringLiteral("ไม่ตรงกับไฟล์")},
    };
    for (const auto& c : cases) {
        const QString text = refusal(c.key, c.sig);
        // The refusals share one opening sentence; the part that tells them apart is looked for
        // separately.
        EXPECT_TRUE(text.startsWith(QStringLiteral("ตัวติดตั้งไม่ผ่านการตรวจสอบความถูกต้อง"))) << c.what;
        EXPECT_TRUE(text.contains(c.says)) << c.what << ": " << text.toStdString();
    }
}

// Ed25519 checks the whole file in one pass; a file above the bound is refused before it is
// mapped, even with a signature that fits it.
TEST_F(Signature, FileAboveTheBoundIsRefusedBeforeItIsRead) {
    // The bound is inclusive. With a limit of 100018 the file of 100019 bytes is refused although
    // its signature fits, and with a limit of 100019 it passes.
    const QString good = sign(content);
    const QString text = refusal(public_key(), good, content.size() - 1);
    EXPECT_TRUE(text.startsWith(QStringLiteral("ตัวติดตั้งไม่ผ่านการตรวจสอบความถูกต้อง")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("ไฟล์ใหญ่เกินขีดจำกัด %1").arg(content.size() - 1)))
        << text.toStdString();
    EXPECT_EQ(refusal(public_key(), good, content.size()), QString()) << "at the bound it passes";
}

// Whoever publishes an update may sign it with OpenSSL instead of libsodium: both make plain
// Ed25519 signatures, and the raw 32-byte public key is what deployment.ini holds.
TEST_F(Signature, SignatureMadeWithOpenSslPasses) {
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    ASSERT_TRUE(kctx);
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen_init(kctx), 1);
    ASSERT_EQ(EVP_PKEY_keygen(kctx, &key), 1);
    EVP_PKEY_CTX_free(kctx);

    // Ed25519 has fixed sizes, 32 bytes for the raw public key and 64 for the signature. The
    // length variables go in as the size of the buffer and come back as the number of bytes
    // written.
    unsigned char raw_pk[32];
    size_t pk_len = sizeof raw_pk;
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(key, raw_pk, &pk_len), 1);
    unsigned char sig[64];
    size_t sig_len = sizeof sig;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // The digest argument is null because Ed25519 takes the message itself. OpenSSL offers it only
    // through the one-shot EVP_DigestSign, so the content cannot be fed in pieces with update
    // calls.
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key), 1);
    ASSERT_EQ(EVP_DigestSign(md, sig, &sig_len,
                             reinterpret_cast<const unsigned char*>(content.constData()),
                             static_cast<size_t>(content.size())),
              1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);

    const auto b64 = [](const unsigned char* p, size_t n) {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(p), qsizetype(n)).toBase64());
    };
    EXPECT_EQ(refusal(b64(raw_pk, pk_len), b64(sig, sig_len)), QString());
}

TEST_F(Signature, FileChangedAfterSigningIsRefused) {
    const QString sig = sign(content);
    QByteArray changed = content;
    // The last byte is changed and the length kept, so a check that stopped short of the end would
    // not notice it. The second case starts again from the original content and adds one byte.
    changed[changed.size() - 1] = 'y';
    write(changed);
    EXPECT_TRUE(refusal(public_key(), sig).contains(QStringLiteral("ไม่ตรงกับไฟล์")));
    write(content + "z");
    EXPECT_TRUE(refusal(public_key(), sig).contains(QStringLiteral("ไม่ตรงกับไฟล์")));
}

TEST_F(Signature, MissingFileIsRefused) {
    // The file must be gone before refusal() runs; an unreadable file has to come back as a
    // UserError with its own text.
    QFile::remove(path);
    EXPECT_TRUE(refusal(public_key(), sign(content)).contains(QStringLiteral("อ่านไฟล์ไม่ได้")));
}

// --- the download folder ------------------------------------------------------------------------

#ifdef _WIN32
// Windows gives each user a %TEMP% of their own; the installer goes there, whatever its name.
TEST(DownloadDir, IsTheUsersTemporaryFolder) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // Thai letters and spaces in the path show that the folder is read as wide text and not
    // through the local code page.
    const QString temp = base.filePath(QStringLiteral("ชั่วคราว ของผู้ใช้"));
    ASSERT_TRUE(QDir().mkpath(temp));
    // Windows looks at TMP before TEMP; both are set in wide text, as Thai letters need.
    const auto wide = [](const QString& s) { return reinterpret_cast<const wchar_t*>(s.utf16()); };
    const QString native = QDir::toNativeSeparators(temp);
    const QString old_tmp = qEnvironmentVariable("TMP"), old_temp = qEnvironmentVariable("TEMP");
    SetEnvironmentVariableW(L"TMP", wide(native));
    SetEnvironmentVariableW(L"TEMP", wide(native));
    const QString dir = update_download_dir();
    // A null value removes the variable, so one that was unset before is unset again instead of
    // being left empty.
    SetEnvironmentVariableW(L"TMP", old_tmp.isEmpty() ? nullptr : wide(old_tmp));
    SetEnvironmentVariableW(L"TEMP", old_temp.isEmpty() ? nullptr : wide(old_temp));
    EXPECT_EQ(QDir::cleanPath(dir), QDir::cleanPath(temp));
    // With the old values back, the answer must follow them: the folder is looked up on the call
    // and not remembered from the first one.
    EXPECT_EQ(update_download_dir(), QDir::cleanPath(QDir::tempPath()));
}
#else
// lstat describes a link itself and not what it points to. The result also holds the file type
// bits, so callers mask it with 0777 before comparing. A helper that returns a value cannot use
// ASSERT, hence EXPECT.
mode_t mode_of(const QString& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0);
    return st.st_mode;
}

TEST(DownloadDir, MadePrivateInsideAFolderOthersCannotChange) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // The folder does not exist yet, so the first call has to create it as well as return its
    // path.
    const QString dir = base.filePath(QStringLiteral("update"));
    EXPECT_EQ(update_download_dir(dir), dir);
    EXPECT_EQ(mode_of(dir) & 0777, 0700u);

    // An existing folder that others may read or write is narrowed.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    EXPECT_EQ(update_download_dir(dir), dir);
    EXPECT_EQ(mode_of(dir) & 0777, 0700u);
}

TEST(DownloadDir, AFolderOfItsOwnInTheStickyTemporaryFolderWillDo) {
    QTemporaryDir own;
    // QTemporaryDir makes a private folder right inside the system's temporary folder. Others may
    // write to that parent, but its sticky bit keeps them from renaming or removing a folder they
    // do not own.
    ASSERT_TRUE(own.isValid());
    EXPECT_EQ(update_download_dir(own.path()), QDir::cleanPath(own.path()));
}

TEST(DownloadDir, RefusesALinkOrAFolderOthersCanChange) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // The link points to an ordinary folder of the user's own, so a refusal can only come from the
    // link itself.
    const QString real = base.filePath(QStringLiteral("real"));
    ASSERT_TRUE(QDir().mkdir(real));
    const QString link = base.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(real, link));
    EXPECT_THROW(update_download_dir(link), UserError);

    const QString file = base.filePath(QStringLiteral("file"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_THROW(update_download_dir(file), UserError);

    // A folder inside one that other users may write could be swapped under us.
    const QString shared = base.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    // Mode 0777 carries no sticky bit, which is the difference from the system's temporary folder
    // accepted above.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    EXPECT_THROW(update_download_dir(shared + QStringLiteral("/update")), UserError);
}

TEST(DownloadDir, DefaultIsNotTheSharedTemporaryFolder) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the restoring code below needs that difference.
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString dir = update_download_dir();
    if (old.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", old);

    EXPECT_EQ(dir, QDir(runtime.path()).filePath(QStringLiteral("meridan-link")));
    EXPECT_EQ(mode_of(dir) & 0777, 0700u);
}
#endif

}  // namespace
}  // namespace meridan
