#include "walk.h"

#include "decode.h"
#include "folder.h"
#include "jobs.h"
#include "read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

const std::vector<std::string> default_includes = {"*.txt", "*.srt", "*.ass", "*.ssa", "*.vtt",
                                                   "*.lrc", "*.md",  "*.csv", "*.tsv", "*.log"};

namespace fs = std::filesystem;

namespace {

bool read_all(int fd, std::string& out, int& error) {
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0)
            return true;
        out.append(block, static_cast<std::size_t>(n));
    }
}

// How wide a character's code unit is in the files read: a NUL in UTF-16
// is a unit of two zero bytes, not one zero byte.
std::size_t unit_width(std::string_view from) {
    std::string name;
    for (const char c : from)
        if (c != '-' && c != '_')
            name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (name.starts_with("UTF16") || name.starts_with("UCS2"))
        return 2;
    if (name.starts_with("UTF32") || name.starts_with("UCS4"))
        return 4;
    return 1;
}

enum class Probe { text, holds_nul, link, unreadable };

constexpr std::string_view a_link = "a link, which -r follows only when it is named itself";

// Whether a file holds a NUL character, the mark of a file that is no text
// (an image, a program) whatever its name says. `unmarked`: UTF-16 without a
// byte-order mark is told by the detector, as the file is when it is read:
// --from auto reads it, and without --from it is refused, as Big5 is, with a
// message that names UTF-16; it is not skipped as holding NUL bytes.
Probe probe(const Folder& folder, const std::string& name, std::size_t width, bool detect_utf16,
            bool unmarked, int& error) {
    // Not through a link: one may have taken the file's name since the
    // folder was read.
    const int fd = open_entry(folder.fd(), name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return error == ELOOP ? Probe::link : Probe::unreadable;
    }
    char block[1 << 16];
    std::uint64_t offset = 0;
    bool unit_zero = true;
    Probe result = Probe::text;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            result = Probe::unreadable;
            break;
        }
        if (n == 0)
            break;
        const std::size_t count = static_cast<std::size_t>(n);
        // Without --from, UTF-16 is known by its byte-order mark, as when
        // the file is read.
        if (offset == 0 && detect_utf16 && count >= 2 &&
            ((block[0] == '\xff' && block[1] == '\xfe') ||
             (block[0] == '\xfe' && block[1] == '\xff')))
            width = 2;
        if (offset == 0 && unmarked && width == 1 && std::memchr(block, 0, count)) {
            const std::string found =
                textfile::detect_encoding(std::string_view(block, count), false).encoding;
            if (found == "UTF-16LE" || found == "UTF-16BE")
                width = 2;
        }
        if (width == 1) {
            if (std::memchr(block, 0, count)) {
                result = Probe::holds_nul;
                break;
            }
        } else {
            for (std::size_t i = 0; i < count; ++i, ++offset) {
                if (offset % width == 0)
                    unit_zero = true;
                unit_zero = unit_zero && block[i] == 0;
                if (offset % width == width - 1 && unit_zero) {
                    result = Probe::holds_nul;
                    break;
                }
            }
            if (result != Probe::text)
                break;
            continue;
        }
        offset += count;
    }
    ::close(fd);
    return result;
}

class Walk {
public:
    Walk(const Arguments& a, const std::function<void(std::string_view)>& tell)
        : a_(a), tell_(tell), includes_(a.includes.empty() ? default_includes : a.includes),
          width_(unit_width(a.from)) {}

    // The files under a folder, sorted, each with the folder it is in, held
    // open; false on a folder that cannot be read.
    bool folder(const std::string& root, FoundFiles& files, FoundFiles& failure) {
        std::vector<Found> found;
        bool walked = false;
        if (const std::shared_ptr<const Folder> opened = Folder::open(root))
            walked = walk(root, opened, failure);
        else
            failure = cannot_read(root, errno);
        if (!settle(found, failure) || !walked)
            return false;
        std::sort(found.begin(), found.end(),
                  [](const Found& a, const Found& b) { return a.path < b.path; });
        for (Found& file : found) {
            files.files.push_back(std::move(file.path));
            files.folders.push_back(std::move(file.folder));
        }
        return true;
    }

    std::size_t folders_opened() const { return folders_opened_; }

