// bphost: a host for the B and B+ transfer protocol, on one end of a serial
// line, serving one directory (see --help).
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tools/bphost/host.h"
#include "tools/bphost/line.h"
#include "tools/bphost/options.h"
#include "tools/bphost/summary.h"

namespace {

// What can be checked before the line is touched: the directory, and the
// files the remote is to download.
std::string check_files(const bphost::Options& options) {
  std::error_code error;
  if (!std::filesystem::is_directory(options.dir, error)) return options.dir + " is not a directory";
  for (const bphost::Step& step : options.steps) {
    if (step.kind != bphost::Step::Kind::download) continue;
    const auto path = std::filesystem::path(options.dir) / step.file;
    if (!std::filesystem::is_regular_file(path, error) || !std::ifstream(path))
      return "cannot read " + path.string();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  bphost::Options options;
  try {
    options = bphost::parse_options(argc, argv);
  } catch (const bphost::UsageError& e) {
    std::fprintf(stderr, "bphost: %s\nTry 'bphost --help'.\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(bphost::kUsage, stdout);
    return 0;
  }

  bphost::Summary summary;
  for (std::size_t i = 0; i < options.steps.size(); ++i) {
    bphost::StepRecord record;
    record.number = static_cast<int>(i + 1);
    record.step = options.steps[i];
    summary.steps.push_back(record);
  }
  summary.setup_error = check_files(options);
  if (summary.setup_error.empty()) {
    bphost::Line::catch_stop_signals();
    try {
      bphost::Line line(bphost::device_path(options.line), options.speed);
      bphost::Host host(options, line, summary);
      try {
        host.run();
      } catch (const bphost::Stopped& s) {
        summary.stopped_by = s.signal;
      }
      summary.bytes_sent = line.bytes_sent();
      summary.bytes_received = line.bytes_received();
    } catch (const bphost::LineError& e) {
      summary.setup_error = e.what();
    }
  }

  summary.write_human(std::cout);
  std::cout.flush();
  if (!options.summary.empty()) {
    std::ofstream out(options.summary, std::ios::trunc);
    summary.write_machine(out);
    if (!out.flush()) std::fprintf(stderr, "bphost: cannot write the summary to %s\n", options.summary.c_str());
  }
  if (summary.stopped_by != 0) {
    // Ended as the signal would end it, now that the line is given back.
    ::signal(summary.stopped_by, SIG_DFL);
    ::raise(summary.stopped_by);
  }
  return summary.exit_status();
}
