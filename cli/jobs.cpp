#include "jobs.h"

#include "messages.h"
#include "temporary_files.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

namespace cli {

void in_order(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
              const std::function<bool(std::size_t, std::string& said)>& done, std::size_t window) {
    window = std::max<std::size_t>(window, jobs);
    if (jobs <= 1 || count <= 1) {
        std::string nothing;
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
            if (!done(i, nothing))
                return;
        }
        return;
    }
    std::mutex lock;
    std::condition_variable changed; // for the workers
    std::condition_variable ready;   // for the one that says what they said
    std::vector<std::string> sayings(count);
    std::vector<char> finished(count, 0);
    std::size_t next = 0;    // the next work to begin
    std::size_t emitted = 0; // done() has run for everything before it
    bool stop = false;
    // Takes the next work and does it with the lock let go meanwhile.
    const auto take_next = [&](std::unique_lock<std::mutex>& held) {
        const std::size_t i = next++;
        held.unlock();
        said = &sayings[i];
        work(i);
        said = nullptr;
        held.lock();
        finished[i] = 1;
        return i;
    };
    const auto worker = [&] {
        // A signal is handled in this thread, never in the middle of a
        // worker making a file.
        keep_signals_from_this_thread();
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] { return stop || next >= count || next < emitted + window; });
            if (stop || next >= count)
                return;
            const std::size_t i = take_next(held);
            // The thread that says them waits only for the next in order:
            // waking it for every other one costs a switch each time.
            if (i == emitted)
                ready.notify_one();
        }
    };
    const bool helps = window > jobs;
    std::vector<std::thread> threads;
    for (unsigned t = helps ? 1 : 0; t < std::min<std::size_t>(jobs, count); ++t)
        threads.emplace_back(worker);
    for (std::size_t i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> held(lock);
            while (finished[i] == 0) {
                if (helps && !stop && next < count && next < emitted + window)
                    take_next(held);
                else
                    ready.wait(held);
            }
        }
        const bool more = done(i, sayings[i]);
        int ignored = 0;
        write_all(STDERR_FILENO, sayings[i], ignored);
        std::lock_guard<std::mutex> held(lock);
        emitted = i + 1;
        if (!more)
            stop = true;
        changed.notify_all();
        if (!more)
            break;
    }
    for (std::thread& t : threads)
        t.join();
}

unsigned jobs_for(const Arguments& a) {
    if (a.jobs != 0)
        return a.jobs;
    cpu_set_t cores;
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
    return std::max(1u, std::thread::hardware_concurrency());
}

void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

} // namespace cli
