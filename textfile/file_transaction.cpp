#include "file_transaction.h"

#include <algorithm>

ExportResult FileTransaction::reserve() {
    for (StagedFile& file : files_)
        if (ExportResult r = file.reserve(); r.status != ExportResult::Status::written)
            return r;
    return {};
}

FileTransaction::Committed FileTransaction::commit(const SyncFolders& sync_folders) {
    std::vector<std::string> folders;
    const auto sync = [&] {
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        sync_folders(folders);
        folders.clear();
    };
    Committed committed;
    held_.emplace();
    for (const bool rewriting : {false, true}) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (unchanged_[i] || files_[i].rewrites_in_place() != rewriting)
                continue;
            const ExportResult r = files_[i].commit(StagedFile::FolderSync::by_caller);
            if (const std::optional<std::string>& folder = files_[i].renamed_into())
                folders.push_back(*folder);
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
