#pragma once
// Whole-file writes that a crash, a kill or a full disk cannot leave half done, and an advisory
// lock that processes sharing a folder take around their writes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"

namespace platform {

// Writes `size` bytes to `url` through a temporary file in the same folder: write, fsync,
// rename over the destination, fsync the folder. Readers see the old file or the new one,
// never a part. On failure the temporary file is removed, the destination is untouched and
// platform::Error (domain "NSCocoaErrorDomain") is thrown with the reason.
void writeAtomically(const URL& url, const void* data, size_t size);

// Gathers the atomic writes of this thread while it lives, so many files cost one flush: each
// write goes to its temporary file at once (failing there as it would alone), and commit()
// flushes the file system once, renames every file into place and syncs each folder once.
// Until then readers see the old files. A batch that ends without commit() leaves no file
// behind; commit() throws platform::Error when the flush or a rename fails (files not yet in
// place are removed). A batch made while another is open joins the outer one.
class AtomicWriteBatch {
public:
    AtomicWriteBatch();
    ~AtomicWriteBatch();
    AtomicWriteBatch(const AtomicWriteBatch&) = delete;
    AtomicWriteBatch& operator=(const AtomicWriteBatch&) = delete;
    void commit();
    void add(std::string temporary, const URL& destination);  // used by writeAtomically

private:
    struct Entry {
        std::string temporary;
        URL destination;
    };
    void discard();
    std::vector<Entry> entries_;
    bool owner_ = false;
};

// For tests of what a full disk does: while set, every writeAtomically asks the hook first, and a
// non-zero errno it returns fails that write as the disk would (nothing written).
using AtomicWriteFailureHook = std::function<int(const URL& url)>;
void setAtomicWriteFailureHook(AtomicWriteFailureHook hook);

// True for the names writeAtomically gives its temporary files (left behind only by a crash).
bool isAtomicWriteTemporaryName(const std::string& fileName);

// An exclusive advisory lock (flock) on a lock file, made when missing. Re-entrant within the
// process: nested holders of the same lock file (by device and inode) share one lock, and threads of the process take turns.
// Other processes block in lock() until the holder unlocks.
class FileLock {
public:
    explicit FileLock(std::string lockFilePath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when the lock file cannot be opened (the folder is missing or read-only): the
    // caller goes on unlocked, as it would without a second process.
    bool lock();
    // Takes the lock only when no other process holds it.
    bool tryLock();
    void unlock();
    bool isLocked() const { return locked_; }

    struct Shared;  // one per lock file and process

private:
    bool acquire(bool wait);
    std::shared_ptr<Shared> shared_;
    bool locked_ = false;
};

// Holds a FileLock for a scope.
class FileLockGuard {
public:
    explicit FileLockGuard(const std::string& lockFilePath) : lock_(lockFilePath) { lock_.lock(); }

private:
    FileLock lock_;
};

}  // namespace platform
