/*
 * Replaces whole files by renaming a finished temporary file over the destination, and makes
 * threads and processes take turns through flock. Outside a batch, writeAtomically does the whole
 * job; while its thread has an open batch, it hands the closed temporary file over and commit does
 * the renaming. The open batch is found through a thread-local pointer, so writes of other threads
 * are not gathered. FileLock objects for one lock file share a record from a registry: its mutex
 * orders the threads, and its depth decides when flock is taken and released.
 */
#include "platform/foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform {

namespace {
constexpr const char* kTemporaryMarker = ".tmp-";

Error writeError(const URL& url, int error) {
    // Codes of the platform's file-write errors: out of space, no permission, other.
    int64_t code = error == ENOSPC ? 640 : (error == EACCES || error == EPERM || error == EROFS) ? 513 : 512;
    return Error(NSCocoaErrorDomain, code,
                 "The file \"" + url.lastPathComponent() + "\" couldn't be saved: " + std::strerror(error));
}

mode_t currentUmask() {
    // The mask can only be read by setting another, so it is put to 0 and restored at once. The
    // static does this once per process; later changes of the mask are not seen.
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}
}  // namespace

bool isAtomicWriteTemporaryName(const std::string& fileName) {
    // For example, ".song.wav.tmp-a1B2c3" matches, while "song.wav.tmp-a1B2c3" lacks the leading
    // dot and does not.
    return fileName.size() > 1 && fileName[0] == '.' && fileName.find(kTemporaryMarker) != std::string::npos;
}

namespace {
std::mutex failureHookMutex;
// Callers must hold failureHookMutex for as long as they use the returned reference.
AtomicWriteFailureHook& failureHook() {
    static AtomicWriteFailureHook hook;
    return hook;
}
}  // namespace

void setAtomicWriteFailureHook(AtomicWriteFailureHook hook) {
    std::lock_guard lock(failureHookMutex);
    failureHook() = std::move(hook);
}

namespace {
thread_local AtomicWriteBatch* currentBatch = nullptr;

// Syncing the folder makes the renames in it durable. Errors are ignored, as the new file is
// already in place by then.
void syncFolder(const std::string& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}
}  // namespace

void writeAtomically(const URL& url, const void* data, size_t size) {
    {
        // The hook runs under this non-recursive mutex, so it must not write atomically or set the
        // hook itself, which would deadlock.
        std::lock_guard lock(failureHookMutex);
        if (failureHook())
            if (int error = failureHook()(url)) throw writeError(url, error);
    }
    const std::string folder = url.deletingLastPathComponent().path();
    // Staying in the destination's folder keeps the rename within one file system, where it is
    // atomic.
    std::string pattern = folder + "/." + url.lastPathComponent() + kTemporaryMarker + "XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw writeError(url, errno);
    // It always throws, so callers need no return after it. The error comes in as an argument
    // because close and unlink can change errno.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(name.data());
        throw writeError(url, error);
    };
    // mkstemp makes the file private; give it the mode an ordinary new file gets.
    if (::fchmod(fd, 0666 & ~currentUmask()) != 0) fail(errno);
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    // write may take only part of the data, so the loop continues from done. With size 0 it is
    // skipped and an empty file results.
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += size_t(n);
    }
    // In a batch the file is flushed, renamed and its folder synced at the commit, once for all.
    if (!currentBatch && ::fsync(fd) != 0) fail(errno);
    // close can report a late write error. The helper above is not used here, because it would
    // close the descriptor a second time.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(name.data());
        throw writeError(url, error);
    }
    if (currentBatch) {
        // From here the batch owns the temporary file and either renames or removes it.
        currentBatch->add(std::string(name.data()), url);
        return;
    }
    if (::rename(name.data(), url.path().c_str()) != 0) {
        int error = errno;
        ::unlink(name.data());
        throw writeError(url, error);
    }
    syncFolder(folder);
}

AtomicWriteBatch::AtomicWriteBatch() {
    // An inner batch finds the pointer set and stays without ownership, so its commit and
    // destructor do nothing.
    if (!currentBatch) {
        currentBatch = this;
        owner_ = true;
    }
}

AtomicWriteBatch::~AtomicWriteBatch() {
    if (!owner_) return;
    // Otherwise later writes of this thread would be added to a destroyed batch.
    currentBatch = nullptr;
    discard();
}

void AtomicWriteBatch::add(std::string temporary, const URL& destination) {
    // A later write of the same file replaces the earlier one.
    for (auto& entry : entries_)
        if (entry.destination.path() == destination.path()) {
            ::unlink(entry.temporary.c_str());
            entry.temporary = std::move(temporary);
            return;
        }
    entries_.push_back({std::move(temporary), destination});
}

void AtomicWriteBatch::discard() {
    for (const auto& entry : entries_) ::unlink(entry.temporary.c_str());
    entries_.clear();
}

