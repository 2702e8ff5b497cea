/*
 * Wraps a POSIX read-write lock so that a failure to initialise or take it becomes a thrown
 * platform::Error, while releasing and destroying it ignore the status.
 */
#include "engine/ThreadLock.h"

#include <cstring>

#include "engine/Log.h"
#include "platform/foundation/Error.h"

namespace tessaly {

namespace {
constexpr const char* kLockErrorDomain = "io.tessaly.ThreadLock";

[[noreturn]] void fail(const char* what, int status) {
    throw platform::Error(kLockErrorDomain, status, std::string(what) + ": " + std::strerror(status));
}
}  // namespace

RWThreadLock::RWThreadLock(InitFunction init) {
    // A null initialiser counts as EINVAL and takes the same throwing path. As the constructor
    // throws, the destructor does not run on a lock that was never initialised.
    int status = init ? init(&lock_, nullptr) : EINVAL;
    if (status != 0) {
        Log("Unable to initialize the lock", LogCategory::general, platform::OSLogType::info);
        throw platform::Error(kLockErrorDomain, 1, "Unable to initialize the lock");
    }
}

RWThreadLock::~RWThreadLock() { pthread_rwlock_destroy(&lock_); }

void RWThreadLock::lockForReading() {
    if (int status = pthread_rwlock_rdlock(&lock_)) fail("Unable to lock for reading", status);
}

void RWThreadLock::lockForWriting() {
    if (int status = pthread_rwlock_wrlock(&lock_)) fail("Unable to lock for writing", status);
}

void RWThreadLock::unlock() { pthread_rwlock_unlock(&lock_); }

}  // namespace tessaly
