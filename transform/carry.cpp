#include "carry.h"

#include <algorithm>
#include <numeric>
#include <vector>

void carry_places(std::u16string_view before, std::u16string_view after,
                  std::span<std::size_t> places) {
    // One walk through both texts, handing out places in increasing order;
    // it stops at the last place asked for, which on a long text is often
    // near its start.
    std::vector<std::size_t> order(places.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return places[a] < places[b]; });
    std::size_t i = 0;
    std::size_t j = 0;
    for (const std::size_t k : order) {
        const std::size_t target = std::min(places[k], before.size());
        while (i < target) {
            if (j < after.size() && before[i] == after[j]) {
                ++i;
                ++j;
            } else if (j < after.size() && after[j] == u' ') {
                ++j;
            } else if (before[i] == u' ') {
                ++i;
            } else {
                break; // not the same text but for blanks
            }
        }
        places[k] = j;
    }
}
