#pragma once

#include "Quillbox/Features/backup/StepFaults.h"

#include <functional>

namespace Quillbox::Testing {

// Faults a test scripts step by step; no step fails until a test says so.
class ScriptedFaults final : public StepFaults {
public:
    std::function<Fault(BackupStep)> backup;
    std::function<Fault(RestoreStep)> restore;

    [[nodiscard]] Fault before(BackupStep step) const override { return backup ? backup(step) : Fault::none; }
    [[nodiscard]] Fault before(RestoreStep step) const override { return restore ? restore(step) : Fault::none; }
};

} // namespace Quillbox::Testing
