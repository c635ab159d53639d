#include "temporary_files.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : ending_signals)
        sigaddset(&set, signal);
    return set;
}

// A handler may only read memory and call async-signal-safe functions, so
// the names sit in slots it can walk without a lock: each slot holds a name
// copied with malloc outside the handler, or nothing. The slots come in
// levels, each twice the size of the one before, made as the earlier ones
// fill and never given back: a slot once made stays where the handler finds
// it, and no number of files outruns the table.
struct Slot {
    std::atomic<char*> path{nullptr};
};
constexpr std::size_t first_level = 256;
constexpr int level_count = 40; // 2^48 slots: more names than memory holds
constinit std::atomic<Slot*> levels[level_count] = {};
constinit std::atomic<int> levels_made{0};

// What the handler puts in a slot whose name it removes: the thread that
// registered the name then leaves the copy alone, which the handler may
// still be reading.
char* const claimed = reinterpret_cast<char*>(1);

std::size_t capacity(int made) {
    return first_level * ((std::size_t{1} << made) - 1);
}

Slot& slot_at(std::size_t index) {
    const int level = std::bit_width(index / first_level + 1) - 1;
    return levels[level].load(std::memory_order_acquire)[index - capacity(level)];
}

// Where the search for a free slot begins: just after the last one taken,
// which is nearly always free, as slots are given back in about the order
// they were taken.
std::atomic<std::size_t> next_slot{0};

bool add_level(int level) {
    if (level >= level_count)
        return false;
    Slot* fresh = new (std::nothrow) Slot[first_level << level];
    if (!fresh)
        return false;
    Slot* expected = nullptr;
    if (!levels[level].compare_exchange_strong(expected, fresh))
        delete[] fresh; // another thread made it first
    int made = levels_made.load();
    while (made < level + 1 && !levels_made.compare_exchange_weak(made, level + 1)) {
    }
    return true;
}

// Each name is kept with the folder it is in, a descriptor the handler
// removes it through: the folder's path may lead elsewhere by then.
long remember(int folder, const std::string& name) {
    char* copy = static_cast<char*>(std::malloc(sizeof folder + name.size() + 1));
    if (!copy)
        return -1;
    std::memcpy(copy, &folder, sizeof folder);
    std::memcpy(copy + sizeof folder, name.c_str(), name.size() + 1);
    for (;;) {
        const int made = levels_made.load(std::memory_order_acquire);
        const std::size_t count = capacity(made);
        std::size_t i = count == 0 ? 0 : next_slot.load(std::memory_order_relaxed) % count;
        for (std::size_t n = 0; n < count; ++n, i = i + 1 == count ? 0 : i + 1) {
            Slot& slot = slot_at(i);
            char* expected = nullptr;
            if (slot.path.load(std::memory_order_relaxed) == nullptr &&
                slot.path.compare_exchange_strong(expected, copy)) {
                next_slot.store(i + 1, std::memory_order_relaxed);
                return static_cast<long>(i);
            }
        }
        if (!add_level(made)) {
            std::free(copy);
            errno = ENOMEM;
            return -1;
        }
    }
}

// Set by the first signal that ends the process: no new temporary file is
// made after it.
std::atomic<bool> ending{false};
// Threads between registering a name and knowing whether its file was made.
// The handler waits for them, so a file made just then is removed too. Such
// a thread keeps the signals from itself meanwhile, so the handler never
// waits for the thread it interrupted.
std::atomic<int> creating{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<char*>::is_always_lock_free && std::atomic<Slot*>::is_always_lock_free);

void remove_all() {
    ending.store(true);
    while (creating.load() != 0) {
    }
    for (int level = 0; level < level_count; ++level) {
        Slot* slots = levels[level].load(std::memory_order_acquire);
        if (!slots)
            break;
        for (std::size_t i = 0; i < first_level << level; ++i) {
            char* path = slots[i].path.load();
            if (path && path != claimed && slots[i].path.compare_exchange_strong(path, claimed)) {
                int folder;
                std::memcpy(&folder, path, sizeof folder);
                unlinkat(folder, path + sizeof folder, 0);
            }
        }
    }
}

// Ends the process of the signal as it would have ended without a handler,
// leaving no temporary file behind.
void remove_temporaries_and_end(int signal) {
    const int saved = errno;
    remove_all();
    errno = saved;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // In the handler the signal is blocked until it returns, and then ends
    // the process; elsewhere it does so at once.
    raise(signal);
}

// While files replaced together take their names, a signal waits until the
// last one has: it must not leave some of them replaced and others not.
std::atomic<bool> holding_signals{false};
std::atomic<int> held_signal{0};

void on_signal(int signal) {
    if (holding_signals.load()) {
        held_signal.store(signal);
        return;
    }
    remove_temporaries_and_end(signal);
}

} // namespace

// Set in a thread that keeps the signals from itself for good: it need not
// keep them again for a moment.
thread_local bool signals_kept = false;

int create_temporary_file(const std::string& path, int flags, mode_t mode, long& ticket) {
    return create_temporary_file_in(AT_FDCWD, path, flags, mode, ticket);
}

int create_temporary_file_in(int folder, const std::string& name, int flags, mode_t mode,
                             long& ticket) {
    ticket = -1;
    const sigset_t set = ending_set();
    sigset_t old;
    if (!signals_kept)
        pthread_sigmask(SIG_BLOCK, &set, &old);
    creating.fetch_add(1);
    int fd = -1;
    int error = EINTR;
    if (!ending.load()) {
        ticket = remember(folder, name);
        error = errno;
        if (ticket >= 0) {
            fd = openat(folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
            error = errno;
            if (fd < 0)
                forget_temporary(std::exchange(ticket, -1));
        }
    }
    creating.fetch_sub(1);
    if (!signals_kept)
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0)
        errno = error;
    return fd;
}

int create_temporary_beside(int folder, const std::string& prefix, mode_t mode, std::string& name,
                            long& ticket) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once in each thread: seeding costs more than the names, and the
    // command line makes a thousand of them for a thousand files.
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + ".tovrel-";
        for (int i = 0; i < 8; ++i)
            name += letters[pick(random)];
        const int fd = create_temporary_file_in(folder, name, O_RDWR | O_CLOEXEC, mode, ticket);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void forget_temporary(long ticket) {
    if (ticket < 0)
        return;
    char* path = slot_at(static_cast<std::size_t>(ticket)).path.exchange(nullptr);
    if (path != claimed)
        std::free(path);
}

void remove_temporary_files_on_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    // One handler at a time: the handler that ends the process finishes
    // before another could start.
    action.sa_mask = ending_set();
    for (const int signal : ending_signals) {
        struct sigaction old {};
        // A signal the process was started ignoring stays ignored.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

void keep_signals_from_this_thread() {
    const sigset_t set = ending_set();
    signals_kept = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

SignalsHeld::SignalsHeld() {
    holding_signals.store(true);
}

SignalsHeld::~SignalsHeld() {
    holding_signals.store(false);
    if (const int signal = held_signal.exchange(0); signal != 0)
        remove_temporaries_and_end(signal);
}
