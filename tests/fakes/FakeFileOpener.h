#pragma once

#include "Quillbox/Core/platform/FileOpener.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quillbox {

// Records what the service asked to open instead of starting an application. Every
// request is handed over at once unless the script says otherwise.
class FakeFileOpener final : public FileOpener {
public:
    struct Script {
        // Answered at once with this error (a missing application, an opener that failed).
        std::optional<Error> failWith;
        // Kept unanswered in `pending`, as an opener still running would be.
        bool hold = false;
        std::vector<Outcome> pending;

        // Answers the oldest request held back.
        void answer(Status outcome)
        {
            if (pending.empty())
                return;
            Outcome next = std::move(pending.front());
            pending.erase(pending.begin());
            next(std::move(outcome));
        }
    };

    explicit FakeFileOpener(std::shared_ptr<QStringList> opened, std::shared_ptr<Script> script = std::make_shared<Script>())
        : m_opened(std::move(opened))
        , m_script(std::move(script))
    {
    }

    void openWithDefaultApplication(const QString& path, Outcome outcome) override
    {
        m_opened->append(path);
        if (m_script->hold)
            m_script->pending.push_back(std::move(outcome));
        else if (m_script->failWith)
            outcome(*m_script->failWith);
        else
            outcome({});
    }

private:
    std::shared_ptr<QStringList> m_opened;
    std::shared_ptr<Script> m_script;
};

} // namespace Quillbox
