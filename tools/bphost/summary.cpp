/*
 * Boils the records gathered during a session down to one verdict, an exit status and two reports,
 * one for people and one for programs. The verdict is worked out afresh from the current fields at
 * each call, and the exit status and both writers use it, so they agree as long as nothing changes
 * between the calls. The fault counts are a copy, which Host::run takes when the session ends or
 * is stopped; both writers read that copy, so it must be taken before they run.
 */
#include "tools/bphost/summary.h"

#include "tools/bphost/text.h"

namespace bphost {

// Clearing first lets a second call replace the counts instead of adding to them. A kind that
// never struck gets no entry, so neither report mentions it.
void Summary::take_fault_counts(const Faults& f) {
  faults.clear();
  for (std::size_t i = 0; i < kFaultKinds; ++i) {
    const auto kind = static_cast<FaultKind>(i);
    if (f.injected(kind) > 0) faults.emplace_back(fault_name(kind), f.injected(kind));
  }
}

// The order sets the rank: a broken rule outweighs a failed step, so a session with both is
// "broke-rules". The results "planned" and "skipped" pass as clean, and so does an identification
// that was skipped.
std::string Summary::verdict() const {
  if (!rule_breaks.empty()) return "broke-rules";
  if (stopped_by != 0 || !setup_error.empty() || identify == "none" || identify == "bad")
    return "failed";
  for (const StepRecord& s : steps)
    if (s.result == "failed" || s.result == "not-run") return "failed";
  return "clean";
}

// The setup error is tested before the verdict, which would otherwise turn it into "failed" and
// status 1 instead of 4.
int Summary::exit_status() const {
  if (!setup_error.empty()) return 4;
  const std::string v = verdict();
  return v == "clean" ? 0 : v == "broke-rules" ? 3 : 1;
}

// Texts that can hold the remote's bytes go through printable(), so that a control character shows
// as \xHH and does not act on the terminal.
void Summary::write_human(std::ostream& out) const {
  // With a setup error there is no session to tell of, so the message stands alone, without even
  // the closing verdict line.
  if (!setup_error.empty()) {
    out << "bphost: " << setup_error << "\n";
    return;
  }
  if (identify == "ok") out << "bphost: identification \"" << printable(id_text) << "\", sum checked\n";
  else if (identify == "none") out << "bphost: no answer to ESC I\n";
  else if (identify == "bad") out << "bphost: bad answer to ESC I: \"" << printable(id_text) << "\"\n";
  for (const StepRecord& s : steps) {
    out << "bphost: " << s.number << " " << step_kind_name(s.step.kind);
    if (s.step.transfer()) {
      out << " " << s.step.file;
      // The second name appears when it differs from the file's: a download reads "a.bin as
      // B.BIN", an upload "a.bin from B.BIN".
      if (s.step.name != s.step.file) out << (s.step.kind == Step::Kind::download ? " as " : " from ") << s.step.name;
    }
    out << ": " << s.result;
    if (!s.reason.empty()) out << " (" << printable(s.reason) << ")";
    // run_transfer fills in the check after the parameter exchange, so an empty one means the
    // transfer never got that far and its figures would be mere defaults.
    if (s.step.transfer() && !s.check.empty()) {
      out << ", " << s.moved << " bytes";
      if (s.offset > 0) out << " after " << s.offset;
      out << " of " << s.size << ", CRC-16 " << hex(s.crc16, 4) << ", " << s.packets << " packets, "
          << s.resent << " sent again, " << s.check << ", window " << s.window << ", blocks of "
          << s.block;
      if (s.resume != "none") out << ", resume " << s.resume;
    }
    out << "\n";
  }
  // The map is keyed by step and text, so the lines come out in step order and a repeated offence
  // is one line with its count. Step 0 belongs to no step and is not named.
  for (const auto& [where, count] : rule_breaks) {
    out << "bphost: the remote broke a rule";
    if (where.first > 0) out << " in step " << where.first;
    out << ": " << printable(where.second);
    if (count > 1) out << " (" << count << " times)";
    out << "\n";
  }
  // The sum serves just to see whether any count is above zero; a line without errors is not
  // mentioned.
  const LineErrors& l = line;
  if (l.bad_checks + l.timeouts + l.stray_bytes + l.unexpected_acks + l.out_of_sequence +
          l.duplicates + l.bad_answers > 0)
    out << "bphost: line: " << l.bad_checks << " bad checks, " << l.timeouts << " time-outs, "
        << l.stray_bytes << " stray bytes, " << l.unexpected_acks << " unexpected acknowledgements, "
        << l.out_of_sequence << " out of sequence, " << l.duplicates << " repeated, "
        << l.bad_answers << " bad answers\n";
  if (!faults.empty()) {
    out << "bphost: faults injected:";
    for (std::size_t i = 0; i < faults.size(); ++i)
      out << (i ? ", " : " ") << faults[i].first << " " << faults[i].second;
    out << "\n";
  }
  if (stopped_by != 0) out << "bphost: stopped by signal " << stopped_by << "\n";
  const std::string v = verdict();
  out << "bphost: session " << (v == "clean" ? "clean" : v == "failed" ? "not clean: a step was not done"
                                                                      : "not clean: the remote broke a rule")
      << "\n";
}

// Here zeros and empty texts are written too, so that a program finds the same keys each time.
// Free text goes through summary_word(), since a space or '=' inside a value would break the
// key=value words apart.
void Summary::write_machine(std::ostream& out) const {
  out << "bphost-summary 1\n";
  out << "session result=" << verdict() << " status=" << exit_status()
      << " identify=" << identify << " id=" << summary_word(id_text) << " enq_resets=" << enq_resets
      << " remote_enqs=" << remote_enqs << " remote_waits=" << remote_waits
      << " steps=" << steps.size() << " bytes_sent=" << bytes_sent
      << " bytes_received=" << bytes_received << " stopped_by=" << stopped_by
      << " error=" << summary_word(setup_error) << "\n";
  for (const StepRecord& s : steps) {
    out << "step n=" << s.number << " kind=" << step_kind_name(s.step.kind) << " result=" << s.result
        << " reason=" << summary_word(s.reason);
    // The keys about the file and its packets exist for transfers alone; a text or pause step ends
    // after its reason.
    if (s.step.transfer()) {
      out << " file=" << summary_word(s.step.file) << " name=" << summary_word(s.step.name)
          << " size=" << s.size << " offset=" << s.offset << " moved=" << s.moved
          << " crc16=" << hex(s.crc16, 4) << " resume=" << s.resume << " check=" << summary_word(s.check)
          << " window=" << s.window << " block=" << s.block << " remote_window=" << s.remote_window
          << " packets=" << s.packets << " resent=" << s.resent << " naks_received=" << s.naks_received
          << " naks_sent=" << s.naks_sent << " timeouts=" << s.timeouts
          << " remote_failure=" << summary_word(s.remote_failure);
    }
    out << "\n";
  }
  for (const auto& [where, count] : rule_breaks)
    out << "rule-break step=" << where.first << " count=" << count << " what=" << summary_word(where.second)
        << "\n";
  out << "line bad_checks=" << line.bad_checks << " timeouts=" << line.timeouts
      << " stray_bytes=" << line.stray_bytes << " unexpected_acks=" << line.unexpected_acks
      << " out_of_sequence=" << line.out_of_sequence << " duplicates=" << line.duplicates
      << " bad_answers=" << line.bad_answers << "\n";
  for (const auto& [kind, count] : faults) out << "fault kind=" << kind << " injected=" << count << "\n";
}

}  // namespace bphost
