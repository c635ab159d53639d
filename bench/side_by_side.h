#pragma once

#include <algorithm>
#include <vector>

// Ours and its floor, measured in the same rounds. Each round times both,
// taking turns at going first, which evens out what one leaves the other (a
// warm allocator, a cold cache); the first round only warms up. Reports the
// median of each, in whatever unit the timing function gives.
class SideBySide {
public:
    template <class Time, class Ours, class Floor> void round(Time time, Ours ours, Floor floor) {
        double o = 0;
        double f = 0;
        if (rounds++ % 2) {
            o = time(ours);
            f = time(floor);
        } else {
            f = time(floor);
            o = time(ours);
        }
        if (rounds > 1) {
            ours_times.push_back(o);
            floor_times.push_back(f);
        }
    }

    double ours() const { return median(ours_times); }
    double floor() const { return median(floor_times); }

private:
    static double median(std::vector<double> values) {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    int rounds = 0;
    std::vector<double> ours_times;
    std::vector<double> floor_times;
};
