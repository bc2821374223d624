// The fix plan: a way out of the problems find_issues reports. It disables the mods that cause a problem and
// removes surplus copies of a file; it never adds, downloads or updates anything.
#pragma once

#include "core/content/plan.hpp"

namespace kavro {

// Up to 16 passes of find_issues and their fixes over a copy of the lock, so that a disabled mod's dependants are
// disabled in the next pass; stops after a pass that changed nothing. Duplicate mod ids keep the member of the
// most preferred origin (companion, user, modpack, perf_stack, dependency; equal ones by position); duplicate
// files keep the first enabled copy and remove the later ones by position (local copies share one key).
// Companion mods are never disabled. Each fix adds one warning. Never fails.
Plan build_fix_plan(const ContentLock& lock);

}  // namespace kavro
