// A figure's rounds: median and spread.
#pragma once

#include <algorithm>
#include <vector>

namespace ridbench {

// Each figure is worked out on demand from the values, which may be in any order, and is 0 when
// there are none.
struct Samples {
    std::vector<double> values;
    double median() const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // An even count averages the middle pair: 4, 1, 3, 2 gives 2.5.
        return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
    }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

} // namespace ridbench
