// One transfer each: the host sends a file (the remote's download, with its
// resume) or receives one (the remote's upload).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/bphost/host.h"
#include "tools/bphost/text.h"

namespace bphost {
namespace {

// The first body byte is the packet type and is left out, so the body must hold at least that
// byte.
std::string failure_text(const Packet& packet) {
  return std::string(packet.body.begin() + 1, packet.body.end());
}

// The file is held whole in memory, since a resume needs the CRC of its beginning and the blocks
// are cut by offset. An empty file is no error: it gives true and no bytes.
bool read_file(const std::filesystem::path& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Written beside its final name and renamed, so that a failed transfer
// leaves no half file under the name.
bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
  const std::filesystem::path part = path.string() + ".bphost-part";
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  std::error_code error;
  // With the error code the rename reports a failure by returning false, where the other overload
  // would throw.
  std::filesystem::rename(part, path, error);
  return !error;
}

// Nothing separates the fields: a download of type 'B' named A.TXT becomes "TDBA.TXT".
Bytes request(char direction, char file_type, const std::string& name) {
  Bytes body = {'T', static_cast<std::uint8_t>(direction), static_cast<std::uint8_t>(file_type)};
  body.insert(body.end(), name.begin(), name.end());
  return body;
}

}  // namespace

// The exact form is "Tr", then two decimal numbers without leading zeros, each followed by one
// space, as in "Tr1024 4660 ". Without the last space, or with 01024, the request still parses but
// is marked as not exact. Two spaces between the numbers, or anything after the end, give no
// result.
std::optional<ResumeRequest> parse_resume_request(const Bytes& body) {
  if (body.size() < 2 || body[0] != 'T' || body[1] != 'r') return std::nullopt;
  ResumeRequest r;
  r.exact = true;
  std::size_t at = 2;
  const auto number = [&](std::uint64_t limit) -> std::optional<std::uint64_t> {
    const std::size_t first = at;
    std::uint64_t value = 0;
    while (at < body.size() && body[at] >= '0' && body[at] <= '9') {
      value = value * 10 + (body[at] - '0');
      if (value > limit) return std::nullopt;
      ++at;
    }
    if (at == first) return std::nullopt;
    // A lone 0 is exact; the mark falls on a zero with more digits behind it.
    if (body[first] == '0' && at - first > 1) r.exact = false;
    if (at < body.size() && body[at] == ' ') ++at;
    else r.exact = false;
    return value;
  };
  const auto size = number(UINT64_MAX / 10);
  if (!size) return std::nullopt;
  const auto crc = number(65535);
  if (!crc || at != body.size()) return std::nullopt;
  r.size = *size;
  r.crc = static_cast<std::uint32_t>(*crc);
  return r;
}

// step_ must point to a record here. A later call overwrites the reason of an earlier one.
void Host::fail_step(const std::string& reason) {
  step_->result = "failed";
  step_->reason = reason;
}

// Turns an answer other than the one hoped for into the step's result. The remote gets a failure
// packet when the host gives up or meets a wrong packet, but not when the remote itself sent the
// failure. A wrong packet also counts as a broken rule, which changes the verdict of the whole
// session.
void Host::end_on_answer(const Answer& answer, const char* during) {
  switch (answer.kind) {
    case Answer::Kind::gave_up:
      report_failure("CHost gave up after too many errors");
      fail_step(std::string("too many errors or time-outs in ") + during);
      break;
    case Answer::Kind::failed:
      step_->remote_failure = failure_text(answer.packet);
      fail_step("the remote sent failure \"" + step_->remote_failure + "\"");
      break;
    case Answer::Kind::packet:
      summary_.rule_break(step_->number, std::string("sent a ") + type_name(answer.packet.type()) +
                                             " packet in " + during);
      report_failure("NUnexpected packet");
      fail_step(std::string("an unexpected packet in ") + during);
      break;
    case Answer::Kind::acked:
      break;
  }
}

// True means that the transfer must stop at this point, with the result already set. The callers
// ask before they send or acknowledge the packet of that number, so the fault takes its place.
bool Host::planned_end(int point) {
  const std::string where = "at packet " + std::to_string(point);
  if (faults_.strikes(FaultKind::silent, step_->number, point)) {
    // Set before the silence, because a silence for good leaves by GoneSilent, and the handler in
    // run() does not touch this record, only those after it.
    step_->result = "planned";
    step_->reason = "silent " + where;
    go_silent();
    // The silence had an end and the transfer goes on, so the planned result is taken back; until
    // the transfer succeeds the step counts as failed in the verdict.
    step_->result = "not-run";
    step_->reason.clear();
  }
  if (faults_.strikes(FaultKind::fail, step_->number, point)) {
    const bool acked = report_failure(options_.fail_text);
    // An injected failure goes to plan only if the remote acknowledges it; otherwise the step has
    // failed.
    step_->result = acked ? "planned" : "failed";
    step_->reason = "failure packet " + where + (acked ? ", acknowledged" : ", not acknowledged");
    return true;
  }
  return false;
}

// Holds the remote off with wait signals at most 5 seconds apart: with nothing arriving, a delay
// of 12 seconds sends them at about 0, 5 and 10. Packets and acknowledgements that come meanwhile
// are not acted on, just counted as stray.
void Host::resume_delay() {
  if (options_.resume_delay <= 0) return;
  const auto until = after_seconds(options_.resume_delay);
  while (Clock::now() < until) {
    send_bytes({kDle, kWait}, "wait signal");
    deadline_ = std::min(until, after_seconds(5));
    while (const auto event = next_event())
      if (event->kind == Event::Kind::packet || event->kind == Event::Kind::ack) ++summary_.line.stray_bytes;
  }
}

bool Host::check_resume(const Packet& request, const Bytes& file) {
  const int step = step_->number;
  // The packet itself arrived well, so it is acknowledged before its content is judged; a refusal
  // follows as a failure packet.
  send_ack(request.seq, 0);
  const auto parsed = parse_resume_request(request.body);
  const std::string text(request.body.begin(), request.body.end());
  // Each early return below leaves this as it is; only the last check passed turns it into
  // "matched".
  step_->resume = "refused";
  if (!resume_agreed_) {
    summary_.rule_break(step, "asked to resume though resume was not agreed");
    report_failure("NResume was not agreed");
    fail_step("a resume request though resume was not agreed");
    return false;
  }
  if (!parsed) {
    summary_.rule_break(step, "sent the resume request \"" + text + "\"");
    report_failure("NInvalid resume request");
    fail_step("an invalid resume request");
    return false;
  }
  // A wrong form with readable numbers is noted as a broken rule, but the resume goes on.
  if (!parsed->exact) summary_.rule_break(step, "sent the resume request \"" + text + "\", not in its exact form");
  resume_delay();
  step_->offset = parsed->size;
  // This test must come before the CRC, as first() may not be asked for more bytes than the file
  // has. A size equal to the file's passes, and download() then sends no data, just the closing
  // packet.
  if (parsed->size > file.size()) {
    report_failure("CResume offset past the end of the file");
    fail_step("resume refused: the remote has " + std::to_string(parsed->size) + " bytes, the file " +
              std::to_string(file.size()));
    return false;
  }
  const std::uint16_t crc = crc16(std::span(file).first(static_cast<std::size_t>(parsed->size)));
  if (crc != parsed->crc) {
    report_failure("CResume CRC does not match");
    fail_step("resume refused: the CRC of the first " + std::to_string(parsed->size) + " bytes is " +
              std::to_string(crc) + ", the remote's " + std::to_string(parsed->crc));
    return false;
  }
  step_->resume = "matched";
  trace("resume from " + std::to_string(parsed->size) + ", CRC matched");
  return true;
}

// The request may be answered by an acknowledgement or by a resume request; after a matching
// resume the data begins at its offset, otherwise at 0.
void Host::download(StepRecord& r) {
  Bytes file;
  if (!read_file(std::filesystem::path(options_.dir) / r.step.file, file)) {
    fail_step("cannot read " + r.step.file);
    return;
  }
  r.size = file.size();
  r.crc16 = crc16(file);

  Answer answer = queue_packet(request('D', options_.file_type, r.step.name), 0);
  if (answer.kind == Answer::Kind::acked) answer = await_room(0, options_.retries, 0);
  if (answer.kind == Answer::Kind::packet && answer.packet.body.size() >= 2 &&
      answer.packet.body[0] == 'T' && answer.packet.body[1] == 'r') {
    // check_resume() has already told the remote and set the reason, so there is nothing to add.
    if (!check_resume(answer.packet, file)) return;
  } else if (answer.kind != Answer::Kind::acked) {
    end_on_answer(answer, "answer to the transfer request");
    return;
  }
  const std::size_t offset = static_cast<std::size_t>(r.offset);
  data_phase_ = true;

  if (options_.file_info) {
    // The size given is that of the whole file, even in a resume, unless the options set another.
    const std::string size = std::to_string(options_.file_info_size.value_or(file.size()));
    Bytes info = {'T', 'I', static_cast<std::uint8_t>(options_.file_type), ' '};
    info.insert(info.end(), size.begin(), size.end());
    // Sent as point 0 and not counted in the packets, so point 1 remains the first data packet for
    // the fault rules.
    answer = queue_packet(info, 0);
    if (answer.kind != Answer::Kind::acked) return end_on_answer(answer, "the file's data");
  }
  // Points number the data packets from 1 and the closing packet after them. With blocks of 1024,
  // a file of 2500 bytes goes as 1024, 1024 and 452 at points 1 to 3 and "TC" at point 4. An empty
  // file has "TC" at point 1.
  int point = 0;
  for (std::size_t at = offset; at < file.size();) {
    const std::size_t n = std::min(file.size() - at, static_cast<std::size_t>(block_size_));
    if (planned_end(++point)) return;
    Bytes data = {'N'};
    data.insert(data.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
    answer = queue_packet(std::move(data), point);
    if (answer.kind != Answer::Kind::acked) return end_on_answer(answer, "the file's data");
    ++r.packets;
    at += n;
  }
  if (planned_end(++point)) return;
  answer = queue_packet({'T', 'C'}, point);
  // Queueing the closing packet is not enough: the step is done once await_room() has answered
  // with acked too.
  if (answer.kind == Answer::Kind::acked) answer = await_room(0, options_.retries, 0);
  if (answer.kind != Answer::Kind::acked) return end_on_answer(answer, "the end of the file");
  ++r.packets;
  r.result = "done";
}

void Host::upload(StepRecord& r) {
  acks_sent_.clear();
  // The list starts anew for each upload. Sequence numbers are one digit, so 9 is followed by 0.
  acks_sent_.push_back({bytes_arrived(), (seq_ + 1) % 10});
  Answer answer = queue_packet(request('U', options_.file_type, r.step.name), 0);
  if (answer.kind == Answer::Kind::acked) answer = await_room(0, options_.retries, 1);
  data_phase_ = true;
  // A remote that acknowledges the request first sends its data after.
  if (answer.kind == Answer::Kind::acked) answer = receive_packet(1);
  Bytes data;
  for (int point = 1;; ++point) {
    if (answer.kind != Answer::Kind::packet) return end_on_answer(answer, "the upload");
    const Packet& p = answer.packet;
    // A longer packet that begins with "TC" still ends the upload; its length is noted as a broken
    // rule.
    const bool closing = p.type() == 'T' && p.body.size() >= 2 && p.body[1] == 'C';
    if (p.type() != 'N' && !closing) return end_on_answer(answer, "the upload");
    if (closing && p.body.size() != 2)
      summary_.rule_break(r.number, "ended the upload with a closing packet of " +
                                        std::to_string(p.body.size()) + " bytes, not \"TC\"");
    if (!closing) data.insert(data.end(), p.body.begin() + 1, p.body.end());
    // Asked before the acknowledgement, so a packet struck by a fault stays unacknowledged and out
    // of the counts.
    if (planned_end(point)) return;
    send_ack(p.seq, point);
    ++r.packets;
    if (closing) break;
    // The type byte is not data: a body of 1025 bytes adds 1024.
    r.moved += p.body.size() - 1;
    // p refers into answer, so it must not be used for the old packet after this.
    answer = receive_packet(point + 1);
  }
  r.size = data.size();
  r.crc16 = crc16(data);
  // Nothing reaches the disk before the closing packet, so an upload that ends early leaves the
  // directory as it was.
  if (!write_file(std::filesystem::path(options_.dir) / r.step.file, data)) {
    fail_step("cannot write " + r.step.file);
    return;
  }
  r.result = "done";
}

}  // namespace bphost
