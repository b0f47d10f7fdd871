// A hint that a large block is walked at random: where the system offers it, the
// block is backed by huge pages, so that the walk misses the address cache far
// less often. Only a hint: it changes no content and may do nothing.
#pragma once

#include <cstddef>

// Asks for huge pages under the whole pages inside [block, block + size).
void core_advise_huge_pages(void *block, size_t size);
