#pragma once

namespace Quillbox {

// The steps of a backup, in order.
enum class BackupStep { copy, verify, flush, rename };
// The steps of a restore, in order.
enum class RestoreStep { copy, verify, keepLiveEntries, moveLiveAside, moveStagedIn, finish };

// Makes a backup or a restore fail at a chosen step, or stop there as if the process had
// died, so that what each step leaves behind can be proved. Whoever builds a manager may
// hand one in; the application never does, and then no step fails on purpose.
class StepFaults {
public:
    enum class Fault { none, fail, crash };

    StepFaults() = default;
    StepFaults(const StepFaults&) = delete;
    StepFaults& operator=(const StepFaults&) = delete;
    virtual ~StepFaults() = default;

    // Asked just before the step starts.
    [[nodiscard]] virtual Fault before(BackupStep step) const = 0;
    [[nodiscard]] virtual Fault before(RestoreStep step) const = 0;
};

} // namespace Quillbox
