// Work over many indices that is usually quick (a stat each) and sometimes slow (a file read for its digest).
#pragma once

#include <cstddef>
#include <functional>

namespace kavro {

// Runs `work` for every index below `count`: on the calling thread alone while the indices prove quick, and shared
// with up to `width` threads in all once they have taken a couple of milliseconds, as many as the work left keeps busy
// at the pace seen so far. Starting a thread costs more than hundreds of stats on a busy machine; a helper only pays
// where files are read. `work` must be safe to run on
// several threads at once; each index runs exactly once, and this returns after the last.
void for_each_index(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& work);

}  // namespace kavro
