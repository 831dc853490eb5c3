// The other side of a pctarpon transfer, scripted and written apart from
// the program: its own framing, block checks (all three types) and control-
// prefix coding, so that a fault in the program's is not mirrored here.
//
// It is driven by bytes and time alone: `receive` takes what pctarpon sent,
// `take_output` gives what goes back, `tick` lets time pass (for the
// sender's resends). The same peer runs in process behind an emulated UART
// and as a program on one end of nullmodem.
//
// As a receiver it answers Send-Init with its own parameters (its MAXL, the
// check type it chooses, attribute packets if asked), acknowledges every
// packet, stores the files in its directory and ends with the batch. As a
// sender it waits for the receiver's first NAK, sends its files with F, an
// optional A, D and Z packets and ends with B. It offers no 8th-bit or
// repeat prefixing and no windows.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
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
  std::string directory = ".";  // receiver: where files are stored
  std::vector<std::string> files;  // sender: the files to send, under their own names
  // Sender: the A packet's field for each file (none when empty).
  std::string attributes_field;
  // Receiver: the data of the ACK of each A packet ("X" cancels the file).
  std::string attributes_answer;
  int resend_after_ms = 5000;  // sender: resend after this long without an answer
  bool even_parity = false;  // every character goes with even parity, and is read without it
};

class Peer {
 public:
  explicit Peer(Options options);

  void receive(std::string_view bytes, std::int64_t now_ms);
  void tick(std::int64_t now_ms);
  std::string take_output();

  bool done() const { return done_; }
  // When `tick` next has something to do (a sender's resend), or -1.
  std::int64_t next_deadline_ms() const;
  // What the program sent: every packet framed and checked correctly.
  const std::vector<Packet>& packets() const { return packets_; }
  int bad_packets() const { return bad_packets_; }  // failed framing or block check
  int check_type() const { return check_type_; }  // in use after Send-Init
  const std::string& error_text() const { return error_text_; }  // of an E packet
  // Receiver: the names the files came under, in turn.
  const std::vector<std::string>& names_received() const { return names_; }
  // The largest LEN of any packet received.
  int longest_packet() const { return longest_; }
  std::string summary() const;

 private:
  void take_packet(const Packet& p);
  void as_receiver(const Packet& p);
  void as_sender(const Packet& p);
  void send(char type, int seq, const std::string& data);
  void send_next();  // sender: the next packet of the script
  void start_file();
  std::string next_data_field();
  int data_limit() const;

  Options options_;
  std::string input_;
  std::string output_;
  std::vector<Packet> packets_;
  int bad_packets_ = 0;
  int check_type_ = 1;
  int their_max_length_ = 90;
  bool done_ = false;
  std::string error_text_;
  int longest_ = 0;

  // Receiver.
  int expected_ = 0;
  std::string last_ack_;
  std::string last_init_answer_;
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
  std::int64_t now_ms_ = 0;
  std::int64_t sent_at_ms_ = 0;
};

}  // namespace tarpon_peer
