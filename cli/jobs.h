#pragma once

// The job runner: work on several files at once, its results said and used
// in the order of the files.

#include "arguments.h"

#include <cstddef>
#include <functional>
#include <string>

namespace cli {

// Runs work(i) for every i below count on up to `jobs` threads, and done(i)
// on this one in the order of i, each as soon as work(i) and every done()
// before it have finished; what work(i) said is said after done(i), which
// may take it back (work done again). done() returning
// false ends it: work not yet begun is left undone. No more than `window`
// pieces of work (by default `jobs`) run or wait to be done at a time, so
// that what they hold stays bounded; work that holds next to nothing once
// done may have a wider window, so that a slow piece keeps no thread idle;
// this thread then works too, between the done() calls, in place of one of
// the others, rather than being woken for each piece of work another thread
// finishes. With one job, work and done simply take turns here.
void in_order(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
              const std::function<bool(std::size_t, std::string& said)>& done,
              std::size_t window = 0);

// By default one job for each core the process may run on, as nproc counts
// them: under taskset or a container's CPU set that is fewer than the
// machine has.
unsigned jobs_for(const Arguments& a);

// Each file gets buffers of its own, freed when it is done. By default the C
// library hands a thread's freed memory back to the system at once (on a
// process with several threads that also interrupts every other core) and
// the next file takes the same pages again, each a page fault, which costs
// more than transforming a small file: over a thousand files of 50 KB they
// took two thirds of the time. Keeping what was freed, up to a bound, lets
// the next file reuse it; a large text still gets, and gives back, memory of
// its own.
void keep_freed_memory();

} // namespace cli
