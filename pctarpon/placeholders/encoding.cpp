// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/protocol/encoding.h"

#include "pctarpon/placeholders/not_built.h"

namespace pctarpon {

void encode_char(Tarpon&, int) {
  not_built("encode_char");
}

int fill_data_field(Tarpon&, int) {
  not_built("fill_data_field");
}

int next_source_char(Tarpon&) {
  not_built("next_source_char");
}

void encode_string(Tarpon&, const char*) {
  not_built("encode_string");
}

int decode_data(Tarpon&, const char*, CharWriter) {
  not_built("decode_data");
}

int write_to_file(Tarpon&, int) {
  not_built("write_to_file");
}

int write_to_string(Tarpon&, int) {
  not_built("write_to_string");
}

}  // namespace pctarpon
