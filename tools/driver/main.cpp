// kavro-driver: the same start-up, AppState and dispatcher as the program, without a window.
//
//   kavro-driver              JSON lines: {"id":N,"cmd":"NAME","args":{...}} in; answers and events out
//   kavro-driver --serve DIR  serves the page files of DIR with the HTTP bridge on 127.0.0.1
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/driver/driver.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--serve") {
      if (i + 1 >= args.size()) {
        std::fputs("usage: kavro-driver [--serve DIR]\n", stderr);
        return 2;
      }
      return kavro::driver::run_serve(args, args[i + 1]);
    }
  }
  return kavro::driver::run_stdio(args);
}
