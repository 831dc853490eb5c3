// The other side of a pctarpon transfer, scripted and written apart from
// the program: its own framing, block checks (all three types) and control-
// prefix coding, so that a fault in the program's is not mirrored here.
//
// It is driven by bytes and time alone: `start` puts it on the line,
// `receive` takes what pctarpon sent, `take_output` gives what goes back,
// `tick` lets time pass (for its time-outs). The same peer runs in process
// behind an emulated UART and as a program on one end of nullmodem.
//
// It behaves as a side written by someone else from the same rules may, and
// as promptly as they allow:
//  - it reads a packet up to its end of line, from the last mark in it;
//  - it answers every packet at once: a sender sends the next packet as
//    soon as the ACK of the one before arrives, and sends its packet again
//    at once on a NAK for it; a receiver acknowledges each packet (again
//    for one it has had, whose ACK was lost) and NAKs a damaged one;
//  - a sender ignores stale ACKs and NAKs for other numbers;
//  - it has a time-out of its own, as long as the other side's TIME (10
//    seconds until that is known), started again by every packet it reads
//    or sends: then a sender sends its packet again, a receiver NAKs the
//    packet it waits for;
//  - a sender may send its Send-Init as it starts, before the program reads
//    (`send_at_start`), or wait for the receiver's NAK; a receiver starts
//    with a NAK for packet 0.
//
// As a receiver it answers Send-Init with its own parameters (its MAXL, the
// check type it chooses, attribute packets and a window if asked), stores the
// files in its directory and ends with the batch; with a window it holds
// data packets that come out of order and writes them in order. As a sender
// it sends its files with F, an optional A, D and Z packets and ends with B,
// one packet at a time. It offers no 8th-bit prefixing without parity and no
// repeat prefixing.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarpon_peer {

std::string block_check(int type, std::string_view covered);

struct Packet {
  int length = 0;  // LEN as received: the characters after it
  int seq = 0;
  char type = 0;
  std::string data;
};

struct Options {
  bool sending = false;
  int check_type = 1;  // asked for as sender, answered as receiver
  int max_length = 90;  // the MAXL this side announces
  bool attributes = false;  // offer attribute packets
  int window = 0;  // receiver: the window offered (0: none)
  std::string directory = ".";  // receiver: where files are stored
  std::vector<std::string> files;  // sender: the files to send, under their own names
  // Sender: the A packet's field for each file (none when empty).
  std::string attributes_field;
  // Receiver: the data of the ACK of each A packet ("X" cancels the file).
  std::string attributes_answer;
  bool send_at_start = false;  // sender: Send-Init at once, without waiting for a NAK
  int timeout_ms = 10000;  // until the other side's TIME is known
  bool even_parity = false;  // every character goes with even parity, and is read without it
  // Faults on the way out, by packet type and number ("F1", "D5", "Y8"):
  // the first sending of each is lost, or goes out with a wrong block check.
  std::set<std::string> lose_first;
  std::set<std::string> damage_first;
  int damage_every_nth_ack = 0;  // receiver: this ACK of a data packet goes out damaged
};

// One packet on the line, as this side saw it: sent or received.
struct Event {
  std::int64_t at_ms;
  bool sent;  // by this side
  char type;  // 'Q' for a damaged packet received
  int seq;
  const char* fault;  // "", "lost" or "damaged" (sent)
};

class Peer {
 public:
  explicit Peer(Options options);

  void start(std::int64_t now_ms);
  void receive(std::string_view bytes, std::int64_t now_ms);
  void tick(std::int64_t now_ms);
  std::string take_output();

  bool started() const { return started_; }
  bool done() const { return done_; }
  // When `tick` next has something to do (a time-out), or -1.
  std::int64_t next_deadline_ms() const;
  // What the program sent: every packet framed and checked correctly.
  const std::vector<Packet>& packets() const { return packets_; }
  int bad_packets() const { return bad_packets_; }  // failed framing or block check
  int check_type() const { return check_type_; }  // in use after Send-Init
  int window() const { return window_; }  // agreed, as receiver
  const std::string& error_text() const { return error_text_; }  // of an E packet
  // Receiver: the names the files came under, in turn.
  const std::vector<std::string>& names_received() const { return names_; }
  // The largest LEN of any packet received.
  int longest_packet() const { return longest_; }
  const std::vector<Event>& events() const { return events_; }
  int time_outs() const { return time_outs_; }
  std::string summary() const;
  // Every packet both ways, a line each: time (seconds from `origin_ms`,
  // or from `start`), direction, type and number.
  std::string wire(std::int64_t origin_ms = -1) const;

 private:
  void take_line(std::string_view line);
  void take_packet(const Packet& p);
  void as_receiver(const Packet& p);
  void take_in_order(const Packet& p);
  void take_windowed(const Packet& p);
  void as_sender(const Packet& p);
  void send(char type, int seq, const std::string& data);
  void send_again(const std::string& packet);
  void time_out();
  void send_next();  // sender: the next packet of the script
  void start_file();
  std::string next_data_field();
  int data_limit() const;
  void take_parameters(const std::string& field);

  Options options_;
  std::string input_;
  std::string output_;
  std::vector<Packet> packets_;
  std::vector<Event> events_;
  std::map<std::string, int> sendings_;  // by packet name
  int bad_packets_ = 0;
  int check_type_ = 1;
  int their_max_length_ = 90;
  int timeout_ms_ = 10000;
  bool started_ = false;
  bool done_ = false;
  std::string error_text_;
  int longest_ = 0;
  int time_outs_ = 0;
  std::int64_t now_ms_ = 0;
  std::int64_t start_ms_ = 0;
  std::int64_t last_activity_ms_ = 0;  // the time-out runs from here

  // Receiver.
  int expected_ = 0;  // the lowest packet number not yet received
  int window_ = 0;
  int data_acks_ = 0;
  std::string acks_[64];  // the ACK sent for each number, for sending again
  std::string init_answer_;
  std::map<int, std::string> held_;  // data received ahead of `expected_`, decoded
  std::vector<std::string> names_;
  std::unique_ptr<std::ofstream> file_;
  std::string file_path_;

  // Sender.
  enum class Step { wait_nak, init, header, attributes, data, eof, batch_end, finished };
  Step step_ = Step::wait_nak;
  int seq_ = 0;
  std::size_t file_index_ = 0;
  std::string file_bytes_;
  std::size_t file_position_ = 0;
  std::string last_packet_;
};

}  // namespace tarpon_peer
