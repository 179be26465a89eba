#pragma once

#include <algorithm>

// The median of a set of timings or rates (the mean of the middle two for an
// even count); 0 for an empty set.
template <typename Container>
double median(Container values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? double(values[n / 2]) : (double(values[n / 2 - 1]) + double(values[n / 2])) / 2;
}
