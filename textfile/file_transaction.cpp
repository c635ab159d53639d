#include "file_transaction.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// A file system is synced whole only where that is as good as syncing each
// file: the kernel reports through syncfs() an error in writing back any of
// its files only since Linux 5.8 (before, it said nothing of them, where
// fsync() does), and only the local file systems named here are known to
// write and flush everything on it, each file's data included. Anywhere else
// (a network or FUSE file system, whose sync may not reach the server) each
// file is synced on its own.
bool sync_reports_errors() {
    static const bool reports = [] {
        utsname name{};
        int major = 0, minor = 0;
        return uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    return reports;
}

bool syncs_whole(int fd) {
    struct statfs info {};
    if (!sync_reports_errors() || fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// Below this many files on one file system, syncing each costs little (a
// quarter of a millisecond each on a journalling file system), while a
// sync of the whole file system also writes whatever other programs left
// there unwritten, which may be far more than these files.
constexpr std::size_t whole_sync_from = 16;

} // namespace

FileTransaction::~FileTransaction() {
    for (const FileSystem& system : file_systems_)
        if (system.fd >= 0)
            close(system.fd);
}

void FileTransaction::on_file_system(std::size_t i, unsigned long long device, int fd) {
    const std::lock_guard<std::mutex> held(file_systems_lock_);
    announced_[i] = device;
    for (const FileSystem& system : file_systems_)
        if (system.device == device)
            return;
    FileSystem system;
    system.device = device;
    // A descriptor opened before anything was written there: syncfs()
    // reports the errors met since it was opened.
    if (fd >= 0 && syncs_whole(fd))
        system.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    file_systems_.push_back(system);
}

FileTransaction::FileSystem* FileTransaction::whole_sync_for(std::size_t i) {
    if (!counted_) {
        counted_ = true;
        devices_.resize(files_.size());
        for (std::size_t j = 0; j < files_.size(); ++j) {
            devices_[j] = files_[j].awaiting_sync_on();
            if (devices_[j] != announced_[j])
                devices_[j] = 0;
            for (FileSystem& system : file_systems_)
                if (devices_[j] != 0 && system.device == devices_[j])
                    ++system.files;
        }
    }
    for (FileSystem& system : file_systems_)
        if (devices_[i] != 0 && system.device == devices_[i])
            return system.fd >= 0 && system.files >= whole_sync_from ? &system : nullptr;
    return nullptr;
}

ExportResult FileTransaction::make_durable(std::size_t i) {
    {
        std::unique_lock<std::mutex> held(file_systems_lock_);
        if (FileSystem* system = whole_sync_for(i)) {
            if (!system->synced) {
                system->synced = true;
                if (syncfs(system->fd) != 0)
                    system->error = errno;
            }
            // On a failure each file is synced on its own, so that the
            // files that could not be written are the ones named.
            if (system->error == 0) {
                held.unlock();
                return files_[i].finish_synced();
            }
        }
    }
    return files_[i].finish();
}

ExportResult FileTransaction::reserve() {
    for (StagedFile& file : files_)
        if (ExportResult r = file.reserve(); r.status != ExportResult::Status::written)
            return r;
    return {};
}

FileTransaction::Committed FileTransaction::commit(const SyncFolders& sync_folders) {
    // Each folder once, however many descriptors it was opened by.
    std::vector<std::pair<std::pair<dev_t, ino_t>, std::shared_ptr<const Folder>>> folders;
    const auto sync = [&] {
        std::sort(folders.begin(), folders.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::shared_ptr<const Folder>> once;
        for (std::size_t i = 0; i < folders.size(); ++i)
            if (i == 0 || folders[i].first != folders[i - 1].first)
                once.push_back(folders[i].second);
        sync_folders(once);
        folders.clear();
    };
    Committed committed;
    held_.emplace();
    for (const bool rewriting : {false, true}) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (unchanged_[i] || files_[i].rewrites_in_place() != rewriting)
                continue;
            const ExportResult r = files_[i].commit(StagedFile::FolderSync::by_caller);
            if (const std::shared_ptr<const Folder>& folder = files_[i].renamed_into()) {
                struct stat status {};
                fstat(folder->fd(), &status);
                folders.push_back({{status.st_dev, status.st_ino}, folder});
            }
            if (r.status != ExportResult::Status::written) {
                sync();
                committed.failed = r;
                return committed;
            }
            committed.done.push_back(r.name);
        }
        sync();
    }
    return committed;
}