    void summary() const {
        if (!a_.verbose)
            return;
        tell_(std::to_string(taken_) + (taken_ == 1 ? " file" : " files") +
              " taken from folders; skipped " + std::to_string(hidden_) + " hidden, " +
              std::to_string(nul_) + " holding NUL bytes, " + std::to_string(unmatched_) +
              " not matched by --include, " + std::to_string(other_) + " not regular files.");
    }

private:
    // What the walk met, in its order: a file skipped by its name or type,
    // said at once, or one whose bytes are looked at (probed) by the jobs,
    // side by side, and then taken or skipped in its turn.
    struct Step {
        std::string path;
        std::shared_ptr<const Folder> folder; // where it was found, held open
        std::string name;                     // its name there
        std::string_view why;                 // skipped for this, unless probed
        std::size_t* count = nullptr;
        Probe probed = Probe::text;
        int error = 0;
    };

    struct Found {
        std::string path;
        std::shared_ptr<const Folder> folder;
    };

    void skip(const std::string& path, std::string_view why, std::size_t& count) {
        steps_.push_back({path, {}, {}, why, &count});
    }

    static FoundFiles cannot_read(const std::string& folder, int error) {
        return {exit_unreadable,
                "Cannot read the folder " + folder + ": " + textfile::system_reason(error) + ".",
                {},
                {},
                {}};
    }

    void say_skipped(const std::string& path, std::string_view why, std::size_t& count) {
        ++count;
        if (a_.verbose)
            tell_("Skipped " + path + ": " + std::string(why) + ".");
    }

    // Probes the files met so far and says what became of each, in order;
    // false at the first that cannot be read.
    bool settle(std::vector<Found>& found, FoundFiles& failure) {
        bool read = true;
        const bool detect = a_.from.empty() || a_.from == "auto";
        in_order(
            steps_.size(), jobs_for(a_),
            [&](std::size_t i) {
                Step& step = steps_[i];
                if (!step.count)
                    step.probed = probe(*step.folder, step.name, width_, detect, detect, step.error);
            },
            [&](std::size_t i, std::string&) {
                const Step& step = steps_[i];
                if (step.count) {
                    say_skipped(step.path, step.why, *step.count);
                    return true;
                }
                switch (step.probed) {
                case Probe::holds_nul:
                    say_skipped(step.path, "it holds NUL bytes", nul_);
                    return true;
                case Probe::link:
                    say_skipped(step.path, a_link, other_);
                    return true;
                case Probe::unreadable:
                    failure = {exit_unreadable,
                               "Cannot read " + step.path + ": " +
                                   textfile::system_reason(step.error) + ".",
                               {},
                               {},
                               {}};
                    read = false;
                    return false;
                case Probe::text:
                    break;
                }
                ++taken_;
                found.push_back({step.path, step.folder});
                return true;
            },
            steps_.size());
        steps_.clear();
        return read;
    }

    bool matches(const std::string& name) const {
        return std::any_of(includes_.begin(), includes_.end(), [&](const std::string& glob) {
            return ::fnmatch(glob.c_str(), name.c_str(), 0) == 0;
        });
    }

