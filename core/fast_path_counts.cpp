/*
 * Keeps the process-wide counts and zeroes them by assigning a fresh record.
 */
#include "core/fast_path_counts.h"

FastPathCounts g_fast_path_counts;

void fast_path_counts_reset() { g_fast_path_counts = FastPathCounts{}; }