void AtomicWriteBatch::commit() {
    if (!owner_) return;  // the outer batch commits
    // The batch ends here even if the commit fails. The destructor then does nothing, so each
    // failure below has to discard the remaining files itself.
    currentBatch = nullptr;
    owner_ = false;
    if (entries_.empty()) return;
    // One flush of the file system for every file, then the renames, then each folder once.
    const std::string firstFolder = entries_.front().destination.deletingLastPathComponent().path();
    int dir = ::open(firstFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::syncfs(dir) == 0;
    // errno is saved before close can change it.
    const int error = synced ? 0 : errno;
    if (dir >= 0) ::close(dir);
    if (!synced) {
        // The URL is copied because discard empties the list it comes from.
        const URL first = entries_.front().destination;
        discard();
        throw writeError(first, error ? error : EIO);
    }
    std::vector<std::string> folders;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& entry = entries_[i];
        if (::rename(entry.temporary.c_str(), entry.destination.path().c_str()) != 0) {
            const int renameError = errno;
            const URL failed = entry.destination;
            // Files already renamed stay in place. If the second of three fails, i is 1: the first
            // entry is dropped from the list and discard removes the temporary files of the other
            // two.
            entries_.erase(entries_.begin(), entries_.begin() + std::ptrdiff_t(i));
            discard();
            throw writeError(failed, renameError);
        }
        std::string folder = entry.destination.deletingLastPathComponent().path();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    entries_.clear();
    for (const auto& folder : folders) syncFolder(folder);
}

namespace {
// Locks are keyed by the lock file's identity: two spellings of one path ("a//.lock",
// "a/./.lock", a link) are one lock. A file that cannot be made falls back to its path text.
struct LockKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;  // only when the file has no identity
    // Gives std::map its ordering, by device, then inode, then path.
    auto operator<=>(const LockKey&) const = default;
};

// A missing lock file is created here, since only an existing file has an inode to compare.
LockKey lockKey(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return LockKey{0, 0, path};
        bool known = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!known) return LockKey{0, 0, path};
    }
    return LockKey{st.st_dev, st.st_ino, {}};
}

}  // namespace

// One open lock file per file and process: flock locks belong to an open file description,
// so two descriptors of one process would lock each other out.
struct FileLock::Shared {
    std::string path;
    LockKey key;
    // Held from a successful acquire to the matching unlock, so the same thread must do both.
    // Being recursive, it lets that thread nest.
    std::recursive_mutex mutex;
    std::mutex stateMutex;
    int fd = -1;
    // Counts the FileLock objects holding the lock: two nested ones make it 2, and flock is called
    // only on the way from 0 to 1.
    int depth = 0;
};

namespace {
std::mutex registryMutex;
// Weak pointers let a record disappear with its last FileLock.
std::map<LockKey, std::weak_ptr<FileLock::Shared>>& registry() {
    static std::map<LockKey, std::weak_ptr<FileLock::Shared>> map;
    return map;
}
}  // namespace

FileLock::FileLock(std::string lockFilePath) {
    LockKey key = lockKey(lockFilePath);
    // Finding and creating happen under one lock; otherwise two threads could make separate
    // records for one file and block each other in flock.
    std::lock_guard lock(registryMutex);
    auto& slot = registry()[key];
    shared_ = slot.lock();
    if (!shared_) {
        shared_ = std::make_shared<Shared>();
        shared_->path = std::move(lockFilePath);
        shared_->key = std::move(key);
        slot = shared_;
    }
}

FileLock::~FileLock() {
    if (locked_) unlock();
    std::lock_guard lock(registryMutex);
    auto it = registry().find(shared_->key);
    // Our own reference has to go before the expiry test, so that the last owner erases the entry.
    shared_.reset();
    if (it != registry().end() && it->second.expired()) registry().erase(it);
}

bool FileLock::lock() { return acquire(true); }

bool FileLock::tryLock() { return acquire(false); }

bool FileLock::acquire(bool wait) {
    // Locking an object twice does not raise the depth, so a single unlock releases it.
    if (locked_) return true;
    if (wait)
        shared_->mutex.lock();
    else if (!shared_->mutex.try_lock())
        return false;
    std::lock_guard state(shared_->stateMutex);
    if (shared_->depth == 0) {
        int fd = ::open(shared_->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Every failure path gives the mutex back, or the other threads would wait forever.
            shared_->mutex.unlock();
            return false;
        }
        // A signal can interrupt the wait, so EINTR tries again. With LOCK_NB, a lock held
        // elsewhere fails at once.
        while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            if (errno != EINTR) {
                ::close(fd);
                shared_->mutex.unlock();
                return false;
            }
        }
        shared_->fd = fd;
    }
    ++shared_->depth;
    locked_ = true;
    return true;
}

void FileLock::unlock() {
    if (!locked_) return;
    {
        std::lock_guard state(shared_->stateMutex);
        if (--shared_->depth == 0) {
            ::flock(shared_->fd, LOCK_UN);
            ::close(shared_->fd);
            shared_->fd = -1;
        }
    }
    locked_ = false;
    // Released last, so the next thread finds the depth and descriptor already settled.
    shared_->mutex.unlock();
}

}  // namespace platform
