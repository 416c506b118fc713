// The benchmark families of the suite and the grid of the growth table, shared by the files
// that register them and the reporter that summarises them.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

void RegisterBltBenchmarks();
void RegisterModeSetBenchmarks();
void RegisterImageBenchmarks();

// Rectangle sizes of the growth table, from one pixel up to the whole largest mode.
inline const std::vector<int64_t> GROWTH_WIDTHS = {1, 16, 160, 1280};
inline const std::vector<int64_t> GROWTH_HEIGHTS = {1, 16, 128, 1024};

}  // namespace bench
