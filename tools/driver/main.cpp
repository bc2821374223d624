// kavro-driver: the same start-up, AppState and dispatcher as the program, without a window. KAVRO_HOME chooses the
// home folder; a set-up failure prints "Failed to setup app: ..." to standard error and exits 1.
//
// kavro-driver [--page=ID]
//   Standard input, one JSON object per line: {"id":N,"cmd":"NAME","args":{...}} (id: any JSON value, echoed;
//   args may be left out). Standard output, one JSON object per line, in the order the page would see them:
//     {"id":N,"ok":true,"result":...}      the command's answer
//     {"id":N,"ok":false,"error":...}      its rejection: an ErrorPayload object, or a text (unknown command,
//                                          invalid args, ...) exactly as the page would receive it
//     {"event":"NAME","payload":...}       every event
//   A line that is not a request is answered {"id":ID,"ok":false,"error":"<reader message>"}, ID being the first
//   "id" member read before the line went wrong (null when none was). Commands named
//   "shell.*" (the window's own operations) are answered with null. At the end of input the driver waits for the
//   running tasks and async commands to finish, writes what they sent, and exits 0.
//
// kavro-driver --serve DIR
//   Serves the page files of DIR and the bridge of launcher/ui/BRIDGE.md on 127.0.0.1 with a random token. The
//   first output line is {"port":P,"token":"T","url":"http://127.0.0.1:P/index.html?token=T"}; each "shell.*"
//   call the page makes is printed as {"shell":"NAME","args":{...}}. Ends when standard input closes (then waits
//   for running tasks) and exits 0.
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
