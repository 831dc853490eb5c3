// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/files/file_store.h"

#include "pctarpon/placeholders/not_built.h"

namespace pctarpon {

// No body here needs a return statement: not_built is [[noreturn]], so control never reaches the
// closing brace, where a non-void function without a result would be undefined behaviour.
int zopeni(Tarpon&, int, const std::string&) { not_built("zopeni"); }
int zopeno(Tarpon&, int, const std::string&) { not_built("zopeno"); }
int file_close(Tarpon&, int) { not_built("file_close"); }
// next_source_char in encoding.cpp calls this with file number 2, takes a negative result as the
// end of the source, and otherwise keeps the low eight bits left in the int reference.
int file_read_char(Tarpon&, int, int&) { not_built("file_read_char"); }
// write_to_file in encoding.cpp passes file number 3; a negative result makes it set cancel_batch
// and stops the decoding of that field.
int file_write_char(Tarpon&, int, int) { not_built("file_write_char"); }
int file_write_line(Tarpon&, int, const char*) { not_built("file_write_line"); }
int check_file_number(Tarpon&, int) { not_built("check_file_number"); }
std::int64_t file_size(Tarpon&, const std::string&) { not_built("file_size"); }
int file_delete(Tarpon&, const std::string&) { not_built("file_delete"); }
std::string name_to_upper(const std::string&) { not_built("name_to_upper"); }
std::string name_to_transfer_form(const std::string&) { not_built("name_to_transfer_form"); }
int expand_file_list(Tarpon&, const std::string&) { not_built("expand_file_list"); }
int next_send_file(Tarpon&, std::string&) { not_built("next_send_file"); }
std::string make_unique_name(Tarpon&, const std::string&) { not_built("make_unique_name"); }
int file_date_text(Tarpon&, const std::string&, std::string&) { not_built("file_date_text"); }
void set_file_date(Tarpon&, const std::string&, const std::string&) { not_built("set_file_date"); }
std::int64_t disk_free_space(Tarpon&, const std::string&) { not_built("disk_free_space"); }

}  // namespace pctarpon
