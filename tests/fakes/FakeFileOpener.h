#pragma once

#include "Quillbox/Core/platform/FileOpener.h"

#include <QStringList>

#include <memory>

namespace Quillbox {

// Records what the service asked to open instead of starting an application.
class FakeFileOpener final : public FileOpener {
public:
    explicit FakeFileOpener(std::shared_ptr<QStringList> opened) : m_opened(std::move(opened)) {}
    bool openWithDefaultApplication(const QString& path) override
    {
        m_opened->append(path);
        return true;
    }

private:
    std::shared_ptr<QStringList> m_opened;
};

} // namespace Quillbox
