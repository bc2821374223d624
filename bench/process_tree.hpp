// The process tree as /proc shows it, for the whole-process window benchmarks. Reads only; a process that ends
// while it is read is left out.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kavro::bench {

// Every process: its parent and its command name (cut at 15 characters by the kernel).
inline std::map<pid_t, std::pair<pid_t, std::string>> process_table() {
  std::map<pid_t, std::pair<pid_t, std::string>> table;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    pid_t parent = 0;
    char state = 0;
    std::sscanf(text.c_str() + close + 2, "%c %d", &state, &parent);
    table[std::stoi(name)] = {parent, text.substr(open + 1, close - open - 1)};
  }
  return table;
}

// The direct children of a process with their command names.
inline std::map<pid_t, std::string> children_of(pid_t parent) {
  std::map<pid_t, std::string> children;
  for (const auto& [pid, entry] : process_table())
    if (entry.first == parent) children[pid] = entry.second;
  return children;
}

// Every process below the root, children before their own children, with command names.
inline std::vector<std::pair<pid_t, std::string>> descendants(pid_t root) {
  const auto table = process_table();
  std::vector<std::pair<pid_t, std::string>> found;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& [pid, entry] : table)
      if (entry.first == parent) {
        found.emplace_back(pid, entry.second);
        parents.push_back(pid);
      }
  }
  return found;
}

}  // namespace kavro::bench
