// The reader of argument records: one wording for every record, the field named.
#include <gtest/gtest.h>

#include "commands/record_fields.hpp"

namespace hz::cmd {
namespace {

// The record is parsed before it is read, so each row tests field rules and not JSON syntax.
struct Case {
  const char* record;  // JSON text
  const char* error;   // empty: read succeeds
};

// Reads {"id": text, "port": u16, "cols": optional u32} as the open-options readers do.
std::string read(const Json& v) {
  // The kind of the whole value is checked first, then id, port and cols in turn. The first fault
  // ends the read and its message is returned, so {"port":22} reports id even though nothing else
  // is wrong.
  auto f = Fields::of(v, "struct Target");
  if (!f) return f.message();
  if (auto id = f->text("id"); !id) return id.message();
  if (auto port = f->u16("port"); !port) return port.message();
  if (auto cols = f->opt_u32("cols"); !cols) return cols.message();
  return "";
}

TEST(RecordFields, EveryFaultIsWordedLikeTheJsonReaders) {
  // An integer outside the range is an invalid value, while any other kind is an invalid type:
  // 65536 falls in the first group, 22.0 in the second. Null counts as missing for a required
  // field and as absent for an optional one.
  const Case cases[] = {
      {R"({"id":"a","port":22})", ""},
      {R"({"id":"a","port":65535,"cols":4294967295})", ""},
      {R"({"id":"a","port":22,"cols":null})", ""},
      {R"([])", "invalid type: sequence, expected struct Target"},
      {R"("x")", R"(invalid type: string "x", expected struct Target)"},
      {R"({"port":22})", "missing field `id`"},
      {R"({"id":null,"port":22})", "missing field `id`"},
      {R"({"id":5,"port":22})", "field `id`: invalid type: integer `5`, expected a string"},
      {R"({"id":"a"})", "missing field `port`"},
      {R"({"id":"a","port":65536})", "field `port`: invalid value: integer `65536`, expected u16"},
      {R"({"id":"a","port":-1})", "field `port`: invalid value: integer `-1`, expected u16"},
      {R"({"id":"a","port":22.0})", "field `port`: invalid type: floating point `22.0`, expected u16"},
      {R"({"id":"a","port":"22"})", R"(field `port`: invalid type: string "22", expected u16)"},
      {R"({"id":"a","port":true})", "field `port`: invalid type: boolean `true`, expected u16"},
      {R"({"id":"a","port":22,"cols":4294967296})",
       "field `cols`: invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","port":22,"cols":{}})", "field `cols`: invalid type: map, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(Json::parse(c.record)), c.error) << c.record;
}

}  // namespace
}  // namespace hz::cmd
