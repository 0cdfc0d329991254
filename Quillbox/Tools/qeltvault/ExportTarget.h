#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QString>

namespace Quillbox::Cli {

// Where `export` puts a decrypted copy, checked before anything is decrypted.
//
// DEST is a folder only when it is a real folder (not a link to one) owned by this user;
// the copy then keeps the item's name. Anything else names the copy itself, and a link
// there is never followed. The plaintext is written into a private folder (0700) beside
// the destination and moved into place at the end, without replacing anything unless
// asked to, and then only an ordinary file. The folder is opened once, so renaming or
// swapping its path meanwhile cannot redirect the copy.
class ExportTarget final {
public:
    [[nodiscard]] static Result<ExportTarget> open(const QString& destination);
    ExportTarget(ExportTarget&& other) noexcept;
    ExportTarget& operator=(ExportTarget&& other) noexcept;
    ExportTarget(const ExportTarget&) = delete;
    ExportTarget& operator=(const ExportTarget&) = delete;
    ~ExportTarget(); // removes the private folder and whatever is left in it

    // True when DEST is a folder and the item's name still has to be chosen.
    [[nodiscard]] bool intoFolder() const { return m_intoFolder; }

    // Settles the file name (`itemName` for a folder destination; ignored otherwise), checks
    // what is there, and makes the private folder. Returns the path to write the plaintext to.
    [[nodiscard]] Result<QString> stage(const QString& itemName, bool replace);
    // Moves the written file to its place.
    [[nodiscard]] Status commit();

    // The final path, as shown to the user.
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    ExportTarget() = default;
    void removeStaging();

    int m_folder = -1;  // where the copy lands
    int m_staging = -1; // the private folder inside it
    QString m_folderPath;
    QString m_stagingName;
    QString m_name;
    QString m_path;
    bool m_intoFolder = false;
    bool m_replace = false;
};

} // namespace Quillbox::Cli
