/*
 * Turns values handed in by the caller into plain text, reading no files and keeping no state.
 * Both command-line overloads end in the same quoting and masking path, which the report reuses
 * for its last section. The content section is built apart and is not part of the report's text.
 */
#include "core/report/diagnostics.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/redact.hpp"
#include "core/base/version.hpp"
#include "core/launch/command_line.hpp"
#include "core/launch/memory.hpp"

namespace kavro {

namespace {

template <class T>
std::string optional_form(const std::optional<T>& value) {
  // A set value of 4096 prints as "Some(4096)" and a missing one as "None", so unset stays
  // distinct from zero.
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

void append_part(std::string& out, std::string_view part) {
  if (part.find(' ') != std::string_view::npos)
    out += fmt::format("\"{}\"", part);
  else
    out.append(part);
}

}  // namespace

std::string quote_command_line(const std::filesystem::path& program, std::span<const std::string> args) {
  std::string line;
  append_part(line, program.native());
  for (const std::string& arg : args) {
    line += ' ';
    append_part(line, arg);
  }
  // Masking runs on the joined line, so an option and its value in the next argument are seen
  // together.
  return redact(line);
}

std::string quote_command_line(const LaunchCommand& command) {
  return quote_command_line(command.program, command.arguments);
}

std::string diagnostics_report(const SystemInfo& machine, const Instance& instance,
                               const std::optional<CrashReport>& crash, const LaunchCommand* command) {
  // Without a loader version the space before the closing parenthesis stays.
  std::string text = fmt::format(
      "Kavro Client {}\nOS: {}\nRAM: {} MB\nCPU threads: {}\nInstance: {} ({} {} {})\nMemory: {} MB, GC: {}\n",
      APP_VERSION, machine.os, machine.total_memory_mb, machine.cpu_threads, instance.name, instance.minecraft,
      loader_display_name(instance.loader), instance.loader_version.value_or(""), optional_form(instance.memory_mb),
      gc_display_name(instance.gc));
  if (crash) {
    text += fmt::format("\nExit code: {}\nSummary: {}\n", optional_form(crash->exit_code), crash->summary);
    if (!crash->suspects.empty()) text += fmt::format("Suspected mods: {}\n", fmt::join(crash->suspects, ", "));
    text += "\nLast log lines:\n";
    for (const std::string& line : crash->log_tail) {
      text += line;
      text += '\n';
    }
  }
  if (command) text += fmt::format("\nCommand: {}\n", quote_command_line(*command));
  // Masks the whole text, including the instance name, summary and log lines; the command passes
  // through masking a second time here.
  return redact(text);
}

std::string content_section(std::span<const ContentLine> items, std::span<const std::string> issues) {
  std::string text = "\nContent:\n";
  // An enabled, pinned item reads "  [x] Title 1.0 (provider) pinned"; with no items the heading
  // still stands.
  for (const ContentLine& item : items)
    text += fmt::format("  [{}] {} {} ({}){}\n", item.enabled ? "x" : " ", item.title, item.version_name, item.provider,
                        item.pinned ? " pinned" : "");
  for (const std::string& issue : issues) text += fmt::format("Issue: {}\n", issue);
  return text;
}

}  // namespace kavro
