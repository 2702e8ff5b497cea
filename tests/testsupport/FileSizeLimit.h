#pragma once
// While alive, no file of the process may grow past `bytes`: a write beyond fails (EFBIG) part
// way, as on a full disk, after the first bytes went out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace testsupport {

struct FileSizeLimit {
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    rlimit previous{};
    void (*handler)(int);
    explicit FileSizeLimit(rlim_t bytes) {
        handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, handler);
    }
};

}  // namespace testsupport
