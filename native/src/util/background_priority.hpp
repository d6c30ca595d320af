#pragma once

namespace corvana {

// Lowers the calling thread's CPU and disk priority, for work that must never
// stand in the way of the user's (start-up sweeps and checks). Best effort.
void lower_this_thread_priority();

}  // namespace corvana
