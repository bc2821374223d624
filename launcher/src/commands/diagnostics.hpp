// The page's diagnostics commands: log files, the last crash (show, analyse again, dismiss), the diagnostics text
// and the benchmark results; and the page forms of the records they answer with.
#pragma once

#include <vector>

#include "launcher/src/bridge/raw_json.hpp"

namespace kavro {

class CommandTable;
struct BenchResult;
struct CrashReport;
struct LogFileEntry;

// The page form of a crash report: the record's keys in their order, compact. The "game" event's exit carries it
// too.
RawJson crash_report_page_json(const CrashReport& report);
// The page form of the log file list: a compact JSON array.
RawJson log_files_page_json(const std::vector<LogFileEntry>& entries);
// The page form of the benchmark results: a compact JSON array.
RawJson bench_results_page_json(const std::vector<BenchResult>& results);

// log_files, read_log, last_crash, crash_analyze, crash_dismiss, diagnostics, benchmark_results, benchmark_delete.
void register_diagnostics_commands(CommandTable& table);

}  // namespace kavro
