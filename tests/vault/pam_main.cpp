#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

// pam_wrapper has to be preloaded before the program starts, and ctest cannot hand a
// discovered test more than one environment variable: the program restarts itself once
// with the wrapper's variables set.
int main(int argc, char** argv)
{
    const std::string library = QUILLBOX_PAM_WRAPPER_LIBRARY;
    const char* active = std::getenv("PAM_WRAPPER");
    if (!library.empty() && (active == nullptr || std::string(active) != "1")) {
        setenv("PAM_WRAPPER", "1", 1);
        setenv("PAM_WRAPPER_SERVICE_DIR", QUILLBOX_PAM_SERVICE_DIR, 1);
        setenv("LD_PRELOAD", library.c_str(), 1);
        // The sanitizer runtime refuses libraries opened with RTLD_DEEPBIND; this
        // release of the wrapper reads the switch under uid_wrapper's name.
        setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);
        setenv("PAM_WRAPPER_DISABLE_DEEPBIND", "1", 1);
#ifdef QUILLBOX_SANITIZE
        // The wrapper now comes ahead of the sanitizer runtime.
        setenv("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0", 1);
#endif
        execv("/proc/self/exe", argv);
        return 127;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
