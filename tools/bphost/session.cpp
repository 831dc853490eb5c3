// The session: identification, then the steps in order, each transfer
// opened with ENQ and the + exchange and closed with the menu text.
#include "tools/bphost/host.h"

namespace bphost {

Host::Host(const Options& options, Line& line, Summary& summary)
    : options_(options), line_(line), summary_(summary), faults_(options.faults, options.seed) {
  default_escapes();
}

void Host::run() {
  try {
    if (options_.start_delay > 0) pause(options_.start_delay);
    if (options_.identify) identify();
    for (StepRecord& record : summary_.steps) {
      run_step(record);
      // A remote that does not answer ENQ cannot take the next transfer.
      if (record.step.transfer() && !link_ready_) break;
    }
    step_ = nullptr;
    line_.drain();
  } catch (const GoneSilent&) {
    bool after = false;
    for (StepRecord& record : summary_.steps) {
      if (after) record.result = "skipped";
      after = after || &record == step_;
    }
  } catch (const Stopped&) {
    if (step_) fail_step("stopped");
    summary_.take_fault_counts(faults_);
    throw;
  }
  summary_.take_fault_counts(faults_);
}

void Host::run_step(StepRecord& record) {
  step_ = &record;
  record.result = "failed";
  switch (record.step.kind) {
    case Step::Kind::text:
      send_text(record.step.text);
      record.result = "done";
      return;
    case Step::Kind::pause:
      pause(record.step.seconds);
      record.result = "done";
      return;
    case Step::Kind::download:
    case Step::Kind::upload:
      break;
  }
  if (options_.enq_each || !link_ready_) {
    link_ready_ = false;
    if (!reset_link()) return;
  }
  // A remote that went back to its terminal and took an ENQ as a reset is
  // led through the transfer again, unless data had moved already.
  for (int attempt = 1;; ++attempt) {
    try {
      run_transfer(record);
      break;
    } catch (const RemoteReset&) {
      link_reset();
      if (record.packets > 0 || attempt > 3) {
        fail_step("the remote reset the link in the middle of the transfer");
        break;
      }
      StepRecord fresh;
      fresh.number = record.number;
      fresh.step = record.step;
      fresh.result = "failed";
      record = fresh;
    }
  }
  send_text(options_.menu_text);
}

void Host::run_transfer(StepRecord& record) {
  data_phase_ = false;
  // Every run begins with the checksum; what else was agreed stays.
  check_ = CheckKind::checksum;
  decoder_.set_check(check_);
  const bool ready = options_.plain || exchange_parameters();
  record.check = check_ == CheckKind::crc ? "crc" : "checksum";
  record.window = window_;
  record.block = block_size_;
  record.remote_window = remote_window_;
  if (!ready) return;
  if (record.step.kind == Step::Kind::download) download(record);
  else upload(record);
  data_phase_ = false;
  if (record.result == "done" && record.step.kind == Step::Kind::download)
    record.moved = record.size - record.offset;
}

void Host::pause(double seconds) {
  const auto until = after_seconds(seconds);
  while (line_.read(until)) ++summary_.line.stray_bytes;
}

void Host::send_text(const std::string& text) {
  if (!text.empty()) send_bytes(Bytes(text.begin(), text.end()), "text");
}

}  // namespace bphost
