// MemoryBudget: bytes that several threads' holdings share, against a cap.
// A holder reserves a growth before it makes it and gives its bytes back when
// it lets them go, so what they hold together never passes `limit`.
#pragma once

#include <atomic>
#include <cstdint>

struct MemoryBudget {
    std::atomic<int64_t> held{0};
    std::atomic<int64_t> peak{0};     // the most held at once
    std::atomic<uint64_t> refused{0}; // reservations refused
    int64_t limit = 0;
};

// Takes `bytes` more; false (nothing taken) when they would pass the limit.
// A null budget takes everything.
bool memory_budget_reserve(MemoryBudget *budget, int64_t bytes);
// Gives back `bytes` reserved earlier; a null budget ignores it.
void memory_budget_give_back(MemoryBudget *budget, int64_t bytes);
