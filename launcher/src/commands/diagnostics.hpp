// The page's diagnostics commands: log files, the last crash (show, analyse again, dismiss), the diagnostics text
// and the benchmark results.
#pragma once

namespace kavro {

class CommandTable;

// log_files, read_log, last_crash, crash_analyze, crash_dismiss, diagnostics, benchmark_results, benchmark_delete.
void register_diagnostics_commands(CommandTable& table);

}  // namespace kavro