    // Every folder is opened in the one above it, never through a link, and
    // each file found is reached through its folder from then on: a folder
    // swapped for a link after the walk went by may lead anywhere.
    bool walk(const std::string& path, const std::shared_ptr<const Folder>& folder,
              FoundFiles& failure) {
        ++folders_opened_;
        const int listing = ::fcntl(folder->fd(), F_DUPFD_CLOEXEC, 0);
        DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!entries) {
            failure = cannot_read(path, errno);
            if (listing >= 0)
                ::close(listing);
            return false;
        }
        const std::unique_ptr<DIR, int (*)(DIR*)> closed(entries, ::closedir);
        ::rewinddir(entries);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(entries);
            if (!entry) {
                if (errno == 0)
                    return true;
                failure = cannot_read(path, errno);
                return false;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string file = (fs::path(path) / name).string();
            if (name.starts_with('.')) {
                skip(file, "hidden", hidden_);
                continue;
            }
            struct stat own {
            }, status{};
            if (::fstatat(folder->fd(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since the folder was read
            const bool link = S_ISLNK(own.st_mode);
            const bool exists = !link || ::fstatat(folder->fd(), name.c_str(), &status, 0) == 0;
            if (!link)
                status = own;
            if (exists && S_ISDIR(status.st_mode)) {
                // A link to a folder may lead back up: only the folder's own
                // are walked, as find does.
                if (link) {
                    skip(file, "a link to a folder", other_);
                    continue;
                }
                const std::shared_ptr<const Folder> inside = folder->open_inside(name);
                if (!inside) {
                    failure = cannot_read(file, errno);
                    return false;
                }
                if (!walk(file, inside, failure))
                    return false;
                continue;
            }
            if (!exists || !S_ISREG(status.st_mode)) {
                skip(file, link && !exists ? "a link to nothing" : "not a regular file", other_);
                continue;
            }
            // A link met in a folder may lead out of it, to a file the
            // person who named the folder never meant (grep -r does not
            // follow it either); a link named on the command line is.
            if (link) {
                skip(file, a_link, other_);
                continue;
            }
            if (!matches(name)) {
                skip(file, "not matched by --include", unmatched_);
                continue;
            }
            steps_.push_back({file, folder, name, {}, nullptr});
        }
    }

    const Arguments& a_;
    const std::function<void(std::string_view)>& tell_;
    const std::vector<std::string>& includes_;
    std::size_t width_;
    std::size_t taken_ = 0, hidden_ = 0, nul_ = 0, unmatched_ = 0, other_ = 0;
    std::size_t folders_opened_ = 0;
    std::vector<Step> steps_;
};

// The names --files0-from gives, each ended by a NUL byte (the last may end
// without one).
bool names_from(const std::string& source, std::vector<std::string>& names, FoundFiles& failure) {
    const bool standard_input = source == "-";
    const std::string shown = standard_input ? "standard input" : source;
    int fd = STDIN_FILENO;
    if (!standard_input) {
        textfile::Opened opened = textfile::open_for_reading(source);
        if (opened.status != textfile::ReadResult::Status::read) {
            failure = {exit_unreadable, opened.error, {}, {}, {}};
            return false;
        }
        fd = opened.fd;
    }
    std::string list;
    int error = 0;
    const bool read = read_all(fd, list, error);
    if (!standard_input)
        ::close(fd);
    if (!read) {
        failure = {exit_unreadable, textfile::read_error_message(shown, error), {}, {}, {}};
        return false;
    }
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = std::min(list.find('\0', start), list.size());
        if (end == start) {
            failure = {exit_usage,
                       "--files0-from: name " + std::to_string(names.size() + 1) + " in " + shown +
                           " is empty.",
                       {},
                       {},
                       {}};
            return false;
        }
        std::string name = list.substr(start, end - start);
        // A name in the list is a file's, never standard input.
        names.push_back(name == "-" ? "./-" : name);
        start = end + 1;
    }
    return true;
}

// Every input stays open until the last is done (--in-place also holds a
// new file for each), and a folder may hold more files than the usual soft
// limit of descriptors; the hard limit is as far as a user may raise it.
void make_room_for(std::size_t files, std::size_t folders) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = static_cast<rlim_t>(3 * files + folders + 64);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

FoundFiles find_files(const Arguments& a, const std::function<void(std::string_view)>& tell) {
    FoundFiles result;
    std::vector<std::string> named = a.files;
    if (!a.files0_from.empty() && !names_from(a.files0_from, named, result))
        return result;
    if (named.empty() && a.files0_from.empty())
        named.push_back("-");
    Walk walk(a, tell);
    bool walked = false;
    for (const std::string& name : named) {
        std::error_code ec;
        if (a.recursive && name != "-" && fs::is_directory(name, ec)) {
            walked = true;
            if (!walk.folder(name, result, result))
                return result;
            result.in_folder.resize(result.files.size(), 1);
        } else {
            result.files.push_back(name);
            result.in_folder.push_back(0);
            result.folders.emplace_back();
        }
    }
    if (walked)
        walk.summary();
    make_room_for(result.files.size(), walk.folders_opened());
    return result;
}

std::optional<std::string> same_file_twice(const std::vector<std::string>& names,
                                           const std::vector<FileId>& ids) {
    // The same file by two names would be rewritten twice, the second time
    // from what the first left. Two names can reach the same path only
    // through the same file, so only names that share one are followed
    // through every folder of their paths, which costs a call to the system
    // for each; a name that could not be opened is compared by its path.
    std::vector<std::pair<FileId, std::size_t>> files;
    for (std::size_t i = 0; i < names.size(); ++i)
        files.push_back({ids[i], i});
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool alone = (i == 0 || files[i - 1].first != files[i].first) &&
                           (i + 1 == files.size() || files[i + 1].first != files[i].first);
        if (alone && files[i].first != FileId{0, 0})
            continue;
        const std::string& file = names[files[i].second];
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(file, ec);
        seen.emplace_back(ec ? file : canonical.string(), file);
    }
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 1; i < seen.size(); ++i)
        if (seen[i].first == seen[i - 1].first)
            return "--in-place is given the same file twice: " + seen[i - 1].second + " and " +
                   seen[i].second + ".";
    return std::nullopt;
}

} // namespace cli
