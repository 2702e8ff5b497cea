// Controls need the application object.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/ui/Application.h"
#include "tests/testsupport/Sanitizers.h"

#if defined(TESSALY_TSAN)
// Qt is not built with the sanitizer: its painting threads share buffers through atomics the
// sanitizer cannot see. Races inside Qt's own libraries are not ours to report.
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Core.so\nrace:libQt6Gui.so\n"; }
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::ensureApplication(true);
    return RUN_ALL_TESTS();
}
