// Writes seed inputs for the fuzz targets with the program's own writers, so the seeds are
// what the program really produces: fuzz_make_seeds <fuzz folder>. Adds files to
// corpus/<target>/ (existing files of the same name are replaced); real files from a
// vault, a backup and the desktop are added beside them by hand.
#include "fuzz/targets/FuzzKey.h"

#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/platform/MimeAppsList.h"
#include "Quillbox/Core/vault/VaultManifest.h"
#include "Quillbox/Features/backup/BackupManifest.h"
#include "Quillbox/Features/deletion/GuardianConfig.h"
#include "Quillbox/Features/face/FaceEnrollment.h"
#include "Quillbox/Features/hiddenapps/BundleInfo.h"
#include "Quillbox/Features/hiddenapps/HiddenAppEntry.h"
#include "Quillbox/Features/hiddenapps/LaunchGates.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cmath>
#include <cstdio>

using namespace Quillbox;

namespace {

// Fuzz folder from the command line. put() builds every output path under it, so main must set it
// before the first put.
QString g_root;

// Creates corpus/<target>/ if needed and overwrites the named file. A failed open or a short write
// prints the path and ends the program with status 1, so a truncated seed is never left behind
// unreported.
void put(const QString& target, const QString& name, const QByteArray& bytes)
{
    const QString folder = g_root + QStringLiteral("/corpus/") + target;
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    // Truncate matters when a shorter seed replaces a longer file of the same name; without it the
    // old file's tail would stay after the new bytes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Encrypts under Fuzz::fuzzKey(), the key the targets open with, so the seeds pass authentication
// and reach the parsing behind it. Any associated data given here has to match what the target
// passes when it opens the value.
QByteArray sealed(const QByteArray& plain, std::optional<QByteArrayView> associatedData = std::nullopt)
{
    return CryptoEngine::shared().encrypt(plain, Fuzz::fuzzKey(), associatedData)->ciphertext;
}

// One fixed UTC instant with milliseconds, so the JSON seeds do not change from run to run, and
// the writers' sub-second and time-zone output appears in them.
const QDateTime kWhen = QDateTime(QDate(2024, 3, 9), QTime(14, 30, 15, 250), QTimeZone::utc());

} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument is accepted. Usage errors exit with 2, which keeps them apart from the
    // write failures that put() ends with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FUZZ_FOLDER\n", argv[0]);
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);

    // Sealed values and payloads, under the targets' key.
    put(QStringLiteral("sealed_value"), QStringLiteral("empty.bin"), sealed({}));
    put(QStringLiteral("sealed_value"), QStringLiteral("text.bin"), sealed("QELT Vault keeps this line sealed.\n"));
    put(QStringLiteral("sealed_value"), QStringLiteral("key.bin"), sealed(QByteArray(32, '\x5a')));
    put(QStringLiteral("payload_stream"), QStringLiteral("empty.bin"), sealed({}));
    put(QStringLiteral("payload_stream"), QStringLiteral("small.bin"), sealed("hello, vault"));
    // char(i * 7) wraps modulo 256; for example, i = 40 gives 280, which is stored as 24. Because
    // 7 is odd, every 256 consecutive values of i cover all byte values, and the 3000 bytes hold
    // each one several times.
    QByteArray block;
    for (int i = 0; i < 3000; ++i)
        block.append(char(i * 7));
    put(QStringLiteral("payload_stream"), QStringLiteral("block.bin"), sealed(block));

    // vault.json.
    VaultManifest manifest;
    manifest.vaultID = QUuid::fromString(QStringLiteral("{6f1c2e3a-9b7d-4c5e-8f00-112233445566}"));
    manifest.createdAt = kWhen;
    manifest.lastModified = kWhen.addSecs(3600);
    // The first manifest keeps every field at its default except the id and the two dates. The
    // second also turns on both flags and sets the iteration count exactly to
    // KDFBounds::maximumIterations, the reader's upper bound.
    put(QStringLiteral("vault_manifest"), QStringLiteral("default.json"), manifest.toJson());
    manifest.recoveryConfigured = true;
    manifest.touchIDEnabled = true;
    manifest.kdfParams.iterations = KDFBounds::maximumIterations;
    put(QStringLiteral("vault_manifest"), QStringLiteral("recovery.json"), manifest.toJson());

    // The face enrollment.
    FaceEnrollment enrollment;
    enrollment.createdAt = kWhen;
    // Five samples of 128 floats, each sin(i + s) / 8 (the square root of 64 is 8), so every value
    // lies within ±0.125. Shifting by s makes each sample differ from the others.
    for (int s = 0; s < 5; ++s) {
        std::vector<float> sample(128);
        for (int i = 0; i < 128; ++i)
            sample[std::size_t(i)] = float(std::sin(double(i + s)) / std::sqrt(64.0));
        enrollment.samples.push_back(sample);
    }
    enrollment.acceptThreshold = 0.42f;
    enrollment.meanSimilarity = 0.81f;
    enrollment.minSimilarity = 0.74f;
    put(QStringLiteral("face_enrollment"), QStringLiteral("five.json"), enrollment.toJson());
    // The second seed drops to one sample under another model name, so the two seeds differ in
    // sample count and model.
    enrollment.samples.resize(1);
    enrollment.model = QStringLiteral("other-model");
    put(QStringLiteral("face_enrollment"), QStringLiteral("other-model.json"), enrollment.toJson());

    // The hidden-app manifest.
    HiddenAppEntry app;
    app.id = QUuid::fromString(QStringLiteral("{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}"));
    app.displayName = QStringLiteral("Notes");
    app.bundleIdentifier = QStringLiteral("org.example.notes");
    app.version = QStringLiteral("2.1");
    // The stored folder name is the canonical id text plus ".app", the same form the manifest
    // reader checks stored names against.
    app.storedFolderName = canonicalIdText(app.id) + QStringLiteral(".app");
    app.originalPath = QStringLiteral("/home/user/Applications/Notes.app");
    app.addedAt = 731700000.5;
    app.sizeBytes = 1048576;
    // Starts as a copy of app, then differs: a new id, a name with quotes and a non-ASCII letter,
    // no identifier or version (so those keys are left out), and a relative symlink destination.
    HiddenAppEntry link = app;
    link.id = QUuid::fromString(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));
    link.displayName = QStringLiteral("Tool \"beta\" ü");
    link.bundleIdentifier.reset();
    link.version.reset();
    link.storedFolderName = canonicalIdText(link.id) + QStringLiteral(".app");
    link.originalPath = QStringLiteral("/home/user/Applications/Tool.app");
    link.symlinkDestination = QStringLiteral("../opt/tool/Tool.app");
    // Lists of zero, one and two entries.
    put(QStringLiteral("hidden_apps_manifest"), QStringLiteral("empty.json"), HiddenAppsManifest::encode({}));
    put(QStringLiteral("hidden_apps_manifest"), QStringLiteral("one.json"), HiddenAppsManifest::encode({ app }));
    put(QStringLiteral("hidden_apps_manifest"), QStringLiteral("two.json"), HiddenAppsManifest::encode({ app, link }));

    // Info.plist: a launch gate's and a made-up app's.
    put(QStringLiteral("info_plist"), QStringLiteral("gate.plist"), LaunchGates::gatePlist(app));
    // The name holds <, > and &, which the plist writer must escape. The boolean gives the reader
    // a value that is not text.
    put(QStringLiteral("info_plist"), QStringLiteral("made-up.plist"),
        serializePlist({ { QStringLiteral("CFBundleExecutable"), QStringLiteral("MadeUp") },
                         { QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.example.madeup") },
                         { QStringLiteral("CFBundleName"), QStringLiteral("Made <Up> & Co") },
                         { QStringLiteral("LSUIElement"), false } }));

    // The guardian's configuration and a pending challenge.
    GuardianConfig config;
    config.appPath = QStringLiteral("/home/user/Applications/QELT Vault.app");
    config.guardianAppPath = QStringLiteral("/home/user/.local/share/Quillbox/Guardian/QELT Vault.app");
    config.enabledAt = kWhen;
    // The configuration is written once without a project path and once with one, so the seeds
    // cover both forms.
    put(QStringLiteral("guardian_config"), QStringLiteral("plain.json"), config.toJson());
    config.projectPath = QStringLiteral("/home/user/src/qelt-vault");
    put(QStringLiteral("guardian_config"), QStringLiteral("project.json"), config.toJson());
    // A pending challenge running from kWhen to 300 seconds later.
    PendingDeletionChallenge pending { kWhen, kWhen.addSecs(300) };
    put(QStringLiteral("pending_challenge"), QStringLiteral("deferred.json"), pending.toJson());

    // Backup.json.
    BackupManifest backup;
    backup.createdAt = kWhen;
    backup.appPath = config.appPath;
    backup.vaultFileCount = 12;
    backup.vaultByteCount = 73400320;
    put(QStringLiteral("backup_manifest"), QStringLiteral("app.json"), backup.toJson());
    backup.projectPath = config.projectPath;
    // The second backup manifest adds the project path and marks the app as not included.
    backup.includedApp = false;
    put(QStringLiteral("backup_manifest"), QStringLiteral("project.json"), backup.toJson());

    // Launch URLs, as the gates write them.
    put(QStringLiteral("launch_url"), QStringLiteral("gate.txt"), LaunchGates::launchURL(app.id).toUtf8());
    // Appends a second app parameter and a fragment to a URL as the gates write it, so the parser
    // gets input beyond the gates' own form.
    put(QStringLiteral("launch_url"), QStringLiteral("extra.txt"),
        (LaunchGates::launchURL(link.id) + QStringLiteral("&app=00000000-0000-0000-0000-000000000000#x")).toUtf8());

    // mimeapps.list: our handler merged into an empty file and into one with other lines.
    QTemporaryDir scratch;
    const QString list = scratch.filePath(QStringLiteral("mimeapps.list"));
    (void)MimeAppsList::setDefaultHandler(list, QStringLiteral("x-scheme-handler/qeltvault"), QStringLiteral("com.quillbox.app.desktop"));
    QFile merged(list);
    if (merged.open(QIODevice::ReadOnly))
        put(QStringLiteral("mimeapps_list"), QStringLiteral("ours.list"), merged.readAll());
    return 0;
}
