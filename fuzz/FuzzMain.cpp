// libFuzzer's entry point over the one target linked into this program.
#include "FuzzTarget.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The target is chosen once, on the first input. Zero or several linked targets abort the
    // program, because it cannot tell which to run. The chosen name is recorded for failure
    // messages.
    static const Quillbox::Fuzz::Target target = [] {
        const auto& all = Quillbox::Fuzz::targets();
        if (all.size() != 1) {
            std::fprintf(stderr, "a fuzzer program links exactly one target (%zu here)\n", all.size());
            std::abort();
        }
        Quillbox::Fuzz::setCurrentTarget(all.front().name);
        return all.front();
    }();
    target.entry(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
