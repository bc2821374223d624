// Test variant only (kavro-window-test, never build/kavro): the end-to-end tests drive the running window through
// standard input, one JSON request per line, and read "kavro-test {…}" lines on standard output (answers, page
// calls, refused navigations). It is on only when KAVRO_TEST_CONTROL=1 is set; the page cannot reach it.
#pragma once

#include <chrono>

namespace kavro::shell {

class Shell;
class GtkEventSink;

void start_test_control(Shell& shell, GtkEventSink& events, std::chrono::steady_clock::time_point started);

}  // namespace kavro::shell
